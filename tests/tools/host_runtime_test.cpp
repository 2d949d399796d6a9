// SPDX-License-Identifier: MIT
// The reference host's callbacks, called through the HostInterface record the way the driver
// calls them, on a real store and a scripted line.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "common/cp1250.h"
#include "host/journal.h"
#include "host/runtime.h"
#include "host_fakes.h"
#include "pbxlink/texts.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::HostRuntime;
using pbxhost::Store;

using pbxtoolstest::NullLine;
using pbxtoolstest::StepClock;

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = Store::Open(dir.File("pbx.db"), Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        link = std::make_unique<pbxhost::LinkSupervisor>(std::make_unique<NullLine>(), pbxhost::SystemClock(), 1);
        NewRun();
    }
    // A new run of the host over the same store.
    void NewRun() {
        runtime = std::make_unique<HostRuntime>(
            *store, *link, [this](const std::string& l) { echoed.push_back(l); }, clock);
        record = &runtime->Record();
    }
    // What the driver does for one request: fetch into a fresh record, then (maybe) complete it.
    struct Fetched {
        int32_t answer;
        std::string code, room;
        RequestRecord record{};
    };
    Fetched Fetch() {
        Fetched f;
        f.answer = record->FetchRequest(record->InstanceName, &f.record);
        f.code = PbxStringText(&f.record.RequestCode);
        f.room = PbxStringText(&f.record.RoomNumber);
        return f;
    }
    static void Release(RequestRecord& r) {
        PbxStringRelease(&r.RequestCode);
        PbxStringRelease(&r.RoomNumber);
    }

    pbxtoolstest::TempDir dir;
    StepClock clock;
    std::unique_ptr<Store> store;
    std::unique_ptr<pbxhost::LinkSupervisor> link;
    std::unique_ptr<HostRuntime> runtime;
    HostInterface* record = nullptr;
    std::vector<std::string> echoed;
};

TEST_F(RuntimeTest, FetchHandsOutEachRequestOncePerRunAndOnlyCompletionEmptiesTheQueue) {
    int64_t a = 0, b = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "A", "B", "HR"}, a), Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckIn({"102", "8", "C", "D", ""}, b), Store::DeskResult::Queued);

    Fetched first = Fetch();
    ASSERT_EQ(first.answer, 0);
    EXPECT_EQ(first.code, "66");
    EXPECT_EQ(first.room, "101");
    EXPECT_EQ(first.record.LookupKey, a);
    Fetched second = Fetch();
    ASSERT_EQ(second.answer, 0);
    EXPECT_EQ(second.room, "102");
    Fetched none = Fetch();
    EXPECT_NE(none.answer, 0) << "nothing left that was not handed out in this run";

    record->CompleteRequest(record->InstanceName, &second.record);
    EXPECT_EQ(runtime->Anomalies(), 0);
    record->CompleteRequest(record->InstanceName, &second.record);
    EXPECT_EQ(runtime->Anomalies(), 1) << "a second completion is noticed";

    // The first was fetched but never completed (a stop in between): the next run gets it again.
    NewRun();
    Fetched again = Fetch();
    ASSERT_EQ(again.answer, 0);
    EXPECT_EQ(again.record.LookupKey, a);
    EXPECT_NE(Fetch().answer, 0);
    for (auto* f : {&first, &second, &none, &again}) Release(f->record);
}

TEST_F(RuntimeTest, AnEmptyQueueIsReadAgainOnlyOnceTheDatabaseChanged) {
    std::string error;
    auto desk = Store::Open(dir.File("pbx.db"), Store::Mode::Existing, error);
    ASSERT_TRUE(desk) << error;
    // Another program's commit (the front desk's command) and this connection's own change.
    const struct {
        const char* who;
        Store* queuer;
    } queuers[] = {{"the front desk", desk.get()}, {"the host itself", store.get()}};
    int room = 101;
    for (const auto& q : queuers) {
        SCOPED_TRACE(q.who);
        EXPECT_NE(Fetch().answer, 0);
        const int64_t reads = store->QueueReads();
        for (int pass = 0; pass < 50; ++pass) {
            clock.now += 10;
            EXPECT_NE(Fetch().answer, 0);
        }
        EXPECT_EQ(store->QueueReads(), reads) << "the driver's every pass must not cost a query";
        // An event of the host's own changes the database, not the queue.
        store->AddEvent(45000.0, "nothing for the queue");
        EXPECT_NE(Fetch().answer, 0);
        EXPECT_EQ(store->QueueReads(), reads);

        int64_t id = 0;
        ASSERT_EQ(q.queuer->CheckIn({std::to_string(room++), "7", "A", "B", ""}, id), Store::DeskResult::Queued);
        Fetched f = Fetch();
        EXPECT_EQ(f.answer, 0) << "the next pass hands the request out";
        EXPECT_EQ(f.record.LookupKey, id);
        record->CompleteRequest(record->InstanceName, &f.record);
        Release(f.record);
    }
}

