// SPDX-License-Identifier: MIT
// The administrator's log: a hotel day of the driver's events, the link alarm, a charge the store
// refuses and the host's own lines, through the runtime's callbacks on a real store, as the
// Windows Event Log would get them (a recording sink behind the same choice of events, types and
// conversion), and what stays out of it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/diagnostics.h"
#include "host/event_log.h"
#include "host/runtime.h"
#include "pbxlink/texts.h"
#include "host_fakes.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::EventLogType;
using pbxhost::Priority;
using pbxtoolstest::RecordingEventSink;

void BreakCharges(const std::string& db) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c,
                           "CREATE TRIGGER broken BEFORE INSERT ON charges BEGIN SELECT RAISE(ABORT, "
                           "'database or disk is full'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(c);
    sqlite3_close(c);
}

// The text for a failure's message: ASCII as it is, anything else '?'.
std::string Shown(const std::u16string& text) {
    std::string out;
    for (char16_t u : text) out += u < 0x80 ? static_cast<char>(u) : '?';
    return out;
}

const char* TypeName(EventLogType type) {
    switch (type) {
        case EventLogType::Error: return "error";
        case EventLogType::Warning: return "warning";
        case EventLogType::Information: return "information";
    }
    return "?";
}

// The runtime of a run over a real store, with standard error in a file (as the journal or not)
// and the administrator's log recorded.
class EventLogDay : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        errors_ = std::tmpfile();
        ASSERT_NE(errors_, nullptr);
        pbxhost::SetDiagnosticOutput(errors_, GetParam());
        std::string error;
        store = pbxhost::Store::Open(dir.File("hotel.db"), pbxhost::Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        link = std::make_unique<pbxhost::LinkSupervisor>(std::make_unique<pbxtoolstest::NullLine>(),
                                                         pbxhost::SystemClock(), 1);
        runtime = std::make_unique<pbxhost::HostRuntime>(
            *store, *link, [](const std::string&) {}, clock);
        record = &runtime->Record();
    }
    void TearDown() override {
        runtime.reset();
        pbxhost::SetDiagnosticOutput(nullptr, false);
        if (errors_) std::fclose(errors_);
    }
    void Log(const std::string& text) {
        DateTimeValue when{46016.5, PBX_DATETIME_VALID};
        ASSERT_EQ(record->LogEvent(record->InstanceName, &when, text.c_str()), 0);
    }
    void Alarm(int failed) { ASSERT_EQ(record->SetLinkAlarm(record->InstanceName, failed), 0); }
    void Charge(const char* room, const char* called) {
        DateTimeValue when{46016.5, PBX_DATETIME_VALID};
        DateTimeSpanValue duration{60 / 86400.0, PBX_DATETIME_VALID};
        ASSERT_EQ(record->PostCallCharge(record->InstanceName, 105, &when, &when, &duration, room, 2, 1.2, called), 0);
    }

    RecordingEventSink sink;  // before the runtime, which reports to it
    pbxtoolstest::TempDir dir;
    pbxtoolstest::StepClock clock;
    std::unique_ptr<pbxhost::Store> store;
    std::unique_ptr<pbxhost::LinkSupervisor> link;
    std::unique_ptr<pbxhost::HostRuntime> runtime;
    HostInterface* record = nullptr;

private:
    std::FILE* errors_ = nullptr;
};

