// The reference host's callbacks, called through the HostInterface record the way the driver
// calls them, on a real store and a scripted line.
#include <gtest/gtest.h>

#include <cstring>

#include "host/runtime.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::HostRuntime;
using pbxhost::Store;

class NullLine : public pbxhost::Line {
public:
    bool Open(std::string&) override { return true; }
    void Close() override {}
    int Read(unsigned char*, int, int, std::string&) override { return 0; }
    bool WriteAll(const char*, size_t, std::string&) override { return true; }
    std::string Describe() const override { return "null"; }
};

class StepClock : public pbxhost::Clock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override { now += ms; }
    int64_t now = 5000;
};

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
    clock.now += HostRuntime::kEmptyQueueRecheckMs;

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

TEST_F(RuntimeTest, AnEmptyQueueIsLookedAtAgainOnlyAfterAPause) {
    EXPECT_NE(Fetch().answer, 0);
    int64_t id = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "A", "B", ""}, id), Store::DeskResult::Queued);
    clock.now += HostRuntime::kEmptyQueueRecheckMs - 1;
    EXPECT_NE(Fetch().answer, 0) << "the driver's every pass must not cost a query";
    clock.now += 1;
    Fetched f = Fetch();
    EXPECT_EQ(f.answer, 0);
    EXPECT_EQ(f.record.LookupKey, id);
    Release(f.record);
}

TEST_F(RuntimeTest, LookupGuestFillsTheRecordForTheRequestAndTakesTheRoom) {
    int64_t in = 0, out = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime", "\xD0ur\xF0""evi\xE6", "HR"}, in), Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckOut("101", out), Store::DeskResult::Queued);

    // The room is free by now, yet the check-out still names the guest who left.
    GuestRecord guest{};
    guest.LookupKey = static_cast<int32_t>(out);
    PbxString room{};
    PbxStringAssign(&room, "101");
    EXPECT_EQ(record->LookupGuest(record->InstanceName, room, &guest), 0);  // owns and releases `room`
    EXPECT_STREQ(PbxStringText(&guest.GuestNumber), "7");
    EXPECT_STREQ(PbxStringText(&guest.FirstName), "\x8Aime");
    EXPECT_STREQ(PbxStringText(&guest.LastName), "\xD0ur\xF0""evi\xE6");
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
    EXPECT_EQ(echoed, (std::vector<std::string>{"2017-05-22 07:09:12  Primljen je odgovor greške 1:Refused",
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

TEST_F(RuntimeTest, StopAndTraceSettingsReachTheDriversRecord) {
    EXPECT_EQ(record->StopRequested(record->InstanceName), 0);
    runtime->RequestStop();
    EXPECT_NE(record->StopRequested(record->InstanceName), 0);
    runtime->SetTrace("desk-2", -4);
    EXPECT_STREQ(record->TraceTag, "desk-2");
    EXPECT_EQ(record->TraceNumber, -4);
}

}  // namespace