TEST_F(RuntimeTest, LookupGuestFillsTheRecordForTheRequestAndTakesTheRoom) {
    int64_t in = 0, out = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime",
                              "\xD0ur\xF0"
                              "evi\xE6",
                              "HR"},
                             in),
              Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckOut("101", out), Store::DeskResult::Queued);

    // The room is free by now, yet the check-out still names the guest who left.
    GuestRecord guest{};
    guest.LookupKey = static_cast<int32_t>(out);
    PbxString room{};
    PbxStringAssign(&room, "101");
    EXPECT_EQ(record->LookupGuest(record->InstanceName, room, &guest), 0);  // owns and releases `room`
    EXPECT_STREQ(PbxStringText(&guest.GuestNumber), "7");
    EXPECT_STREQ(PbxStringText(&guest.FirstName), "\x8Aime");
    EXPECT_STREQ(PbxStringText(&guest.LastName),
                 "\xD0ur\xF0"
                 "evi\xE6");
    EXPECT_STREQ(PbxStringText(&guest.Language), "HR");

    GuestRecord nobody{};
    PbxString empty{};
    PbxStringAssign(&empty, "555");
    EXPECT_NE(record->LookupGuest(record->InstanceName, empty, &nobody), 0);
    EXPECT_EQ(nobody.FirstName.text, nullptr) << "an unknown room leaves the record empty";
    for (PbxString* s : {&guest.GuestNumber, &guest.FirstName, &guest.LastName, &guest.Language}) PbxStringRelease(s);
}