TEST_P(EventLogDay, GetsWhatMattersToAnAdministratorWithItsType) {
    char sent[160];
    std::snprintf(sent, sizeof sent, PBX_EVENT_SENT_CHECK_IN_FORMAT, "\x8Aime",
                  "\xD0ur\xF0"
                  "evi\xE6",
                  "101");
    char gap[160];
    std::snprintf(gap, sizeof gap, PBX_EVENT_SEQUENCE_GAP_FORMAT, 5LL, 9LL);

    Alarm(0);  // the driver's first word on the alarm: it never was on
    Log(sent);
    Log(PBX_EVENT_ACK_RECEIVED);
    Charge("101", "0913456789");
    Log("Razgovor 101: 0913456789 25.12.2025 12:00:00       1,20\n");
    Log(PBX_EVENT_MESSAGE_RECEIVED "RoomStatus");
    Log(PBX_EVENT_LINK_DOWN);
    Alarm(1);
    Log(PBX_EVENT_LINK_UP);
    Alarm(0);
    Log(PBX_EVENT_ANSWER_TIMEOUT);
    Log(PBX_EVENT_DAMAGED_DROPPED "<Msg Command=\"PostCharge\"");
    Log(gap);
    Log(PBX_EVENT_TRACE_NOT_OPENED
        "C:\\Recepcija \xC8"
        "akovec\\20251225-pbxlink-1.trace");
    Log(PBX_EVENT_STOPPED_WAITING);
    BreakCharges(dir.File("hotel.db"));
    Charge("102", "014567890");
    pbxhost::Inform("driver C:\\pbxlink\\pbxlink.dll, database C:\\hotel.db");
    pbxhost::Fail(
        "cannot open the database C:\\Baza \xC4\x90"
        "akovo\\hotel.db");
    pbxhost::Say(Priority::Notice, "connected to the exchange at tcp:127.0.0.1:4001");

    const struct {
        EventLogType type;
        std::u16string text;
        bool start = false;  // the text starts so; the rest names the journal and the call
    } expected[] = {
        {EventLogType::Error, u"Prekinuta je veza sa telefonskom centralom"},
        {EventLogType::Warning, u"link alarm on: the link to the exchange failed"},
        {EventLogType::Information, u"Ponovo je uspostavljena veza sa telefonskom centralom"},
        {EventLogType::Information, u"link alarm off: the link is normal"},
        {EventLogType::Warning, u"Istek vremena za odgovor: Telefonska Centrala se ne odaziva"},
        {EventLogType::Warning, u"Odba\u010Den je o\u0161te\u0107eni paket bez odgovora: <Msg Command=\"PostCharge\""},
        {EventLogType::Warning, u"Upozorenje - Nisu primljeni paketi od sekvence 5 do 9"},
        {EventLogType::Warning,
         u"Neuspjelo otvaranje datoteke pra\u0107enja: C:\\Recepcija \u010Cakovec\\20251225-pbxlink-1.trace"},
        {EventLogType::Error, u"the database cannot take a call charge (database or disk is full); it is kept in ",
         true},
        {EventLogType::Warning, u"link alarm on: the link to the exchange failed"},
        {EventLogType::Error,
         u"Razgovor nije upisan u bazu (database or disk is full); spremljen je u rezervni dnevnik ", true},
        {EventLogType::Error, u"cannot open the database C:\\Baza \u0110akovo\\hotel.db"},
        {EventLogType::Information, u"connected to the exchange at tcp:127.0.0.1:4001"},
    };
    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), std::size(expected)) << [&] {
        std::string all;
        for (const auto& e : entries) all += std::string(TypeName(e.type)) + ": " + Shown(e.text) + "\n";
        return all;
    }();
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(TypeName(entries[i].type), std::string(TypeName(expected[i].type))) << "entry " << i;
        if (expected[i].start)
            EXPECT_EQ(entries[i].text.substr(0, expected[i].text.size()), expected[i].text) << "entry " << i;
        else
            EXPECT_EQ(entries[i].text, expected[i].text) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(StandardError, EventLogDay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TheJournal" : "AFileOrTerminal"; });

// Each rank's type: the driver's ordinary traffic and the host's information lines stay out.
TEST(EventLogType, FollowsTheRank) {
    const struct {
        Priority rank;
        std::optional<EventLogType> type;
    } cases[] = {{Priority::Error, EventLogType::Error},
                 {Priority::Warning, EventLogType::Warning},
                 {Priority::Notice, EventLogType::Information},
                 {Priority::Info, std::nullopt},
                 {Priority::Debug, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(pbxhost::EventLogTypeOf(c.rank), c.type) << static_cast<int>(c.rank);
}

// A text longer than one entry takes is cut, never between the halves of a character; the line
// breaks the driver ends its summaries with go.
TEST(EventSink, CutsALongTextAndDropsTheTrailingLineBreak) {
    RecordingEventSink sink;
    const std::string longLine = std::string(pbxhost::EventSink::kMaxTextUnits - 1, 'x') + "\xF0\x9F\x98\x80" + "yz";
    pbxhost::ReportHostLine(Priority::Error, longLine);
    pbxhost::ReportEvent(Priority::Warning, std::string(PBX_EVENT_WRITE_FAILED) + "\r\n");
    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text.size(), pbxhost::EventSink::kMaxTextUnits - 1);
    EXPECT_EQ(entries[0].text, std::u16string(pbxhost::EventSink::kMaxTextUnits - 1, u'x'));
    EXPECT_EQ(entries[1].text, u"Neuspjelo slanje paketa");
}

// On Linux a service's run has the journal: nothing reports anywhere new.
TEST(ServiceEventLog, SetsNoSinkOutsideWindows) {
    const pbxhost::ServiceEventLog log(true);
    EXPECT_EQ(pbxhost::CurrentEventSink(), nullptr);
}

}  // namespace
