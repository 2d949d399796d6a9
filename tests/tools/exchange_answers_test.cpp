// SPDX-License-Identifier: MIT
// The exchange's answers to the driver's requests: the ones it holds back, on times the test
// chooses, belong to their connection; the answers the host recorded as not taken, read from a
// real database of the reference host; and the replay's requests queued into one.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "exchange/answer_schedule.h"
#include "exchange/host_outcomes.h"
#include "exchange/host_queue.h"
#include "host/store.h"
#include "tools_temp_dir.h"

namespace {

using namespace pbxsim;

// Exercises how held answers are scheduled, how answers the exchange wrote are matched with what
// the host recorded, and how requests are queued for a replay. The schedule gets plain millisecond
// values instead of a clock, so each boundary can be hit exactly. The matching is checked first on
// hand-made rows, then on a database written through Store and read back by ReadHostRequests.
// HostQueue is tested the other way round: it writes into the same file and Store reads the
// result. Files made directly with SQLite cover the refusals and their messages.
HeldAnswer Held(int64_t dueMs, uint64_t connection, int64_t sequence) {
    HeldAnswer a;
    a.dueMs = dueMs;
    a.connection = connection;
    a.command = "CheckIn";
    a.sequence = sequence;
    a.text = "ack " + std::to_string(sequence);
    return a;
}

// Reduced to sequence numbers, one comparison checks both which answers came and in what order.
std::vector<int64_t> Sequences(const std::vector<HeldAnswer>& answers) {
    std::vector<int64_t> out;
    for (const auto& a : answers) out.push_back(a.sequence);
    return out;
}

TEST(AnswerSchedule, AnAnswerComesOnItsConnectionAtItsTimeInTheOrderDue) {
    AnswerSchedule s;
    // Held against the order of their due times: 4 is due at 3000 and goes in first, 5 is due at
    // 2000 and goes in second. A schedule that kept insertion order would give 4, 5.
    s.Hold(Held(3000, 1, 4));
    s.Hold(Held(2000, 1, 5));
    std::vector<HeldAnswer> dropped;
    // One millisecond before the earliest due time, so nothing may come out yet.
    EXPECT_TRUE(s.Due(1999, 1, dropped).empty());
    // The due time itself counts as due: at 3000 the answer for 3000 comes out along with the
    // overdue one, earliest first.
    EXPECT_EQ(Sequences(s.Due(3000, 1, dropped)), (std::vector<int64_t>{5, 4}));
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(s.Empty());
}

TEST(AnswerSchedule, AClosedConnectionsAnswersAreDroppedAndNeverReachTheNextOne) {
    AnswerSchedule s;
    s.Hold(Held(2000, 1, 7));
    s.Hold(Held(1500, 1, 6));
    s.Hold(Held(2500, 2, 0));  // the next connection's own
    // Closing takes out both answers of connection 1 though neither was asked for as due, and
    // returns them by due time: 6 (1500) before 7 (2000).
    EXPECT_EQ(Sequences(s.Closed(1)), (std::vector<int64_t>{6, 7}));
    std::vector<HeldAnswer> dropped;
    // By 10000 all three due times have passed, yet only connection 2's answer comes. The dropped
    // list stays empty because Closed has already reported the other two, so none is reported
    // twice.
    EXPECT_EQ(Sequences(s.Due(10000, 2, dropped)), (std::vector<int64_t>{0}));
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(s.Empty());
}

TEST(AnswerSchedule, AnAnswerDueWhenItsConnectionIsNotTheOpenOneIsDropped) {
    AnswerSchedule s;
    s.Hold(Held(1000, 1, 3));
    s.Hold(Held(9000, 2, 1));
    std::vector<HeldAnswer> dropped;
    // The answer for connection 1 is due while connection 2 is open, so it leaves through the
    // dropped list and not through the result. The one due at 9000 stays held.
    EXPECT_TRUE(s.Due(1000, 2, dropped).empty()) << "connection 1 is gone";
    EXPECT_EQ(Sequences(dropped), (std::vector<int64_t>{3}));
    // Emptied so that the next check sees just what the second call dropped.
    dropped.clear();
    // A connection of 0 means none is open, so even an answer whose own connection was the last
    // one open is dropped when it falls due.
    EXPECT_TRUE(s.Due(9000, 0, dropped).empty()) << "no connection is open";
    EXPECT_EQ(Sequences(dropped), (std::vector<int64_t>{1}));
    EXPECT_TRUE(s.Empty());
}

// ---- answers the driver did not take ----

HostRequest Request(int64_t id, const char* code, const char* room, const char* outcome, bool completed = true) {
    // HostRequest takes completed before outcome; the parameters have it last so that it can
    // default to true. Only the row for a request still being served passes false.
    return {id, code, room, completed, outcome};
}

// One row: the answers the exchange wrote, the requests as the host recorded them, and what the
// comparison must find. The rows are kept small enough to be worked out by hand.
struct LostCase {
    const char* name;
    std::vector<Confirmation> written;
    std::vector<HostRequest> requests;
    int lost;
    const char* problem;  // a part of the first problem; empty: none
};

class LostConfirmationTest : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostConfirmationTest, CountsTheAnswersTheHostRecordedAsUnanswered) {
    const LostCase& c = GetParam();
    LostConfirmations found = FindLostConfirmations(c.written, c.requests);
    EXPECT_EQ(found.count, c.lost);
    if (std::string(c.problem).empty()) {
        // The message is evaluated only if the check fails, which is when the list has an element,
        // so front() is not called on an empty list.
        EXPECT_TRUE(found.problems.empty()) << found.problems.front();
    } else {
        // Must be an ASSERT: the next line calls front(), which is undefined on an empty list.
        ASSERT_FALSE(found.problems.empty());
        EXPECT_NE(found.problems.front().find(c.problem), std::string::npos) << found.problems.front();
    }
}