TEST_F(RuntimeTest, EventsChargesAlarmsAndStatusGoToTheStore) {
    DateTimeValue when{42877.29805555556, PBX_DATETIME_VALID};
    record->LogEvent(record->InstanceName, &when, "Primljen je odgovor gre\x9Ake 1:Refused");
    record->LogEvent(record->InstanceName, &when, "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n");
    DateTimeSpanValue duration{75.0 / 86400.0, PBX_DATETIME_VALID};
    record->PostCallCharge(record->InstanceName, 105, &when, &when, &duration, "101", 3, 1.5, "0123456");
    record->SetLinkAlarm(record->InstanceName, 1);
    record->SetLinkAlarm(record->InstanceName, 0);

    auto events = store->Events(0, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Primljen je odgovor gre\x9Ake 1:Refused");
    EXPECT_DOUBLE_EQ(events[0].at, when.value);
    // The terminal gets UTF-8 with the event's time, without the summary's line feed.
    EXPECT_EQ(echoed,
              (std::vector<std::string>{"2017-05-22 07:09:12  Primljen je odgovor greške 1:Refused",
                                        "2017-05-22 07:09:12  Razgovor 101: 0123456 22.05.2017 07:09:12       1,50"}));
    auto charges = store->Charges();
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(charges[0].callingNumber, "101");
    EXPECT_EQ(charges[0].calledNumber, "0123456");
    EXPECT_EQ(charges[0].impulses, 3);
    EXPECT_DOUBLE_EQ(charges[0].charge, 1.5);
    EXPECT_NEAR(charges[0].durationDays * 86400.0, 75.0, 1e-6);
    EXPECT_EQ(store->Alarms().size(), 2u);
}

// A line of 7 data bits cuts every byte above 0x7F: the driver gets names such a line carries,
// and the operator is told which names were changed. An 8-bit line gets them as they are.
TEST_F(RuntimeTest, ASevenBitLineGetsTheNamesInPlainAscii) {
    struct Case {
        int bits;
        const char* first;
        const char* last;
        const char* sentFirst;
        const char* sentLast;
        const char* event;  // UTF-8; empty: none
    } cases[] = {
        {7, "José", "Dvořák", "Jose", "Dvorak",
         "Ime gosta prilagođeno je liniji od 7 bitova: José Dvořák -> Jose Dvorak"},
        {7, "Ťapák", "Śliwa", "Tapak", "Sliwa",
         "Ime gosta prilagođeno je liniji od 7 bitova: Ťapák Śliwa -> Tapak Sliwa"},
        {7, "Ana", "Horvat", "Ana", "Horvat", ""},
        {8, "José", "Müller", "José", "Müller", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const size_t eventsBefore = store->Events(0, 0).size();
        runtime->SetLineDataBits(c.bits);
        int64_t id = 0;
        const std::string first = *pbxtools::Utf8ToCp1250(c.first), last = *pbxtools::Utf8ToCp1250(c.last);
        ASSERT_EQ(store->CheckIn({"101", "7", first, last, "HR"}, id), Store::DeskResult::Queued);
        GuestRecord guest{};
        guest.LookupKey = static_cast<int32_t>(id);
        PbxString room{};
        PbxStringAssign(&room, "101");
        ASSERT_EQ(record->LookupGuest(record->InstanceName, room, &guest), 0);
        EXPECT_EQ(pbxtools::Cp1250ToUtf8(PbxStringText(&guest.FirstName)), c.sentFirst);
        EXPECT_EQ(pbxtools::Cp1250ToUtf8(PbxStringText(&guest.LastName)), c.sentLast);
        auto events = store->Events(0, 0);
        ASSERT_EQ(events.size() - eventsBefore, std::string(c.event).empty() ? 0u : 1u);
        if (*c.event) {
            EXPECT_EQ(pbxtools::Cp1250ToUtf8(events.back().text), c.event);
        }
        // The store keeps the names as the desk gave them.
        ASSERT_TRUE(store->GuestInRoom("101"));
        EXPECT_EQ(store->GuestInRoom("101")->lastName, last);
        for (PbxString* s : {&guest.GuestNumber, &guest.FirstName, &guest.LastName, &guest.Language})
            PbxStringRelease(s);
        int64_t out = 0;
        ASSERT_EQ(store->CheckOut("101", out), Store::DeskResult::Queued);
    }
}

TEST_F(RuntimeTest, StopAndTraceSettingsReachTheDriversRecord) {
    pbxtoolstest::FakeWake wake;
    link->SetWake(&wake);
    EXPECT_EQ(record->StopRequested(record->InstanceName), 0);
    runtime->RequestStop();
    EXPECT_NE(record->StopRequested(record->InstanceName), 0);
    EXPECT_EQ(wake.wakes, 1) << "a wait for a byte in progress ends at once";
    link->SetWake(nullptr);
    runtime->SetTrace("desk-2", -4);
    EXPECT_STREQ(record->TraceTag, "desk-2");
    EXPECT_EQ(record->TraceNumber, -4);
}

// The driver's calls tell the line what it does: an answer to a request is awaited from the fetch
// to the completion (at the pace of the wait asked for), and a cleared alarm starts the driver's
// link check again (an idle wait ends when it falls due).
TEST_F(RuntimeTest, TheDriversRequestsAndAlarmsSetTheLinesPace) {
    using pbxhost::LinkSupervisor;
    LinkSupervisor paced(std::make_unique<NullLine>(), clock, 1);
    HostRuntime host(*store, paced, nullptr, clock);
    HostInterface& r = host.Record();
    const int idle = LinkSupervisor::kUnwatchedIdleByteWaitMs;
    ASSERT_GE(clock.now, LinkSupervisor::kTrafficWindowMs);
    EXPECT_EQ(paced.ByteWaitMs(), idle);

    int64_t id = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "A", "B", ""}, id), Store::DeskResult::Queued);
    RequestRecord request{};
    ASSERT_EQ(r.FetchRequest(r.InstanceName, &request), 0);
    EXPECT_EQ(paced.ByteWaitMs(), 1) << "the answer is awaited";
    clock.now += 9000;
    EXPECT_EQ(paced.ByteWaitMs(), 1);
    r.CompleteRequest(r.InstanceName, &request);
    Release(request);
    EXPECT_EQ(paced.ByteWaitMs(), idle);

    // No sign of life since the start (0): the driver's link check falls due at 121 s.
    clock.now = LinkSupervisor::kDriverLinkCheckMs + LinkSupervisor::kLinkCheckMarginMs - 50;
    EXPECT_EQ(paced.ByteWaitMs(), 50);
    r.SetLinkAlarm(r.InstanceName, 1);
    EXPECT_EQ(paced.ByteWaitMs(), 50) << "an alarm raised is no sign of life";
    r.SetLinkAlarm(r.InstanceName, 0);
    EXPECT_EQ(paced.ByteWaitMs(), idle) << "the driver's check starts again";
}

// The fault the store can show the host: every insert into charges refused, from a connection
// of the test's own (as a full disk or a broken table would refuse it).
void BreakCharges(const std::string& db, bool broken) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    const char* sql = broken ? "CREATE TRIGGER broken BEFORE INSERT ON charges BEGIN SELECT RAISE(ABORT, "
                               "'database or disk is full'); END;"
                             : "DROP TRIGGER broken;";
    EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    sqlite3_close(c);
}

