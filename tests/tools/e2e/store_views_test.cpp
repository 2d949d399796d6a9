// SPDX-License-Identifier: MIT
// The operator's and the accountant's views of a real database through the real pbxlink-host:
// money printed from the stored integer, CSV as the locale or the options have it, JSON, and
// tables whose columns line up whatever letters the names hold.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "host/store.h"
#include "pbxlink/host_interface.h"
#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

// Code points, as the test counts columns: every byte but a UTF-8 continuation byte.
size_t Columns(const std::string& text) {
    // The top two bits decide: in C5 A0 (one letter), C5 & C0 is C0 and counts, while A0 & C0 is
    // 80 and does not, so the pair is one column.
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Splits at '\n' and drops it; a last line without a newline is still returned, and empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test has a fixture object of its own, so its own directory and database. SetUp fills it
// through the Store class; the tests then see it only through what the child process prints.
class HostViews : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto store = pbxhost::Store::Open(Database(), pbxhost::Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        int64_t id = 0;
        // Names go in as single bytes of Windows-1250 (8A is Š, D0 is Đ), while the table test
        // looks for them in UTF-8. The literal is cut after \xF0 because a hex escape would take
        // the following 'e' as another digit.
        ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime",
                                  "\xD0ur\xF0"
                                  "evi\xE6",
                                  "HR"},
                                 id),
                  pbxhost::Store::DeskResult::Queued);
        ASSERT_EQ(store->CheckIn({"102", "8", "Ana",
                                  "\xC8"
                                  "a\xE8i\xE6",
                                  "HR"},
                                 id),
                  pbxhost::Store::DeskResult::Queued);
        store->SetLinkState("stopped", "", 0);
        store->AddEvent(pbxhost::NowOleDate(), "Primljen je ACK");
        // 2017-05-22 07:09:12
        const double time = 42877.0 + (7 * 3600 + 9 * 60 + 12) / 86400.0;
        // The calls differ only in called number, charge and, for the last, time status. Each must
        // be answered Stored, so ids run from 1 to 13 in the order of the calls below, and the
        // tests rely on those ids.
        auto add = [&](const std::string& called, double charge, int status = PBX_DATETIME_VALID) {
            pbxhost::StoredCharge c;
            c.kind = 105;
            c.callTime = time;
            c.callTimeStatus = status;
            // Durations are in days, like the call time: 75 / 86400.0 must come out as 75 seconds.
            c.durationDays = 75 / 86400.0;
            c.callingNumber = "101";
            c.calledNumber = called;
            c.impulses = 3;
            c.charge = charge;
            ASSERT_EQ(store->AddCharge(c), pbxhost::Store::ChargeResult::Stored);
        };
        // Neither sum is exact as a double: 0.1 + 0.2 lies just above 0.30 and 1.005 just below
        // 1.005. In ten-thousandths they are 3000 and 10050, which print as 0.30 and 1.005.
        add("0123456", 0.1 + 0.2);
        add("0123457", 1.005);
        for (int i = 0; i < 10; ++i) add("09" + std::to_string(i), 0.1);
        // Call 13 carries a quote and a semicolon for the CSV and JSON escaping. Its callTime is
        // filled like the others, but the status marks it invalid, so the views must show no time.
        add("0\"12;3", 2.5, PBX_DATETIME_INVALID);
    }
    std::string Database() const { return dir_.File("hotel.db"); }
    // pbxlink-host with the locale variables given (the others unset) on the test's database.
    Finished Host(std::vector<std::string> args, std::vector<std::string> locale = {}) {
        std::vector<std::string> full = {"--db", Database()};
        full.insert(full.end(), args.begin(), args.end());
        ChildEnvironment environment;
        // Each of the three variables is always set, to nothing unless the test gives it, so the
        // locale of whoever runs the tests cannot change separators or decimals.
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
            std::string value = std::string(name) + "=";
            for (const auto& given : locale)
                if (given.rfind(value, 0) == 0) value = given;
            environment.set.push_back(value);
        }
        Process p(PBXLINK_HOST_EXE, full, false, environment);
        Finished f;
        // -1 stands for a Wait that gave no status; no test expects it, so it fails the status
        // check.
        f.status = p.Wait(std::chrono::seconds(20)).value_or(-1);
        f.out = p.Stdout();
        f.err = p.Stderr();
        return f;
    }
    TempDir dir_;
};

TEST_F(HostViews, TheTableSumsTheStoredIntegers) {
    const Finished f = Host({"charges"});
    ASSERT_EQ(f.status, 0) << f.err;
    // The leading spaces check alignment too: six before 1.005 and seven before 0.30 both make
    // eleven characters up to the line end.
    EXPECT_NE(f.out.find("      1.005\n"), std::string::npos) << "1.005 is not printed as the double below it\n"
                                                              << f.out;
    EXPECT_NE(f.out.find("       0.30\n"), std::string::npos) << f.out;
    // 0.30 + 1.005 + 10 x 0.10 + 2.50: a float sum would be 4.8049999999999997.
    EXPECT_NE(f.out.find("13 call(s), total 4.805\n"), std::string::npos) << f.out;
}

