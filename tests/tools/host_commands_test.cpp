// SPDX-License-Identifier: MIT
// `status`'s exit code, which a monitor acts on: 0 only for a served database with the link up
// and nothing for the operator to see to; the form of `charges --csv` by locale and options; the
// display width the tables pad by.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "common/console_text.h"
#include "host/args.h"
#include "host/commands.h"

namespace {

using pbxhost::LinkStatus;

struct StatusCase {
    const char* name;
    std::string state;
    int alarm;
    bool served;
    int64_t journal;
    int code;
    int64_t held = 0;      // the run's state file: charges on no disk
    int64_t setAside = 0;  // journal lines set aside as unreadable
};

class StatusExit : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusExit, Code) {
    LinkStatus s;
    s.state = GetParam().state;
    s.alarm = GetParam().alarm;
    pbxhost::RunState run;
    run.held = GetParam().held;
    EXPECT_EQ(pbxhost::StatusExitCode(s, GetParam().served, GetParam().journal, run, GetParam().setAside),
              GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusExit,
    ::testing::Values(StatusCase{"UpAlarmOff", "up", 0, true, 0, 0},
                      StatusCase{"UpAlarmNeverSet", "up", -1, true, 0, 0}, StatusCase{"UpAlarmOn", "up", 1, true, 0, 3},
                      StatusCase{"DownAlarmOn", "down", 1, true, 0, 3},
                      StatusCase{"DownBeforeTheAlarm", "down", 0, true, 0, 3},
                      StatusCase{"ChargesWaitInTheJournal", "up", 0, true, 2, 3},
                      StatusCase{"JournalUnreadable", "up", 0, true, -1, 3},
                      // Calls outside the store that the database cannot show: still the operator's to see to.
                      StatusCase{"ChargesHeldOnNoDisk", "up", 0, true, 0, 3, 2},
                      StatusCase{"JournalLinesSetAside", "up", 0, true, 0, 3, 0, 1},
                      StatusCase{"SetAsideFileUnreadable", "up", 0, true, 0, 3, 0, -1},
                      // A host killed while the link was up leaves "up" behind: nobody serves it.
                      StatusCase{"StaleUpNotServed", "up", 0, false, 0, 4},
                      StatusCase{"AlarmOnNotServed", "down", 1, false, 0, 4},
                      StatusCase{"NeverRun", "", -1, false, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Each reason of the code's for exit status 3, alone on a database that is otherwise fine, and
// the words by which `status --help` names it: a monitor's author reads them there.
TEST(StatusExit, TheHelpNamesEveryReasonForThree) {
    struct Inputs {
        LinkStatus status;
        int64_t journal = 0;
        std::optional<pbxhost::RunState> run = pbxhost::RunState{};
        int64_t setAside = 0;
    };
    const struct {
        const char* name;
        std::function<void(Inputs&)> make;
        const char* said;
    } reasons[] = {
        {"alarm", [](Inputs& i) { i.status.alarm = 1; }, "the alarm is on"},
        {"run's alarm", [](Inputs& i) { i.run->alarm = 1; }, "the alarm is on"},
        {"link", [](Inputs& i) { i.status.state = "down"; }, "link is not up"},
        {"journal", [](Inputs& i) { i.journal = 3; }, "charges wait in the journal"},
        {"journal unreadable", [](Inputs& i) { i.journal = -1; }, "charges wait in the journal"},
        {"held", [](Inputs& i) { i.run->held = 1; }, "charges are held in memory"},
        {"set aside", [](Inputs& i) { i.setAside = 2; }, "lines were set aside as unreadable"},
        {"set-aside file unreadable", [](Inputs& i) { i.setAside = -1; }, "the file of them cannot be read"},
        {"unrecorded alarms", [](Inputs& i) { i.run->unrecordedAlarms = 1; }, "alarm changes\nare not recorded"},
    };
    const auto code = [](const Inputs& i) {
        return pbxhost::StatusExitCode(i.status, true, i.journal, i.run, i.setAside);
    };
    Inputs fine;
    fine.status.state = "up";
    fine.status.alarm = 0;
    ASSERT_EQ(code(fine), 0);
    const std::string help = pbxhost::UsageText("status");
    for (const auto& reason : reasons) {
        Inputs i = fine;
        reason.make(i);
        EXPECT_EQ(code(i), 3) << reason.name;
        EXPECT_NE(help.find(reason.said), std::string::npos) << reason.name << " is not in:\n" << help;
    }
    EXPECT_NE(help.find("4 no 'run' serves the database"), std::string::npos) << help;
}

struct CsvCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> args;  // after "charges --csv"
    char separator, point;
    bool bom = false;
};

class ChargesCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(ChargesCsv, Style) {
    std::vector<std::string> args = {"charges", "--csv"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto parsed = pbxhost::ParseArguments(args);
    ASSERT_EQ(parsed.error, "");
    const auto& environment = GetParam().environment;
    const pbxhost::CsvStyle style = pbxhost::ChargesCsvStyle(parsed.options, [&](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(style.separator, GetParam().separator);
    EXPECT_EQ(style.point, GetParam().point);
    EXPECT_EQ(style.bom, GetParam().bom);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChargesCsv,
    ::testing::Values(
        CsvCase{"NoLocale", {}, {}, ',', '.'}, CsvCase{"CroatianLang", {{"LANG", "hr_HR.UTF-8"}}, {}, ';', ','},
        CsvCase{"CroatianNumbers", {{"LC_NUMERIC", "hr_HR"}, {"LANG", "en_US.UTF-8"}}, {}, ';', ','},
        // LC_ALL outweighs LC_NUMERIC, which outweighs LANG; an empty one is unset.
        CsvCase{"AllOverNumeric", {{"LC_ALL", "C"}, {"LC_NUMERIC", "hr_HR.UTF-8"}}, {}, ',', '.'},
        CsvCase{"CroatianAll", {{"LC_ALL", "hr_HR.UTF-8"}, {"LANG", "C"}}, {}, ';', ','},
        CsvCase{"EmptyAllIsUnset", {{"LC_ALL", ""}, {"LANG", "hr_HR.UTF-8"}}, {}, ';', ','},
        CsvCase{"EnglishNumbers", {{"LC_NUMERIC", "en_GB.UTF-8"}, {"LANG", "hr_HR.UTF-8"}}, {}, ',', '.'},
        CsvCase{"GermanOfSwitzerland", {{"LANG", "de_CH.UTF-8"}}, {}, ',', '.'},
        CsvCase{"SerbianLatin", {{"LANG", "sr_RS.UTF-8@latin"}}, {}, ';', ','},
        CsvCase{"Posix", {{"LANG", "POSIX"}}, {}, ',', '.'},
        CsvCase{"OptionsOverTheLocale",
                {{"LANG", "en_US.UTF-8"}},
                {"--csv-separator", ";", "--decimal-comma", "--bom"},
                ';',
                ',',
                true},
        CsvCase{
            "SeparatorAloneKeepsTheLocalesPoint", {{"LANG", "hr_HR.UTF-8"}}, {"--csv-separator", "tab"}, '\t', ','}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayWidth, CountsWhatATerminalShows) {
    const struct {
        const char* text;
        size_t width;
    } cases[] = {{"", 0},
                 {"Ana Kos", 7},
                 {"Šime Đurđević", 13},
                 {"Čačić", 5},
                 {"e\xCC\x81", 1},                 // e and a combining acute accent
                 {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two CJK ideographs
                 {"\xEF\xBC\xA1", 2},              // a full-width A
                 {"a\xE2\x80\x8B"
                  "b",
                  2},  // a zero-width space between
                 {"\xFF"
                  "a",
                  2},           // a byte that is no UTF-8
                 {"\xC5", 1}};  // a character cut off
    for (const auto& c : cases) EXPECT_EQ(pbxtools::DisplayWidth(c.text), c.width) << c.text;
    EXPECT_EQ(pbxtools::PadRight("Čačić", 7), "Čačić  ");
    EXPECT_EQ(pbxtools::PadLeft("Čačić", 7), "  Čačić");
    EXPECT_EQ(pbxtools::PadRight("Đurđević", 3), "Đurđević") << "kept whole";
}

}  // namespace