class ChargeTest : public RuntimeTest {
protected:
    int32_t Post(const char* room, const char* called, double time, int seconds, double charge, int impulses) {
        DateTimeValue when{time, PBX_DATETIME_VALID};
        DateTimeSpanValue duration{seconds / 86400.0, PBX_DATETIME_VALID};
        return record->PostCallCharge(record->InstanceName, 105, &when, &when, &duration, room, impulses, charge,
                                      called);
    }
    std::vector<std::string> EventTexts() {
        std::vector<std::string> out;
        for (const auto& e : store->Events(0, 0)) out.push_back(pbxtools::Cp1250ToUtf8(e.text));
        return out;
    }
    std::string Journal() {
        std::ifstream in(pbxhost::JournalPath(dir.File("pbx.db")), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ChargeTest, ARepeatedCallIsStoredOnceAndTheOperatorIsTold) {
    Post("101", "0123456", 45413.25, 75, 1.5, 3);
    Post("101", "0123456", 45413.25, 75, 1.5, 3);
    Post("101", "0123456", 45413.25, 75, 1.5, 4);
    EXPECT_EQ(store->Charges().size(), 2u);
    auto events = EventTexts();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("Ponovljeni razgovor nije upisan dva puta: 101: 0123456 2024-05-01 06:00:00", 0), 0u)
        << events[0];
}

// The exchange's 0.3 is the call stored from 0.1 + 0.2, and the summary gives the stored money
// exactly: 1.005 is not the double just below it.
TEST_F(ChargeTest, ARepeatIsKnownByTheExactChargeAndItsSummaryShowsIt) {
    Post("101", "0123456", 45413.25, 75, 0.1 + 0.2, 3);
    Post("101", "0123456", 45413.25, 75, 0.3, 3);
    Post("102", "0123456", 45413.25, 75, 1.005, 3);
    Post("102", "0123456", 45413.25, 75, 1.005, 3);
    EXPECT_EQ(store->Charges().size(), 2u);
    auto events = EventTexts();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "Ponovljeni razgovor nije upisan dva puta: 101: 0123456 2024-05-01 06:00:00 0:01:15 0,30");
    EXPECT_EQ(events[1], "Ponovljeni razgovor nije upisan dva puta: 102: 0123456 2024-05-01 06:00:00 0:01:15 1,005");
}

TEST_F(ChargeTest, AChargeTheStoreRefusesGoesToTheJournalAndRaisesTheAlarm) {
    Post("101", "1", 45413.25, 60, 1.0, 1);
    BreakCharges(dir.File("pbx.db"), true);
    EXPECT_EQ(Post("102", "2", 45413.5, 60, 2.0, 2), 0);
    EXPECT_EQ(Post("103", "3", 45413.75, 60, 3.0, 3), 0);
    EXPECT_EQ(runtime->UnstoredCharges(), 2);
    EXPECT_EQ(store->Charges().size(), 1u);
    EXPECT_EQ(store->Status().alarm, 1);
    auto events = EventTexts();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("Razgovor nije upisan u bazu (database or disk is full)"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find(pbxhost::JournalPath(dir.File("pbx.db"))), std::string::npos) << events[0];
    EXPECT_EQ(echoed.size(), 2u) << "the terminal hears it too";
    struct stat st {};
    ASSERT_EQ(stat(pbxhost::JournalPath(dir.File("pbx.db")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The line recovering does not hide charges that wait outside the store.
    record->SetLinkAlarm(record->InstanceName, 0);
    EXPECT_EQ(store->Status().alarm, 1);

    BreakCharges(dir.File("pbx.db"), false);
    Post("102", "2", 45413.5, 60, 2.0, 2);  // the exchange sent it again meanwhile
    pbxhost::JournalImport imported;
    std::string error;
    ASSERT_TRUE(pbxhost::ImportJournal(*store, pbxhost::JournalPath(dir.File("pbx.db")), imported, error)) << error;
    EXPECT_EQ(imported.stored, 1);
    EXPECT_EQ(imported.repeated, 1);
    EXPECT_EQ(Journal(), "");
    std::multiset<std::string> rooms;
    for (const auto& c : store->Charges()) rooms.insert(c.callingNumber);
    EXPECT_EQ(rooms, (std::multiset<std::string>{"101", "102", "103"}));
}

// NaN, an infinity or a value past the store's exact range cannot be billed: neither the store nor
// the journal gets it, whatever the store does, and the operator reads the call in the event log.
TEST_F(ChargeTest, AChargeThatIsNoNumberIsRefusedWithAnEvent) {
    const double kNan = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double charge;
        int seconds;
        const char* event;
    } cases[] = {{kNan, 60, "Razgovor nije upisan: iznos nije broj (nan): 101: 0123456"},
                 {kInf, 60, "Razgovor nije upisan: iznos nije broj (inf): 101: 0123456"},
                 {-kInf, 60, "Razgovor nije upisan: iznos nije broj (-inf): 101: 0123456"},
                 // Finite, but past what ten-thousandths in 64 bits hold: no exact money to bill.
                 {1e20, 60, "Razgovor nije upisan: iznos je izvan raspona (1e+20): 101: 0123456"},
                 {-1e15, 60, "Razgovor nije upisan: iznos je izvan raspona (-1e+15): 101: 0123456"}};
    for (bool broken : {false, true}) {
        if (broken) BreakCharges(dir.File("pbx.db"), true);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.event);
            echoed.clear();
            const size_t before = EventTexts().size();
            Post("101", "0123456", 45413.25, c.seconds, c.charge, 3);
            auto events = EventTexts();
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back(), c.event);
            EXPECT_EQ(echoed.size(), 1u) << "the terminal hears it too";
        }
    }
    DateTimeValue when{45413.25, PBX_DATETIME_VALID};
    DateTimeSpanValue endless{kInf, PBX_DATETIME_VALID};
    record->PostCallCharge(record->InstanceName, 105, &when, &when, &endless, "101", 3, 1.5, "0123456");
    EXPECT_EQ(EventTexts().back(), "Razgovor nije upisan: trajanje nije broj (inf): 101: 0123456");
    DateTimeSpanValue ages{1e9, PBX_DATETIME_VALID};
    record->PostCallCharge(record->InstanceName, 105, &when, &when, &ages, "101", 3, 1.5, "0123456");
    EXPECT_EQ(EventTexts().back(), "Razgovor nije upisan: trajanje je izvan raspona (1e+09): 101: 0123456");
    EXPECT_TRUE(store->Charges().empty());
    EXPECT_EQ(Journal(), "") << "nothing that is not JSON, and nothing the import could not read";
    EXPECT_EQ(runtime->HeldCharges(), 0u);
    EXPECT_EQ(runtime->UnstoredCharges(), 0);
}