// Answers and requests are matched by room and kind; the rows pair codes 66 and 76 with CheckIn
// and 67 with CheckOut. The loss is the answers written less those recorded as accepted or
// refused, and no more than the requests recorded without an answer. Two answers with one taken
// lose 1; one answer with one taken loses 0, although a second request went unanswered. The row
// names become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LostConfirmationTest,
    ::testing::Values(
        LostCase{"taken", {{"CheckIn", "101", 0}}, {Request(1, "66", "101", "accepted")}, 0, ""},
        LostCase{"refusal_taken", {{"CheckOut", "101", 0}}, {Request(1, "67", "101", "refused")}, 0, ""},
        LostCase{"answered_but_recorded_unanswered",
                 {{"CheckIn", "103", 4}},
                 {Request(3, "66", "103", "no answer")},
                 1,
                 "CheckIn for room 103: the exchange answered 1 (Sequence 4), the host recorded 0 accepted or "
                 "refused and NO ANSWER for request 3"},
        LostCase{"the_front_desks_other_code",
                 {{"CheckIn", "103", 4}},
                 {Request(3, "76", "103", "no answer")},
                 1,
                 "room 103"},
        // The exchange never answered: the host is right, and nothing was lost on the exchange's side.
        LostCase{"never_answered", {}, {Request(3, "66", "103", "no answer")}, 0, ""},
        LostCase{"answered_another_room", {{"CheckIn", "104", 4}}, {Request(3, "66", "103", "no answer")}, 0, ""},
        LostCase{"a_check_out_is_no_check_in", {{"CheckOut", "103", 4}}, {Request(3, "66", "103", "no answer")}, 0, ""},
        // A request sent twice (the host stopped in the first wait): one answer each, one of them taken.
        LostCase{"sent_again_and_taken",
                 {{"CheckIn", "103", 1}, {"CheckIn", "103", 0}},
                 {Request(3, "66", "103", "accepted"), Request(4, "66", "103", "no answer")},
                 1,
                 "answered 2 (Sequence 1, 0), the host recorded 1 accepted or refused and NO ANSWER for request 4"},
        LostCase{"one_answer_two_requests_one_taken",
                 {{"CheckIn", "103", 1}},
                 {Request(3, "66", "103", "accepted"), Request(4, "66", "103", "no answer")},
                 0,
                 ""},
        LostCase{"still_being_served", {{"CheckIn", "103", 4}}, {Request(3, "66", "103", "", false)}, 0, ""},
        LostCase{"two_rooms",
                 {{"CheckIn", "101", 0}, {"CheckIn", "102", 1}, {"CheckOut", "101", 2}},
                 {Request(1, "66", "101", "no answer"), Request(2, "66", "102", "no answer"),
                  Request(3, "67", "101", "accepted")},
                 2,
                 "CheckIn for room 101"}),
    [](const auto& info) { return std::string(info.param.name); });

class HostDatabaseTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use store_ without
    // checking it.
    void SetUp() override {
        std::string error;
        store_ = pbxhost::Store::Open(path_, pbxhost::Store::Mode::Create, error);
        ASSERT_TRUE(store_) << error;
    }
    // Queues a check-in through the front desk's own path and returns the request's id. Every room
    // gets guest number 7, which the replay test relies on later. EXPECT is used because ASSERT
    // works only in functions returning void.
    int64_t CheckIn(const std::string& room) {
        int64_t id = 0;
        EXPECT_EQ(store_->CheckIn({room, "7", "\x8Aime", "Kos", "HR"}, id), pbxhost::Store::DeskResult::Queued);
        return id;
    }

    // The order of these members matters: path_ is initialised from dir_, and store_, declared
    // last, is destroyed before the directory that holds its file.
    pbxtoolstest::TempDir dir_;
    std::string path_ = dir_.File("hotel.db");
    std::unique_ptr<pbxhost::Store> store_;
};

TEST_F(HostDatabaseTest, ReadsTheOutcomesTheHostRecorded) {
    // The declarators are evaluated from left to right, so the requests are queued in room order,
    // and the indexes used below depend on that.
    const int64_t served = CheckIn("101"), unanswered = CheckIn("102"), queued = CheckIn("103");
    store_->SetRequestOutcome(served, pbxhost::RequestOutcome::Accepted, "");
    store_->CompleteRequest(served);
    store_->SetRequestOutcome(unanswered, pbxhost::RequestOutcome::NoAnswer, "");
    store_->CompleteRequest(unanswered);

    std::string error;
    // Reads the file while store_ still has it open, as with a host that is running.
    auto requests = ReadHostRequests(path_, error);
    ASSERT_TRUE(requests) << error;
    ASSERT_EQ(requests->size(), 3u);
    EXPECT_EQ((*requests)[0].id, served);
    EXPECT_EQ((*requests)[0].code, "66");
    EXPECT_EQ((*requests)[0].room, "101");
    EXPECT_TRUE((*requests)[0].completed);
    EXPECT_EQ((*requests)[0].outcome, "accepted");
    EXPECT_EQ((*requests)[1].outcome, "no answer");
    EXPECT_EQ((*requests)[2].id, queued);
    EXPECT_FALSE((*requests)[2].completed);
    EXPECT_EQ((*requests)[2].outcome, "");

    // Room 101's answer was accepted and room 102's was recorded as no answer, so one of the two
    // is lost. Room 103 is still queued and adds nothing.
    LostConfirmations lost = FindLostConfirmations({{"CheckIn", "101", 0}, {"CheckIn", "102", 1}}, *requests);
    EXPECT_EQ(lost.count, 1);
}