TEST_F(HostViews, CsvIsRfc4180WithTheLocalesSeparators) {
    const Finished plain = Host({"charges", "--csv"}, {"LANG=C.UTF-8"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(
        plain.out.rfind("id,call_time,calling_number,called_number,duration_seconds,impulses,charge,posted_at\r\n", 0),
        0u)
        << plain.out;
    // The leading CRLF ties the match to the start of a record; it stops before posted_at, which
    // depends on when the test runs.
    EXPECT_NE(plain.out.find("\r\n1,2017-05-22 07:09:12,101,0123456,75,3,0.30,"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\r\n2,2017-05-22 07:09:12,101,0123457,75,3,1.005,"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\r\n13,,101,\"0\"\"12;3\",75,3,2.50,"), std::string::npos)
        << "a quote is doubled inside quotes\n"
        << plain.out;

    // LC_NUMERIC outranks LANG, so the decimal comma applies despite en_US, and the separator
    // becomes a semicolon to keep 0,30 in one field.
    const Finished croatian = Host({"charges", "--csv"}, {"LANG=en_US.UTF-8", "LC_NUMERIC=hr_HR.UTF-8"});
    ASSERT_EQ(croatian.status, 0) << croatian.err;
    EXPECT_EQ(croatian.out.rfind("id;call_time;calling_number;", 0), 0u) << croatian.out;
    EXPECT_NE(croatian.out.find("\r\n1;2017-05-22 07:09:12;101;0123456;75;3;0,30;"), std::string::npos) << croatian.out;
    EXPECT_NE(croatian.out.find("\r\n13;;101;\"0\"\"12;3\";75;3;2,50;"), std::string::npos) << croatian.out;
    EXPECT_EQ(croatian.out.find("\xEF\xBB\xBF"), std::string::npos) << "no byte order mark unless asked";

    // The options must win over LC_ALL=C, which alone would give a decimal point.
    const Finished asked = Host({"charges", "--csv", "--csv-separator", "tab", "--decimal-comma", "--bom"},
                                {"LC_ALL=C"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out.rfind("\xEF\xBB\xBFid\tcall_time\t", 0), 0u) << asked.out;
    EXPECT_NE(asked.out.find("\r\n2\t2017-05-22 07:09:12\t101\t0123457\t75\t3\t1,005\t"), std::string::npos)
        << asked.out;
}

TEST_F(HostViews, JsonHasTheExactMoneyAndTheStoredTimes) {
    // The --to day is included whole: calls at 07:09:12 on that day are listed.
    const Finished f = Host({"charges", "--json", "--to", "2017-05-22"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out.rfind("[\n{\"id\":1,", 0), 0u) << f.out;
    EXPECT_NE(f.out.find("{\"id\":2,\"kind\":105,\"call_time\":\"2017-05-22T07:09:12\",\"calling_number\":\"101\","
                         "\"called_number\":\"0123457\",\"duration_seconds\":75,\"impulses\":3,\"charge\":\"1.005\","
                         "\"charge_x10000\":10050,\"posted_at\":\""),
              std::string::npos)
        << f.out;
    EXPECT_EQ(f.out.find("\"id\":13"), std::string::npos) << "a call without a time is on no day";
    // The last object is followed by the closing bracket with no comma between.
    EXPECT_EQ(f.out.substr(f.out.size() - 4), "}\n]\n") << f.out;
    // Without a date limit call 13 is listed, its time null and its quote escaped with a
    // backslash.
    const Finished all = Host({"charges", "--json"});
    EXPECT_NE(all.out.find("{\"id\":13,\"kind\":105,\"call_time\":null,\"calling_number\":\"101\",\"called_number\":"
                           "\"0\\\"12;3\",\"duration_seconds\":75,\"impulses\":3,\"charge\":\"2.50\","
                           "\"charge_x10000\":25000,"),
              std::string::npos)
        << all.out;
}

TEST_F(HostViews, GuestsAndRequestsLineUpWhateverTheLetters) {
    for (const char* command : {"guests", "requests"}) {
        const Finished f = Host({command});
        ASSERT_EQ(f.status, 0) << f.err;
        std::vector<size_t> columns;
        for (const auto& line : Lines(f.out)) {
            const size_t name = line.find(
                "\xC5\xA0ime \xC4\x90ur\xC4\x91"
                "evi\xC4\x87");  // Šime Đurđević
            const size_t other = line.find(
                "Ana \xC4\x8C"
                "a\xC4\x8D"
                "i\xC4\x87");  // Ana Čačić
            // Headings and other lines without either guest are not measured.
            if (name == std::string::npos && other == std::string::npos) continue;
            // Where the column after the name starts.
            const std::string after = command == std::string("guests") ? "  HR  " : "  queued";
            // The match begins at the two spaces before the next column, so the text before it is
            // the name with its padding. Padding by bytes would show: the names have 13 and 9
            // letters but 17 and 12 bytes, which would put the columns one apart.
            const size_t next = line.find(after);
            ASSERT_NE(next, std::string::npos) << line;
            columns.push_back(Columns(line.substr(0, next)));
        }
        // With fewer than two rows the comparison below would pass without comparing anything.
        ASSERT_GE(columns.size(), 2u) << f.out;
        for (size_t c : columns) EXPECT_EQ(c, columns[0]) << command << ":\n" << f.out;
    }
}

TEST_F(HostViews, StatusJsonGivesRfc3339TimesWithTheirOffset) {
    const Finished f = Host({"status", "--json"});
    // The stored link state is "stopped"; the command ends with 4 and still prints the whole JSON.
    ASSERT_EQ(f.status, 4) << f.err;
    // The times are those of the run, so only their form is checked; the offset must be numeric,
    // such as +02:00, and a "Z" would not match.
    const std::regex since("\"since\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\"");
    const std::regex at("\"last_event\":\\{\"at\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\"");
    EXPECT_TRUE(std::regex_search(f.out, since)) << f.out;
    EXPECT_TRUE(std::regex_search(f.out, at)) << f.out;
}

}  // namespace
}  // namespace pbxtoolstest