TEST_F(ChargeTest, AChargeNeitherTheStoreNorTheJournalTakesIsHeldAndTriedAgain) {
    BreakCharges(dir.File("pbx.db"), true);
    // A directory where the journal would be: it cannot be opened for appending.
    std::filesystem::create_directory(pbxhost::JournalPath(dir.File("pbx.db")));
    Post("101", "1", 45413.25, 60, 1.0, 1);
    EXPECT_EQ(runtime->HeldCharges(), 1u);
    EXPECT_EQ(store->Status().alarm, 1);
    BreakCharges(dir.File("pbx.db"), false);
    record->StopRequested(record->InstanceName);
    EXPECT_EQ(runtime->HeldCharges(), 1u) << "tried again only after a pause";
    clock.now += HostRuntime::kHeldRetryMs;
    record->StopRequested(record->InstanceName);
    EXPECT_EQ(runtime->HeldCharges(), 0u);
    EXPECT_EQ(store->Charges().size(), 1u);
}

// The driver logs three events before each charge; the charge's one synced commit takes them, and
// what no charge follows is committed where the driver's pass ends.
class EventBatchTest : public ChargeTest {
protected:
    void Log(const char* text) {
        DateTimeValue when{45413.25, PBX_DATETIME_VALID};
        record->LogEvent(record->InstanceName, &when, text);
    }
    void LogThreeAndPost(const char* called) {
        Log("Primljena je poruka");
        Log("Primljena je naredba PostCharge");
        Log("Razgovor");
        Post("101", called, 45413.25, 60, 1.0, 1);
    }
    static void BreakEvents(const std::string& db, bool broken) {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
        const char* sql = broken ? "CREATE TRIGGER no_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, "
                                   "'database or disk is full'); END;"
                                 : "DROP TRIGGER no_events;";
        EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
        sqlite3_close(c);
    }
};

TEST_F(EventBatchTest, EachChargeAndTheEventsBeforeItCostOneCommit) {
    const int64_t before = store->Commits();
    for (const char* called : {"1", "2", "3"}) LogThreeAndPost(called);
    EXPECT_EQ(store->Commits() - before, 3);
    EXPECT_EQ(runtime->HeldEvents(), 0u);
    EXPECT_EQ(store->Charges().size(), 3u);
    const auto events = EventTexts();
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0], "Primljena je poruka");
    EXPECT_EQ(events[8], "Razgovor");
    // The pass ends with nothing held: no further commit.
    record->StopRequested(record->InstanceName);
    EXPECT_EQ(store->Commits() - before, 3);
}

TEST_F(EventBatchTest, AnEventNoChargeFollowsIsCommittedWhereThePassEnds) {
    const struct {
        const char* where;
        std::function<void()> ends;
    } cases[] = {
        {"StopRequested, after every pass", [this] { record->StopRequested(record->InstanceName); }},
        {"PollLink, at the next pass", [this] { record->PollLink(record->InstanceName); }},
        {"the stop of the run", [this] { runtime->ReleaseHeld(); }},
    };
    size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Log(PBX_EVENT_LINK_DOWN);
        Log(PBX_EVENT_ANSWER_TIMEOUT);
        EXPECT_EQ(EventTexts().size(), stored) << "held until the pass ends";
        EXPECT_EQ(runtime->HeldEvents(), 2u);
        const int64_t before = store->Commits();
        c.ends();
        EXPECT_EQ(store->Commits() - before, 1) << "both in one commit";
        EXPECT_EQ(runtime->HeldEvents(), 0u);
        stored += 2;
        EXPECT_EQ(EventTexts().size(), stored);
    }
}