TEST_F(HostDatabaseTest, SaysWhyAFileIsNoHostsDatabase) {
    std::string error;
    EXPECT_FALSE(ReadHostRequests(dir_.File("missing.db"), error));
    EXPECT_NE(error.find("cannot read the host's database"), std::string::npos) << error;

    sqlite3* db = nullptr;
    const std::string foreign = dir_.File("foreign.db");
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    // A table named requests does not make the file a host's: no application_id is set here. The
    // older database in the next test sets it and gets a different error.
    sqlite3_exec(db, "CREATE TABLE requests(id);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(ReadHostRequests(foreign, error));
    EXPECT_NE(error.find("is not a pbxlink host's database"), std::string::npos) << error;
}

// An earlier host's database (its first schema) is the host's, but in a layout this one does not read.
TEST_F(HostDatabaseTest, SaysWhenTheHostRecordsNoOutcomes) {
    sqlite3* db = nullptr;
    const std::string older = dir_.File("older.db");
    ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
    // Carries the host's application_id but no schema version, which the error is expected to
    // report as schema 0.
    sqlite3_exec(db,
                 ("PRAGMA application_id=" + std::to_string(pbxhost::kApplicationId) +
                  "; CREATE TABLE requests(id INTEGER PRIMARY KEY, code, room, guest_no, first_name, "
                  "last_name, language, queued_at, fetched_at, status, completed_at, completions);")
                     .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::string error;
    EXPECT_FALSE(ReadHostRequests(older, error));
    EXPECT_EQ(error.rfind("cannot read the host's database " + older + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("schema 0, not " + std::to_string(pbxhost::kSchemaVersion)), std::string::npos)
        << "the layout found is named: " << error;
}

// The replay queues a recorded request with its guest, as the front desk would, but leaves the
// rooms alone: the recorded day's occupancy is not known, and the room may be taken now.
TEST_F(HostDatabaseTest, TheReplayQueuesARequestWithItsGuestAndLeavesTheRoomsAlone) {
    // Puts guest 7 into room 101, so that the replayed request for the same room with guest 42 has
    // an occupant it could wrongly displace.
    CheckIn("101");
    std::string error;
    auto queue = HostQueue::Open(path_, error);
    ASSERT_TRUE(queue) << error;
    // The last name is split into two literals because a hex escape takes in every hex digit that
    // follows: \x8E directly before "eli" would swallow the e. \x8Aime needs no split, as i is not
    // a hex digit.
    ASSERT_TRUE(queue->Queue({"67", "101", "42", "\x8Aime",
                              "\x8E"
                              "eli\xE6",
                              "HR"},
                             error))
        << error;
    ASSERT_TRUE(queue->Queue({"66", "205", "43", "Ana", "Kos", "EN"}, error)) << error;

    // Read back through the host's own Store. Index 0 is the check-in made above, 1 and 2 are the
    // replayed requests in the order queued.
    const auto requests = store_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].code, "67");
    EXPECT_EQ(requests[1].room, "101");
    EXPECT_EQ(requests[1].guestNumber, "42");
    EXPECT_EQ(requests[1].firstName, "\x8Aime");
    EXPECT_EQ(requests[1].lastName,
              "\x8E"
              "eli\xE6")
        << "the names go in as the host's Windows-1250 bytes";
    EXPECT_FALSE(requests[1].queuedAt.empty());
    EXPECT_EQ(requests[2].code, "66");
    // The guest can be found through the request although room 205 stays empty: queuing stores the
    // guest's data without a stay.
    auto guest = store_->GuestForRequest(requests[2].id);
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->language, "EN");
    EXPECT_FALSE(store_->GuestInRoom("205")) << "no guest moved into the room";
    auto stays = store_->GuestInRoom("101");
    ASSERT_TRUE(stays) << "the guest of the room stays";
    EXPECT_EQ(stays->guestNumber, "7");
}

TEST_F(HostDatabaseTest, TheReplaySaysWhyAFileTakesNoRequests) {
    sqlite3* db = nullptr;
    const std::string foreign = dir_.File("foreign.db");
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE requests(id);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const std::string missing = dir_.File("missing.db");
    // Whole messages are compared, since each also tells the user what to do next.
    const struct {
        std::string path, error;
    } cases[] = {
        {foreign, foreign + " is not a pbxlink host's database (start pbxlink-host run on it first)"},
        {missing, "cannot open the host's database " + missing +
                      ": unable to open database file (start pbxlink-host run on it first: only run creates it)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(HostQueue::Open(c.path, error));
        EXPECT_EQ(error, c.error);
    }
    // A plain sqlite3_open would create the missing file, so a failed Open must also leave nothing
    // on disk.
    EXPECT_FALSE(std::filesystem::exists(missing)) << "only the host's run creates its database";
}

}  // namespace
