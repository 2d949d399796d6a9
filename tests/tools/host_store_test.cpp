// The reference host's store on a real SQLite file: the queue's rules, the texts' bytes, the
// file's permissions and the dates it shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/store.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::Guest;
using pbxhost::Store;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = Store::Open(dir.File("pbx.db"), Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
    }
    pbxtoolstest::TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(StoreTest, CreatesTheFileForItsOwnerOnly) {
    struct stat st {};
    ASSERT_EQ(stat(dir.File("pbx.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    store->AddEvent(1.0, "x");  // the WAL file appears with the first write
    ASSERT_EQ(stat(dir.File("pbx.db-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(StoreTest, QueueHandsOutOldestFirstAndCompletesEachOnce) {
    int64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime", "\xD0ur\xF0""evi\xE6", "HR"}, a), Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckIn({"102", "8", "Ana", "Horvat", ""}, b), Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckOut("101", c), Store::DeskResult::Queued);

    auto first = store->NextPending(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, a);
    EXPECT_EQ(first->code, "66");
    EXPECT_EQ(first->room, "101");
    EXPECT_EQ(store->NextPending(a)->id, b);
    auto out = store->NextPending(b);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, "67");
    EXPECT_FALSE(store->NextPending(c));

    EXPECT_TRUE(store->CompleteRequest(b));
    EXPECT_FALSE(store->CompleteRequest(b)) << "a second completion is reported";
    EXPECT_FALSE(store->CompleteRequest(9999));
    // Completed requests leave the queue; the others stay for the next run.
    EXPECT_EQ(store->NextPending(0)->id, a);
    EXPECT_EQ(store->Status().queueLength, 2);

    auto requests = store->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].completions, 2);
    EXPECT_TRUE(requests[1].completed);
    EXPECT_FALSE(requests[0].completed);
}

TEST_F(StoreTest, RoomsHoldOneGuestAndCheckOutKeepsTheLeavingGuest) {
    int64_t id = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime", "X", "HR"}, id), Store::DeskResult::Queued);
    Guest occupant;
    EXPECT_EQ(store->CheckIn({"101", "9", "Other", "Y", ""}, id, &occupant), Store::DeskResult::RoomOccupied);
    EXPECT_EQ(occupant.guestNumber, "7");
    EXPECT_EQ(store->CheckOut("102", id), Store::DeskResult::RoomEmpty);

    int64_t out = 0;
    ASSERT_EQ(store->CheckOut("101", out), Store::DeskResult::Queued);
    EXPECT_FALSE(store->GuestInRoom("101"));
    auto leaving = store->GuestForRequest(out);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->guestNumber, "7");
    EXPECT_EQ(leaving->firstName, "\x8Aime");
    EXPECT_EQ(store->CheckIn({"101", "9", "Other", "Y", ""}, id), Store::DeskResult::Queued);
}

TEST_F(StoreTest, TextsAreKeptAsTheirBytesAndNeverAsSql) {
    int64_t id = 0;
    const std::string hostile = "Robert'); DROP TABLE guests;--";
    ASSERT_EQ(store->CheckIn({"101", "7", hostile, "\x9A\x9E\xF0", ""}, id), Store::DeskResult::Queued);
    auto g = store->GuestInRoom("101");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->firstName, hostile);
    store->AddEvent(42877.5, std::string("Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"));
    store->AddEvent(42877.5, "Primljen je odgovor gre\x9Ake 99:Unsupported command");
    auto events = store->Events(0, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n");
    EXPECT_EQ(events[1].text, "Primljen je odgovor gre\x9Ake 99:Unsupported command");
    EXPECT_EQ(store->Events(events[0].id, 0).size(), 1u);
    EXPECT_EQ(store->Events(0, 1).front().id, events[1].id) << "a limit keeps the latest";
}

TEST_F(StoreTest, AlarmHistoryRecordsChangesOnly) {
    for (int failed : {1, 1, 0, 0, 0, 1, 0}) store->SetAlarm(failed);
    std::vector<int> history;
    for (const auto& a : store->Alarms()) history.push_back(a.failed);
    EXPECT_EQ(history, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(store->Status().alarm, 0);
}

TEST_F(StoreTest, ChargesComeBackAsPosted) {
    pbxhost::StoredCharge c;
    c.kind = 105;
    c.callTime = 42877.29805555556;
    c.durationDays = 75.0 / 86400.0;
    c.callingNumber = "101";
    c.calledNumber = "0123456";
    c.impulses = 3;
    c.charge = 1.5;
    store->AddCharge(c);
    auto charges = store->Charges();
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(charges[0].kind, 105);
    EXPECT_EQ(charges[0].callingNumber, "101");
    EXPECT_EQ(charges[0].calledNumber, "0123456");
    EXPECT_EQ(charges[0].impulses, 3);
    EXPECT_DOUBLE_EQ(charges[0].charge, 1.5);
    EXPECT_EQ(pbxhost::FormatOleDate(charges[0].callTime), "2017-05-22 07:09:12");
}

TEST_F(StoreTest, AReaderSeesWhatTheWriterCommitted) {
    std::string error;
    auto reader = Store::Open(dir.File("pbx.db"), Store::Mode::Existing, error);
    ASSERT_TRUE(reader) << error;
    store->AddEvent(1.0, "one");
    store->SetLinkState("up", "tcp:127.0.0.1:1", 42);
    auto st = reader->Status();
    EXPECT_EQ(st.state, "up");
    EXPECT_EQ(st.pid, 42);
    ASSERT_TRUE(st.lastEvent);
    EXPECT_EQ(st.lastEvent->text, "one");
}

TEST(StoreOpen, SaysWhyItCannotOpen) {
    pbxtoolstest::TempDir dir;
    std::string error;
    EXPECT_FALSE(Store::Open(dir.File("missing.db"), Store::Mode::Existing, error));
    EXPECT_NE(error.find("no database at"), std::string::npos) << error;

    EXPECT_FALSE(Store::Open(dir.File("no/such/dir/x.db"), Store::Mode::Create, error));
    EXPECT_NE(error.find("cannot create database"), std::string::npos) << error;

    std::ofstream(dir.File("text.db")) << "this is not a database, just some words that fill a page...........";
    EXPECT_FALSE(Store::Open(dir.File("text.db"), Store::Mode::Existing, error));
    EXPECT_NE(error.find("cannot use database"), std::string::npos) << error;
}

TEST(StoreDates, OleDatesAndDurationsAsTheOperatorReadsThem) {
    struct Case {
        double ole;
        const char* text;
    } cases[] = {{0.0, "1899-12-30 00:00:00"},
                 {1.0, "1899-12-31 00:00:00"},
                 {2.5, "1900-01-01 12:00:00"},
                 {42877.29805555556, "2017-05-22 07:09:12"},
                 {42429.0, "2016-02-29 00:00:00"},
                 {45657.99999, "2024-12-31 23:59:59"},
                 {45657.999999999, "2025-01-01 00:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(pbxhost::FormatOleDate(c.ole), c.text) << c.ole;
    EXPECT_EQ(pbxhost::FormatDuration(75), "0:01:15");
    EXPECT_EQ(pbxhost::FormatDuration(90061), "25:01:01");
    EXPECT_EQ(pbxhost::FormatDuration(-5), "-0:00:05");
}

}  // namespace