TEST_F(EventBatchTest, AChargeTheStoreRefusesLosesNoneOfItsEvents) {
    LogThreeAndPost("1");
    // The store refuses charges only: the charge goes to the journal, its events into the store
    // on their own, before the host's event that says where the charge went.
    BreakCharges(dir.File("pbx.db"), true);
    LogThreeAndPost("2");
    EXPECT_EQ(store->Charges().size(), 1u) << "what was committed before stays";
    EXPECT_NE(Journal().find("\"called_number\":\"2\""), std::string::npos) << Journal();
    EXPECT_EQ(runtime->HeldEvents(), 0u);
    auto events = EventTexts();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[5], "Razgovor");
    EXPECT_NE(events[6].find("Razgovor nije upisan u bazu"), std::string::npos) << events[6];

    // It takes no events either (a full disk): the journal holds charges only, so the events stay
    // held, in order, and go in once the store takes writes again.
    BreakEvents(dir.File("pbx.db"), true);
    testing::internal::CaptureStderr();
    LogThreeAndPost("3");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(Journal().find("\"called_number\":\"3\""), std::string::npos) << Journal();
    EXPECT_EQ(runtime->HeldEvents(), 4u);
    EXPECT_EQ(EventTexts().size(), 7u);
    BreakEvents(dir.File("pbx.db"), false);
    record->StopRequested(record->InstanceName);
    EXPECT_EQ(runtime->HeldEvents(), 4u) << "a store that failed is tried again only after a pause";
    clock.now += HostRuntime::kHeldRetryMs;
    record->StopRequested(record->InstanceName);
    EXPECT_EQ(runtime->HeldEvents(), 0u);
    events = EventTexts();
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[7], "Primljena je poruka");
    EXPECT_EQ(events[9], "Razgovor");
    EXPECT_NE(events[10].find("Razgovor nije upisan u bazu"), std::string::npos) << events[10];
}

TEST_F(EventBatchTest, EventsTheStoreNeverTakesAreBoundedAndEndOnStandardError) {
    BreakEvents(dir.File("pbx.db"), true);
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < HostRuntime::kMaxHeldEvents + 3; ++i) {
        Log(("Dogadaj " + std::to_string(i)).c_str());
        clock.now += HostRuntime::kHeldRetryMs;
    }
    EXPECT_EQ(runtime->HeldEvents(), HostRuntime::kMaxHeldEvents);
    const std::string dropped = testing::internal::GetCapturedStderr();
    EXPECT_NE(dropped.find("Dogadaj 2\n"), std::string::npos) << "the oldest are said where the operator reads";
    EXPECT_EQ(dropped.find("Dogadaj 3\n"), std::string::npos);
    testing::internal::CaptureStderr();
    runtime->ReleaseHeld();
    const std::string atStop = testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime->HeldEvents(), 0u);
    EXPECT_NE(atStop.find("Dogadaj " + std::to_string(HostRuntime::kMaxHeldEvents + 2) + "\n"), std::string::npos);
    EXPECT_TRUE(EventTexts().empty());
}

// What the exchange answered, from the driver's events during the request's service.
struct OutcomeCase {
    const char* name;
    std::vector<std::string> during;  // events between fetch and completion
    std::vector<std::string> after;   // events after the completion, before the next fetch
    pbxhost::RequestOutcome outcome;
    const char* detail;
};

class Outcomes : public RuntimeTest, public ::testing::WithParamInterface<OutcomeCase> {};

const char* kTimeoutEvent = "Istek vremena za odgovor: Telefonska Centrala se ne odaziva";

TEST_P(Outcomes, AreStoredWithTheRequestTheyBelongTo) {
    int64_t first = 0, second = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "A", "B", "HR"}, first), Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckIn({"102", "8", "C", "D", "HR"}, second), Store::DeskResult::Queued);
    auto log = [&](const std::string& text) {
        DateTimeValue when{45413.0, PBX_DATETIME_VALID};
        record->LogEvent(record->InstanceName, &when, text.c_str());
    };
    auto fetched = Fetch();
    ASSERT_EQ(fetched.answer, 0);
    log("Poslano je: Prijava za  A B, za telefon 101");
    for (const auto& e : GetParam().during) log(e);
    record->CompleteRequest(record->InstanceName, &fetched.record);
    for (const auto& e : GetParam().after) log(e);
    // The next request's service: its answer must not land on the first.
    auto next = Fetch();
    ASSERT_EQ(next.answer, 0);
    log("Primljen je ACK");
    log(kTimeoutEvent);
    record->CompleteRequest(record->InstanceName, &next.record);

    auto requests = store->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].outcome, GetParam().outcome);
    EXPECT_EQ(requests[0].outcomeDetail, GetParam().detail);
    EXPECT_EQ(requests[1].outcome, pbxhost::RequestOutcome::Accepted);
    Release(fetched.record);
    Release(next.record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    ::testing::Values(
        OutcomeCase{"Accepted", {"Primljen je ACK"}, {}, pbxhost::RequestOutcome::Accepted, ""},
        OutcomeCase{"Refused",
                    {"Primljen je odgovor gre\x9Ake 12:Room unknown"},
                    {},
                    pbxhost::RequestOutcome::Refused,
                    "12:Room unknown"},
        OutcomeCase{"WriteFailed", {"Neuspjelo slanje paketa"}, {}, pbxhost::RequestOutcome::SendFailed, ""},
        // The driver says the wait ran out after it handed the request back.
        OutcomeCase{"NoAnswer", {}, {kTimeoutEvent}, pbxhost::RequestOutcome::NoAnswer, ""},
        // A failed write of another message's acknowledgement during the wait, then the answer.
        OutcomeCase{"AnswerAfterAFailedWrite",
                    {"Neuspjelo slanje paketa", "Primljen je ACK"},
                    {},
                    pbxhost::RequestOutcome::Accepted,
                    ""},
        OutcomeCase{"NotSentForWantOfMemory",
                    {"Nije poslano: nedovoljno memorije za 101"},
                    {},
                    pbxhost::RequestOutcome::SendFailed,
                    ""},
        OutcomeCase{"NotSentForWantOfMemoryWithoutTheRoom",
                    {"Nije poslano: nedovoljno memorije"},
                    {},
                    pbxhost::RequestOutcome::SendFailed,
                    ""},
        OutcomeCase{"StopDuringTheWait",
                    {"Odgovor nije do\xE8"
                     "ekan: rad je zaustavljen"},
                    {},
                    pbxhost::RequestOutcome::NoAnswer,
                    ""},
        // A late answer to an earlier message during this one's wait says nothing about this one.
        OutcomeCase{"ALateAnswerIsNoOutcome",
                    {"Zaka\x9Anjeli odgovor za sekvencu 3 je zanemaren", "Primljen je ACK"},
                    {},
                    pbxhost::RequestOutcome::Accepted,
                    ""},
        OutcomeCase{"TimeoutAfterAnAnswerChangesNothing",
                    {"Primljen je ACK"},
                    {kTimeoutEvent},
                    pbxhost::RequestOutcome::Accepted,
                    ""},
        OutcomeCase{"OtherEventsAreNoAnswer",
                    {"Primljena je poruka PostCharge", "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50"},
                    {},
                    pbxhost::RequestOutcome::None,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A line that records what is written and how often it was opened.
class RecordingLine : public pbxhost::Line {
public:
    bool Open(std::string&) override { return ++opens, true; }
    void Close() override {}
    int Read(unsigned char*, int, int, std::string&) override { return 0; }
    bool WriteAll(const char* bytes, size_t count, std::string&) override {
        written.append(bytes, count);
        return true;
    }
    std::string Describe() const override { return "recording"; }
    int opens = 0;
    std::string written;
};

void Sql(const std::string& db, const char* sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c) << " in " << sql;
    sqlite3_close(c);
}

// The driver's order for a charge: PostCallCharge, then the acknowledgement's write; and its
// polls while the line is down.
class HeldChargeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = Store::Open(db, Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        auto owned = std::make_unique<RecordingLine>();
        line = owned.get();
        link = std::make_unique<pbxhost::LinkSupervisor>(std::move(owned), clock, 1);
        runtime = std::make_unique<HostRuntime>(*store, *link, nullptr, clock);
        record = &runtime->Record();
        state = pbxhost::RunStateFile::Create(pbxhost::RunStatePath(db), {}, error);
        ASSERT_TRUE(state) << error;
        runtime->SetStateFile(state.get(), 4242);
        ASSERT_TRUE(link->Start());
        ASSERT_EQ(record->PollLink(record->InstanceName), 1);
    }
    // One charge as the driver hands it over and acknowledges it; the write's result.
    int32_t PostAndAcknowledge(const char* called) {
        DateTimeValue when{45413.25, PBX_DATETIME_VALID};
        DateTimeSpanValue duration{60 / 86400.0, PBX_DATETIME_VALID};
        record->PostCallCharge(record->InstanceName, 105, &when, &when, &duration, "101", 1, 1.0, called);
        const std::string ack = std::string("ACK ") + called;
        return record->WriteBytes(record->InstanceName, ack.data(), static_cast<int32_t>(ack.size()));
    }
    pbxhost::RunState State() { return pbxhost::ReadRunState(pbxhost::RunStatePath(db)).value_or(pbxhost::RunState{}); }

    pbxtoolstest::TempDir dir;
    std::string db = dir.File("pbx.db");
    StepClock clock;
    std::unique_ptr<Store> store;
    RecordingLine* line = nullptr;
    std::unique_ptr<pbxhost::LinkSupervisor> link;
    std::unique_ptr<HostRuntime> runtime;
    std::unique_ptr<pbxhost::RunStateFile> state;
    HostInterface* record = nullptr;
};

TEST_F(HeldChargeTest, IsNeverAcknowledgedAndTheLineStaysDownUntilItIsOnDisk) {
    EXPECT_EQ(PostAndAcknowledge("1"), 0);
    EXPECT_EQ(line->written, "ACK 1");

    // Neither the store nor the journal takes the next one; nor does the alarm history.
    BreakCharges(db, true);
    Sql(db, "CREATE TRIGGER no_alarm BEFORE INSERT ON alarms BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    std::filesystem::create_directory(pbxhost::JournalPath(db));
    EXPECT_EQ(PostAndAcknowledge("2"), -99) << "the acknowledgement of a charge on no disk went out";
    EXPECT_EQ(line->written, "ACK 1");
    EXPECT_EQ(runtime->HeldCharges(), 1u);
    EXPECT_EQ(State().held, 1);
    EXPECT_EQ(State().alarm, 1) << "status sees the alarm the database refused";
    EXPECT_EQ(State().unrecordedAlarms, 1);
    EXPECT_EQ(State().pid, 4242);

    // The driver polls on; the line stays down and no connection is made, however long.
    const int opens = line->opens;
    for (int i = 0; i < 50; ++i) {
        clock.now += 1000;
        EXPECT_EQ(record->PollLink(record->InstanceName), -1);
        record->ResetLink(record->InstanceName);
        EXPECT_EQ(record->StopRequested(record->InstanceName), 0);
    }
    EXPECT_EQ(line->opens, opens);
    EXPECT_EQ(runtime->HeldCharges(), 1u);

    // The store takes writes again: the charge goes in, the alarm is recorded, the line comes back.
    BreakCharges(db, false);
    Sql(db, "DROP TRIGGER no_alarm;");
    clock.now += HostRuntime::kHeldRetryMs;
    int32_t poll = -1;
    for (int i = 0; i < 10 && poll == -1; ++i) {
        clock.now += 100;
        poll = record->PollLink(record->InstanceName);
    }
    EXPECT_EQ(poll, 1) << "the line comes back once every charge is on disk";
    EXPECT_EQ(runtime->HeldCharges(), 0u);
    EXPECT_EQ(store->Charges().size(), 2u);
    ASSERT_FALSE(store->Alarms().empty());
    EXPECT_EQ(store->Alarms().front().failed, 1) << "the alarm raised meanwhile is in the history";
    EXPECT_EQ(State().held, 0);
    EXPECT_EQ(State().unrecordedAlarms, 0);
    EXPECT_EQ(PostAndAcknowledge("3"), 0);
    EXPECT_EQ(line->written, "ACK 1ACK 3");
}

TEST_F(HeldChargeTest, AStopWithChargesHeldHandsThemOnAndSaysHowMany) {
    BreakCharges(db, true);
    std::filesystem::create_directory(pbxhost::JournalPath(db));
    EXPECT_EQ(PostAndAcknowledge("2"), -99);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runtime->ReleaseHeld(), 1u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"called_number\":\"2\""), std::string::npos) << said;
    EXPECT_EQ(State().held, 0);
}

TEST(RunState, ReadsBackWhatWasWrittenAndRefusesAPartialRecord) {
    pbxhost::RunState s;
    s.pid = 77;
    s.alarm = 1;
    s.held = 12;
    s.unrecordedAlarms = 3;
    s.running = true;
    const std::string bytes = pbxhost::RunStateFile::Encode(s);
    EXPECT_EQ(bytes.size(), pbxhost::RunStateFile::kSize);
    auto back = pbxhost::RunStateFile::Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 77);
    EXPECT_EQ(back->alarm, 1);
    EXPECT_EQ(back->held, 12);
    EXPECT_EQ(back->unrecordedAlarms, 3);
    EXPECT_TRUE(back->running);
    EXPECT_FALSE(pbxhost::RunStateFile::Decode(bytes.substr(0, bytes.find("held"))));
    EXPECT_FALSE(pbxhost::RunStateFile::Decode("77\n"));
}

}  // namespace
