// SPDX-License-Identifier: MIT
// The reference host's store on a real SQLite file: the queue's rules, the texts' bytes, the
// file's permissions and the dates it shows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/journal.h"
#include "host/store.h"
#include "pbxlink/host_interface.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::Guest;
using pbxhost::Store;
using pbxhost::StoredCharge;

// A connection of the test's own, for what no host would do to the file.
void Sql(const std::string& path, const std::string& sql) {
    // A fatal gtest assertion can only stand in a function returning void, and it leaves just this
    // helper: the calling test carries on after a failed open.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in: " << sql;
    // On success the message is still null, which sqlite3_free accepts, so both outcomes share
    // this line.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Reads the first column of the first row as text, over a read-only connection so that looking
// cannot change the file under test. A failed open, a bad statement, no row and an SQL NULL all
// come back as an empty string, so compare the result with a non-empty value.
std::string SqlValue(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // Finalizing comes before closing, because sqlite3_close refuses a connection that still
        // has statements. A statement that failed to prepare is null here, which finalize ignores.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

// Reads in binary so that comparisons are byte for byte. A missing file gives the same empty
// string as an empty one; a test that cares about the difference has to check for existence
// separately.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a charge from the fields the tests vary. The call time's status and the posting time keep
// their defaults, so tests that need them set them afterwards.
StoredCharge Call(const std::string& room, const std::string& called, double time, int seconds, double charge,
                  int impulses) {
    StoredCharge c;
    c.kind = 105;
    c.callTime = time;
    // Durations are held as fractions of a day: 75 seconds become 75 / 86400, about 0.000868.
    c.durationDays = seconds / 86400.0;
    c.callingNumber = room;
    c.calledNumber = called;
    c.impulses = impulses;
    c.charge = charge;
    return c;
}

// The tables of the first host, which knew neither application_id nor the call key.
const char* kFirstSchema = R"sql(
CREATE TABLE guests(room TEXT PRIMARY KEY, guest_no TEXT NOT NULL, first_name BLOB NOT NULL,
  last_name BLOB NOT NULL, language TEXT NOT NULL, checked_in_at TEXT NOT NULL);
CREATE TABLE requests(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, room TEXT NOT NULL,
  guest_no TEXT NOT NULL, first_name BLOB NOT NULL, last_name BLOB NOT NULL, language TEXT NOT NULL,
  queued_at TEXT NOT NULL, fetched_at TEXT, status TEXT, completed_at TEXT, completions INTEGER NOT NULL DEFAULT 0);
CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, at REAL NOT NULL, text BLOB NOT NULL);
CREATE TABLE alarms(id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, failed INTEGER NOT NULL);
CREATE TABLE charges(id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, call_time REAL NOT NULL,
  call_time_status INTEGER NOT NULL, duration_days REAL NOT NULL, calling_number BLOB NOT NULL,
  called_number BLOB NOT NULL, impulses INTEGER NOT NULL, charge REAL NOT NULL, posted_at TEXT NOT NULL);
CREATE TABLE link(id INTEGER PRIMARY KEY CHECK (id = 1), state TEXT NOT NULL, detail TEXT NOT NULL,
  since TEXT NOT NULL, pid INTEGER NOT NULL);
PRAGMA user_version=1;
)sql";

// Gives each test a fresh database in a directory of its own, opened in Create mode, so no test
// sees another's rows.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = Store::Open(dir.File("pbx.db"), Store::Mode::Create, error);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the store
        // without checking it for null.
        ASSERT_TRUE(store) << error;
    }
    // Declared before the store on purpose: members are destroyed in reverse order, so the
    // database is closed before its directory object goes.
    pbxtoolstest::TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(StoreTest, CreatesTheFileForItsOwnerOnly) {
    struct stat st {};
    ASSERT_EQ(stat(dir.File("pbx.db").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    store->AddEvent(1.0, "x");  // the WAL file appears with the first write
    ASSERT_EQ(stat(dir.File("pbx.db-wal").c_str(), &st), 0);
    // Only the group's and others' bits are checked here; the owner's are left open.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(StoreTest, QueueHandsOutOldestFirstAndCompletesEachOnce) {
    int64_t a = 0, b = 0, c = 0;
    // The name is split into adjacent literals because a hex escape takes every hex digit that
    // follows: the "e" of "evi" would otherwise become part of \xF0.
    ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime",
                              "\xD0ur\xF0"
                              "evi\xE6",
                              "HR"},
                             a),
              Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckIn({"102", "8", "Ana", "Horvat", ""}, b), Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckOut("101", c), Store::DeskResult::Queued);

    // The argument is the id to look beyond, so 0 starts at the head of the queue and passing the
    // last id seen walks on through it without completing anything.
    auto first = store->NextPending(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, a);
    EXPECT_EQ(first->code, "66");
    EXPECT_EQ(first->room, "101");
    EXPECT_EQ(store->NextPending(a)->id, b);
    auto out = store->NextPending(b);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, "67");
    // The check-out was queued last, so nothing lies beyond its id.
    EXPECT_FALSE(store->NextPending(c));

    // Requests may be completed out of order: the second one is finished here while the first is
    // still open. An id that was never queued gives false, just as a repeated completion does.
    EXPECT_TRUE(store->CompleteRequest(b));
    EXPECT_FALSE(store->CompleteRequest(b)) << "a second completion is reported";
    EXPECT_FALSE(store->CompleteRequest(9999));
    // Completed requests leave the queue; the others stay for the next run.
    EXPECT_EQ(store->NextPending(0)->id, a);
    // Three were queued and one is completed, which leaves the first check-in and the check-out.
    EXPECT_EQ(store->Status().queueLength, 2);

    auto requests = store->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The second call returned false and was still counted, so the count is 2 while the request is
    // simply completed. The list holds finished requests too, in the order they were queued.
    EXPECT_EQ(requests[1].completions, 2);
    EXPECT_TRUE(requests[1].completed);
    EXPECT_FALSE(requests[0].completed);
}

TEST_F(StoreTest, RoomsHoldOneGuestAndCheckOutKeepsTheLeavingGuest) {
    int64_t id = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime", "X", "HR"}, id), Store::DeskResult::Queued);
    Guest occupant;
    // A refused check-in reports who holds the room through the optional last argument, and the
    // guest already there stays.
    EXPECT_EQ(store->CheckIn({"101", "9", "Other", "Y", ""}, id, &occupant), Store::DeskResult::RoomOccupied);
    EXPECT_EQ(occupant.guestNumber, "7");
    EXPECT_EQ(store->CheckOut("102", id), Store::DeskResult::RoomEmpty);

    int64_t out = 0;
    ASSERT_EQ(store->CheckOut("101", out), Store::DeskResult::Queued);
    // Queuing the check-out frees the room at once, without waiting for the request to be
    // completed.
    EXPECT_FALSE(store->GuestInRoom("101"));
    // The room no longer has a guest, yet the leaving one must still be found when the request is
    // handled later, so the lookup goes by the request's id and not by the room.
    auto leaving = store->GuestForRequest(out);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->guestNumber, "7");
    EXPECT_EQ(leaving->firstName, "\x8Aime");
    EXPECT_EQ(store->CheckIn({"101", "9", "Other", "Y", ""}, id), Store::DeskResult::Queued);
}

TEST_F(StoreTest, TextsAreKeptAsTheirBytesAndNeverAsSql) {
    int64_t id = 0;
    // Pasted into a statement, the quote would end the literal and the rest would run as SQL.
    // Reading the same text back from the guests table shows that it went in as a value.
    const std::string hostile = "Robert'); DROP TABLE guests;--";
    ASSERT_EQ(store->CheckIn({"101", "7", hostile, "\x9A\x9E\xF0", ""}, id), Store::DeskResult::Queued);
    auto g = store->GuestInRoom("101");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->firstName, hostile);
    // The texts hold padding, a trailing newline and, in the second, a byte above 0x7F that is not
    // valid UTF-8; all of it has to come back unchanged.
    store->AddEvent(42877.5, std::string("Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"));
    store->AddEvent(42877.5, "Primljen je odgovor gre\x9Ake 99:Unsupported command");
    auto events = store->Events(0, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n");
    EXPECT_EQ(events[1].text, "Primljen je odgovor gre\x9Ake 99:Unsupported command");
    // The first argument skips events up to and including that id, and a second argument of 0
    // means no limit. After the first of two events, one is left.
    EXPECT_EQ(store->Events(events[0].id, 0).size(), 1u);
    EXPECT_EQ(store->Events(0, 1).front().id, events[1].id) << "a limit keeps the latest";
}

TEST_F(StoreTest, AlarmHistoryRecordsChangesOnly) {
    // Of the seven reports only those that differ from the one before leave an entry: 1, (1), 0,
    // (0, 0), 1, 0 becomes 1, 0, 1, 0.
    for (int failed : {1, 1, 0, 0, 0, 1, 0}) store->SetAlarm(failed);
    std::vector<int> history;
    for (const auto& a : store->Alarms()) history.push_back(a.failed);
    EXPECT_EQ(history, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(store->Status().alarm, 0);
}

TEST_F(StoreTest, ChargesComeBackAsPosted) {
    pbxhost::StoredCharge c;
    c.kind = 105;
    // The fraction is the time of day: 0.29805555556 of 86400 seconds is 25752 seconds, or
    // 07:09:12, the time expected at the end of this test.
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
    // A second connection opened while the fixture's own stays open, so the reader's answers come
    // through the database and not from the writer's memory.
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

TEST_F(StoreTest, ACallIsStoredOnceHoweverOftenItComes) {
    // This is the reference call; each variant further down differs from it in a way chosen to
    // show what does and does not make a call a new one.
    const StoredCharge call = Call("101", "0123456", 45413.25, 75, 1.5, 3);
    EXPECT_EQ(store->AddCharge(call), Store::ChargeResult::Stored);
    EXPECT_EQ(store->AddCharge(call), Store::ChargeResult::Repeated);
    // Any part of the call's own data makes another call; its kind and posting time do not.
    StoredCharge other = call;
    other.kind = 7;
    other.postedAt = "2000-01-01 00:00:00";
    EXPECT_EQ(store->AddCharge(other), Store::ChargeResult::Repeated);
    // Each of the six changes exactly one thing: room, called number, call time, duration by a
    // second, charge or impulses. Being stored shows that the changed field counts towards the
    // call's identity.
    for (StoredCharge next :
         {Call("102", "0123456", 45413.25, 75, 1.5, 3), Call("101", "0123457", 45413.25, 75, 1.5, 3),
          Call("101", "0123456", 45413.26, 75, 1.5, 3), Call("101", "0123456", 45413.25, 76, 1.5, 3),
          Call("101", "0123456", 45413.25, 75, 1.6, 3), Call("101", "0123456", 45413.25, 75, 1.5, 4)})
        EXPECT_EQ(store->AddCharge(next), Store::ChargeResult::Stored)
            << next.callingNumber << " " << next.calledNumber;
    int stored = 0, repeated = 0;
    std::string error;
    // Repeats are recognised against the table and within the batch itself: the reference call is
    // already stored, the first call from 103 is new and its twin repeats it, giving 1 stored and
    // 2 repeated.
    ASSERT_TRUE(store->AddCharges({call, Call("103", "1", 45413.0, 1, 0.1, 1), Call("103", "1", 45413.0, 1, 0.1, 1)},
                                  stored, repeated, error))
        << error;
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(repeated, 2);
    // One reference call, six variants and one new call from the batch make 8.
    EXPECT_EQ(store->Charges().size(), 8u);
}

TEST_F(StoreTest, AChargeTheStoreRefusesIsReportedInSqlitesWordsAndABatchStoresNothing) {
    // The trigger makes the insert fail inside SQLite, with a known message that can be looked for
    // in the error the store hands back.
    Sql(dir.File("pbx.db"),
        "CREATE TRIGGER broken BEFORE INSERT ON charges BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
    std::string error;
    EXPECT_EQ(store->AddCharge(Call("101", "1", 45413.0, 1, 0.1, 1), &error), Store::ChargeResult::Failed);
    EXPECT_NE(error.find("disk on fire"), std::string::npos) << error;
    int stored = 0, repeated = 0;
    // Cleared so that the next search cannot succeed on the text left by the single insert.
    error.clear();
    EXPECT_FALSE(store->AddCharges({Call("101", "2", 45413.0, 1, 0.1, 1)}, stored, repeated, error));
    EXPECT_NE(error.find("disk on fire"), std::string::npos) << error;
    EXPECT_EQ(stored + repeated, 0);
    Sql(dir.File("pbx.db"), "DROP TRIGGER broken;");
    EXPECT_TRUE(store->Charges().empty());
    // The very call that was refused is now stored and not reported as repeated, so the failed
    // attempt left no trace of its key.
    EXPECT_EQ(store->AddCharge(Call("101", "1", 45413.0, 1, 0.1, 1)), Store::ChargeResult::Stored);
}

// The events held before a charge ride in its transaction: one synced commit for all, the events
// first. A charge the store refuses takes its events back with it and leaves what was committed
// before alone.
TEST_F(StoreTest, EventsGoInTheChargesOneCommitAndBackWithItWhenItFails) {
    // The comparison below uses only text and time; the ids given here are zero for all three and
    // are not checked.
    const std::vector<pbxhost::StoredEvent> events = {{0, 45413.1, "Primljena je poruka", ""},
                                                      {0, 45413.2, "Primljena je naredba PostCharge", ""},
                                                      {0, 45413.3, "Razgovor 101", ""}};
    // The commits field is how far the store's commit counter must move during the one AddCharge
    // call. A repeated call adds no charge but still commits once, because its events have to be
    // kept.
    struct Case {
        const char* name;
        pbxhost::StoredCharge charge;
        bool broken;
        Store::ChargeResult result;
        int64_t commits;
    } cases[] = {{"a new call", Call("101", "1", 45413.0, 1, 0.1, 1), false, Store::ChargeResult::Stored, 1},
                 {"the same call again", Call("101", "1", 45413.0, 1, 0.1, 1), false, Store::ChargeResult::Repeated, 1},
                 {"a refused call", Call("101", "2", 45413.0, 1, 0.1, 1), true, Store::ChargeResult::Failed, 0}};
    // The cases share one store, so these running totals tell what a case added from what was
    // there before. Events go 3, 6, 6 and charges 1, 1, 1.
    size_t eventsBefore = 0, chargesBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trigger stays in place once created, so the refused case has to come last: a later
        // case would meet the trigger as well, and a second one that creates it would fail on the
        // name.
        if (c.broken)
            Sql(dir.File("pbx.db"),
                "CREATE TRIGGER broken BEFORE INSERT ON charges BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
        // Read after the trigger is in place, so that the difference covers AddCharge alone.
        const int64_t commits = store->Commits();
        std::string error;
        EXPECT_EQ(store->AddCharge(c.charge, &error, &events), c.result) << error;
        EXPECT_EQ(store->Commits() - commits, c.commits);
        const auto stored = store->Events(0, 0);
        const size_t expected = eventsBefore + (c.result == Store::ChargeResult::Failed ? 0 : events.size());
        ASSERT_EQ(stored.size(), expected);
        // Only the events this case added are compared, which also shows that they were written in
        // the order given.
        for (size_t i = eventsBefore; i < expected; ++i) {
            EXPECT_EQ(stored[i].text, events[i - eventsBefore].text);
            EXPECT_DOUBLE_EQ(stored[i].at, events[i - eventsBefore].at);
        }
        const size_t charges = store->Charges().size();
        EXPECT_EQ(charges, chargesBefore + (c.result == Store::ChargeResult::Stored ? 1 : 0));
        eventsBefore = expected;
        chargesBefore = charges;
    }
    // The connection is left with no transaction open: the next write commits on its own.
    Sql(dir.File("pbx.db"), "DROP TRIGGER broken;");
    // An open transaction left by the refused charge would swallow this write: the counter has to
    // move by one and the three events have to be added to the six already there.
    const int64_t commits = store->Commits();
    std::string error;
    EXPECT_TRUE(store->AddEvents(events, error)) << error;
    EXPECT_EQ(store->Commits() - commits, 1);
    EXPECT_EQ(store->Events(0, 0).size(), eventsBefore + events.size());
}

TEST_F(StoreTest, ChargesOfTheDaysAskedForByTheCallsDate) {
    // 2024-05-01 is OLE day 45413.
    for (double t : {45412.999988, 45413.0, 45413.5, 45413.999988, 45414.0, 45420.75})
        ASSERT_EQ(store->AddCharge(Call("101", std::to_string(t), t, 60, 1.0, 1)), Store::ChargeResult::Stored);
    // Its time value lies on 2024-05-01, but its status says there is no date. It must therefore
    // be missing from each dated range and show up only when neither end is given.
    StoredCharge undated = Call("101", "undated", 45413.5, 60, 1.0, 1);
    undated.callTimeStatus = PBX_DATETIME_NULL;
    ASSERT_EQ(store->AddCharge(undated), Store::ChargeResult::Stored);
    // Both ends are whole days and inclusive, and an empty end is open. 2024-05-01 alone takes
    // 45413.0, 45413.5 and 45413.999988, a second before midnight, but not 45414.0. The range to
    // 2024-05-08 still takes 45420.75, which is 18:00 on its last day. With both ends open all
    // seven come back, the undated call included.
    struct Range {
        const char* from;
        const char* to;
        size_t count;
    } ranges[] = {{"", "", 7},           {"2024-05-01", "2024-05-01", 3}, {"2024-05-01", "", 5},
                  {"", "2024-04-30", 1}, {"2024-05-02", "2024-05-08", 2}, {"2024-05-03", "2024-05-07", 0}};
    for (const auto& r : ranges) {
        std::vector<StoredCharge> out;
        std::string error;
        ASSERT_TRUE(store->ReadCharges({r.from, r.to}, out, error)) << error;
        EXPECT_EQ(out.size(), r.count) << r.from << ".." << r.to;
    }
}

TEST_F(StoreTest, AReaderThatCannotReadSaysWhatFailed) {
    // The fixture's connection is closed before the table is swapped beneath it.
    store.reset();
    // Dropping a table leaves the ids in the file's header as they are, so opening still succeeds
    // and the failure shows only when the charges are read.
    Sql(dir.File("pbx.db"), "DROP TABLE charges; CREATE TABLE charges(garbage);");
    std::string error;
    auto reader = Store::Open(dir.File("pbx.db"), Store::Mode::ReadOnly, error);
    ASSERT_TRUE(reader) << error;
    std::vector<StoredCharge> out;
    EXPECT_FALSE(reader->ReadCharges({}, out, error));
    EXPECT_NE(error.find("reading the call charges failed: no such column"), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
}

TEST_F(StoreTest, ReadOnlyOpeningWritesNothingAndKeepsTheJournalMode) {
    store->AddEvent(1.0, "one");
    ASSERT_EQ(store->AddCharge(Call("101", "1", 45413.0, 1, 0.1, 1)), Store::ChargeResult::Stored);
    // SQLite can leave WAL mode only when no other connection has the database open, so the writer
    // goes first.
    store.reset();
    // A database in rollback-journal mode: a writer would switch it to WAL, a reader must not.
    Sql(dir.File("pbx.db"), "PRAGMA journal_mode=DELETE;");
    const std::string before = FileBytes(dir.File("pbx.db"));
    std::string error;
    auto reader = Store::Open(dir.File("pbx.db"), Store::Mode::ReadOnly, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->Events(0, 0).size(), 1u);
    EXPECT_EQ(reader->Charges().size(), 1u);
    reader->Status();
    // Nothing is returned to check here; the unchanged bytes are the evidence that the event was
    // not written.
    reader->AddEvent(2.0, "must not land");
    EXPECT_EQ(reader->AddCharge(Call("101", "2", 45413.0, 1, 0.1, 1)), Store::ChargeResult::Failed);
    // Closed before the comparison, so that anything written on closing would be caught too.
    reader.reset();
    EXPECT_EQ(FileBytes(dir.File("pbx.db")), before);
    EXPECT_EQ(SqlValue(dir.File("pbx.db"), "PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(std::filesystem::exists(dir.File("pbx.db-wal")));
}

TEST(StoreReadOnly, AnAccountThatMayOnlyReadTheFileCanWatch) {
    pbxtoolstest::TempDir dir;
    // The permissions are taken from a subdirectory, so the temporary directory around it stays
    // writable.
    const std::string sub = dir.File("ro");
    std::filesystem::create_directory(sub);
    const std::string path = sub + "/pbx.db";
    {
        // The scope closes the writer before the permissions change. Closing the last connection
        // moves the WAL's content into the database file, so the reader finds the event without a
        // WAL.
        std::string error;
        auto store = Store::Open(path, Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        store->AddEvent(1.0, "seen");
    }
    // The file can be read but not written, and the directory allows no new files, so SQLite
    // cannot create its -wal and -shm files beside the database.
    chmod(path.c_str(), 0400);
    chmod(sub.c_str(), 0500);
    // Gives the owner write access again on each way out, a failed assertion or the skip included.
    // Declared after the temporary directory, it is destroyed first, so the subdirectory can be
    // emptied by then.
    struct Restore {
        std::string dir;
        ~Restore() { chmod(dir.c_str(), 0700); }
    } restore{sub};
    if (geteuid() == 0) GTEST_SKIP() << "running as root, for whom file permissions do not apply";
    std::string error;
    auto reader = Store::Open(path, Store::Mode::ReadOnly, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->Events(0, 0).size(), 1u);
    EXPECT_EQ(reader->Events(0, 0)[0].text, "seen");
    EXPECT_FALSE(Store::Open(path, Store::Mode::Existing, error)) << "a writer is refused";
}

TEST(StoreUpgrade, AnEarlierHostsDatabaseIsAdoptedWithEachCallOnce) {
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("old.db");
    // Rows 1, 2 and 4 are the same call and differ only in id and posting time; row 3 comes from
    // another room. Adoption has to keep rows 1 and 3 and drop two.
    Sql(path, std::string(kFirstSchema) +
                  "INSERT INTO charges VALUES(1, 105, 45413.25, 0, 0.001, CAST('101' AS BLOB), CAST('0123' AS BLOB), "
                  "3, 1.5, 'a');"
                  "INSERT INTO charges VALUES(2, 105, 45413.25, 0, 0.001, CAST('101' AS BLOB), CAST('0123' AS BLOB), "
                  "3, 1.5, 'b');"
                  "INSERT INTO charges VALUES(3, 105, 45413.25, 0, 0.001, CAST('102' AS BLOB), CAST('0123' AS BLOB), "
                  "3, 1.5, 'c');"
                  "INSERT INTO charges VALUES(4, 105, 45413.25, 0, 0.001, CAST('101' AS BLOB), CAST('0123' AS BLOB), "
                  "3, 1.5, 'd');"
                  "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, queued_at) "
                  "VALUES('66', '101', '7', 'A', 'B', 'HR', 'x');");
    std::string error;
    auto store = Store::Open(path, Store::Mode::Existing, error);
    ASSERT_TRUE(store) << error;
    auto charges = store->Charges();
    ASSERT_EQ(charges.size(), 2u);
    EXPECT_EQ(charges[0].id, 1);
    EXPECT_EQ(charges[0].postedAt, "a") << "the first posting is the one kept";
    EXPECT_EQ(charges[1].id, 3);
    // Old rows must have been given the call key too, or an adopted call that is posted again
    // would be stored a second time.
    EXPECT_EQ(store->AddCharge(charges[0]), Store::ChargeResult::Repeated);
    ASSERT_EQ(store->Events(0, 0).size(), 1u) << "the operator hears what went";
    // The event names how many rows were dropped: ids 2 and 4, hence 2.
    EXPECT_NE(store->Events(0, 0)[0].text.find("(2)"), std::string::npos) << store->Events(0, 0)[0].text;
    EXPECT_EQ(store->Requests().size(), 1u);
    // Closed first, so that the header values are read from the file by a connection that had no
    // part in the upgrade.
    store.reset();
    EXPECT_EQ(SqlValue(path, "PRAGMA application_id"), std::to_string(pbxhost::kApplicationId));
    EXPECT_EQ(SqlValue(path, "PRAGMA user_version"), std::to_string(pbxhost::kSchemaVersion));
}

TEST(StoreOpen, ADatabaseOfAnotherApplicationIsRefused) {
    // Covers each refusal with the mode that leads to it. The same foreign table is tried in all
    // three modes, since even Create must not add its tables to someone else's file, while an
    // empty file is accepted by Create and refused by Existing. The id 305419896 is 0x12345678 in
    // decimal, the form the message shows.
    struct Case {
        const char* name;
        std::string sql;  // run on a fresh file before the host opens it
        Store::Mode mode;
        const char* message;  // empty: opens
    } cases[] = {
        {"OursWithAnotherId", std::string(kFirstSchema) + "PRAGMA application_id=305419896;", Store::Mode::Existing,
         "another application (application_id 0x12345678)"},
        {"OtherTablesWithoutId", "CREATE TABLE invoices(id INTEGER);", Store::Mode::Existing, "not a pbxlink database"},
        {"OtherTablesForRun", "CREATE TABLE invoices(id INTEGER);", Store::Mode::Create, "not a pbxlink database"},
        {"OtherTablesReadOnly", "CREATE TABLE invoices(id INTEGER);", Store::Mode::ReadOnly, "not a pbxlink database"},
        {"EmptyFileForACommand", "", Store::Mode::Existing, "holds no tables"},
        {"EmptyFileForRun", "", Store::Mode::Create, ""},
        {"EarlierHostReadOnly", kFirstSchema, Store::Mode::ReadOnly, "start 'run' once"},
    };
    for (const auto& c : cases) {
        pbxtoolstest::TempDir dir;
        const std::string path = dir.File("x.db");
        // An empty script stands for a file of zero bytes, which exists but has no SQLite header.
        if (c.sql.empty())
            std::ofstream(path).close();
        else
            Sql(path, c.sql);
        const std::string before = FileBytes(path);
        std::string error;
        auto store = Store::Open(path, c.mode, error);
        // A file that opens is left out of the byte comparison, which holds for refused files
        // only.
        if (*c.message == '\0') {
            EXPECT_TRUE(store) << c.name << ": " << error;
            continue;
        }
        EXPECT_FALSE(store) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(FileBytes(path), before) << c.name << ": a refused file is left as it was";
    }
}

TEST(StoreOpen, SaysWhyItCannotOpen) {
    pbxtoolstest::TempDir dir;
    std::string error;
    // Only Create may bring a database into being; the other two modes have to fail without
    // leaving a new file at a mistyped path.
    EXPECT_FALSE(Store::Open(dir.File("missing.db"), Store::Mode::Existing, error));
    EXPECT_NE(error.find("no database at"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));
    EXPECT_FALSE(Store::Open(dir.File("missing.db"), Store::Mode::ReadOnly, error));
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));

    // A plain file in the place of the parent directory makes creation fail whatever the
    // permissions, so this case holds for root as well.
    std::ofstream(dir.File("plain")) << "a file where a directory should be";
    EXPECT_FALSE(Store::Open(dir.File("plain/x.db"), Store::Mode::Create, error));
    EXPECT_NE(error.find("cannot create database"), std::string::npos) << error;

    // SQLite does not read the header when it opens a file, so the wrong content surfaces only at
    // the first use of the database, which is why the message differs from the one for a failed
    // creation.
    std::ofstream(dir.File("text.db")) << "this is not a database, just some words that fill a page...........";
    EXPECT_FALSE(Store::Open(dir.File("text.db"), Store::Mode::Existing, error));
    EXPECT_NE(error.find("cannot use database"), std::string::npos) << error;
}

TEST(StoreOpen, RunMakesTheMissingDirectoriesForItsOwnerOnly) {
    pbxtoolstest::TempDir dir;
    std::string error;
    auto store = Store::Open(dir.File("state/pbxlink/hotel.db"), Store::Mode::Create, error);
    ASSERT_TRUE(store) << error;
    // Both levels are checked, because the outer directory has to be as private as the one holding
    // the database.
    for (const char* d : {"state", "state/pbxlink"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.File(d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
}

TEST(StoreDates, OleDatesAndDurationsAsTheOperatorReadsThem) {
    // Day 0 is 1899-12-30 and the fraction is the time of day, so 2.5 is noon two days later.
    // Seconds are rounded to the nearest: 45657.99999 is 86399.1 seconds into the day and stays
    // 23:59:59, while 45657.999999999 rounds up and has to carry through the day, month and year.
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
    // Hours run on past a day: 90061 seconds are 25 hours, 1 minute and 1 second.
    EXPECT_EQ(pbxhost::FormatDuration(90061), "25:01:01");
    // The sign stands once in front of the whole and the parts are those of the absolute value.
    EXPECT_EQ(pbxhost::FormatDuration(-5), "-0:00:05");
}

}  // namespace

// ---- the charge journal: where charges go that the store does not take ----

namespace journal {

using pbxhost::AppendToJournal;
using pbxhost::ImportJournal;
using pbxhost::JournalImport;
using pbxhost::JournalPath;

// Builds on the store's fixture, so the journal and the store it is imported into belong to the
// same database path.
class JournalTest : public StoreTest {
protected:
    std::string Db() const { return dir.File("pbx.db"); }
    void Append(const StoredCharge& c) {
        std::string error;
        ASSERT_TRUE(AppendToJournal(JournalPath(Db()), c, error)) << error;
    }
    // Returns the counts even when the import is expected to fail, so that a test can check what a
    // refused import reports. The check is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    JournalImport Import(bool expectOk = true) {
        JournalImport r;
        std::string error;
        EXPECT_EQ(ImportJournal(*store, JournalPath(Db()), r, error), expectOk) << error;
        return r;
    }
};

TEST(JournalLine, KeepsEveryByteAndEveryBitOfTheCall) {
    // The numbers carry what a text format could spoil: bytes above 0x7F, a quote, a backslash and
    // a control character. The called number is split so that its digits are not read as part of
    // the hex escape.
    StoredCharge c = Call("\x8A\xE8\"\\\x01 101",
                          "0\x9E"
                          "123",
                          45413.29805555556, 0, 0.1, -3);
    // Replaces the zero duration passed above with seven seconds as a fraction of a day, a value
    // with no short decimal form.
    c.durationDays = 1.0 / 86400.0 * 7;
    c.callTimeStatus = 1;
    // The smallest int, written as a subtraction because 2147483648 does not fit an int before the
    // minus is applied.
    c.kind = -2147483647 - 1;
    c.postedAt = "2024-05-01 10:00:00";
    auto back = pbxhost::ParseJournalLine(pbxhost::JournalLine(c));
    ASSERT_TRUE(back) << pbxhost::JournalLine(c);
    EXPECT_EQ(back->callingNumber, c.callingNumber);
    EXPECT_EQ(back->calledNumber, c.calledNumber);
    // Compared exactly and not with a tolerance: call time, duration and charge are part of what
    // identifies a call, so one lost bit would make an imported charge look like a new call.
    EXPECT_EQ(back->callTime, c.callTime);
    EXPECT_EQ(back->durationDays, c.durationDays);
    EXPECT_EQ(back->charge, c.charge);
    EXPECT_EQ(back->impulses, c.impulses);
    EXPECT_EQ(back->kind, c.kind);
    EXPECT_EQ(back->callTimeStatus, c.callTimeStatus);
    EXPECT_EQ(back->postedAt, c.postedAt);
    EXPECT_EQ(pbxhost::JournalLine(c).find('\n'), std::string::npos) << "one line per charge";
}

TEST(JournalLine, RefusesWhatIsNotACharge) {
    const std::string good = pbxhost::JournalLine(Call("101", "1", 45413.0, 1, 0.1, 1));
    // Besides empty and incomplete objects, the list has a good line without its last character
    // and one with something after its end. The last entry escapes the character 0x100, one more
    // than a byte can hold, so it cannot stand for a byte of a number.
    for (std::string bad :
         {std::string(""), std::string("{}"), good.substr(0, good.size() - 1), std::string("{\"kind\":1}"), good + "x",
          // a comma as the decimal separator: a locale got into the numbers
          std::string("{\"kind\":105,\"call_time\":45413,5,\"call_time_status\":0,\"duration_days\":0,"
                      "\"calling_number\":\"1\",\"called_number\":\"2\",\"impulses\":1,\"charge\":1}"),
          std::string("{\"kind\":105,\"call_time\":1,\"call_time_status\":0,\"duration_days\":0,"
                      "\"calling_number\":\"\\u0100\",\"called_number\":\"2\",\"impulses\":1,\"charge\":1}")})
        EXPECT_FALSE(pbxhost::ParseJournalLine(bad)) << bad;
}

TEST_F(JournalTest, ImportStoresEachCallOnceAndEmptiesTheJournal) {
    // The first call is already in the store when it reaches the journal and the second is
    // journalled twice. Three lines are read: a repeat, a new call and a repeat of that, so 1 is
    // stored and 2 are repeated.
    const StoredCharge a = Call("101", "1", 45413.0, 10, 0.5, 1), b = Call("102", "2", 45413.5, 20, 1.5, 2);
    ASSERT_EQ(store->AddCharge(a), Store::ChargeResult::Stored);
    Append(a);
    Append(b);
    Append(b);
    struct stat st {};
    ASSERT_EQ(stat(JournalPath(Db()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the journal holds guests' calls";

    JournalImport r = Import();
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.read, 3);
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(r.repeated, 2);
    EXPECT_EQ(FileBytes(JournalPath(Db())), "");
    // An emptied journal counts as not found, so a caller can tell that there was nothing to
    // import.
    EXPECT_FALSE(Import().found) << "nothing is imported twice";
    EXPECT_EQ(store->Charges().size(), 2u);
}

TEST_F(JournalTest, AnImportCutShortAfterItsCommitStoresNothingTwice) {
    Append(Call("101", "1", 45413.0, 10, 0.5, 1));
    Append(Call("102", "2", 45413.5, 20, 1.5, 2));
    // Kept before the import empties the file, to be written back afterwards as a crash would have
    // left it.
    const std::string journal = FileBytes(JournalPath(Db()));
    EXPECT_EQ(Import().stored, 2);
    // The crash came between the commit and the emptying: the journal is still all there.
    std::ofstream(JournalPath(Db()), std::ios::binary) << journal;
    // Importing the same lines again is harmless because the store recognises each call by its
    // data; the journal keeps no record of what was already imported. This is what allows the
    // commit to come before the emptying.
    JournalImport again = Import();
    EXPECT_EQ(again.stored, 0);
    EXPECT_EQ(again.repeated, 2);
    EXPECT_EQ(store->Charges().size(), 2u);
}

TEST_F(JournalTest, AnImportTheStoreRefusesLeavesTheJournalWhole) {
    Append(Call("101", "1", 45413.0, 10, 0.5, 1));
    Append(Call("102", "2", 45413.5, 20, 1.5, 2));
    const std::string journal = FileBytes(JournalPath(Db()));
    // The trigger refuses only the second call, so the first has already been inserted when the
    // import fails. The cast is needed because the number is stored as a blob, which does not
    // equal a text in SQLite.
    Sql(Db(),
        "CREATE TRIGGER broken BEFORE INSERT ON charges WHEN CAST(NEW.calling_number AS TEXT) = '102' "
        "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    JournalImport r = Import(false);
    EXPECT_EQ(r.stored, 0);
    // The journal is the only place that holds these charges once the transaction is rolled back,
    // so it must not lose a byte.
    EXPECT_EQ(FileBytes(JournalPath(Db())), journal);
    EXPECT_TRUE(store->Charges().empty()) << "one transaction: the first charge went back too";
}

TEST_F(JournalTest, AnUnfinishedLastLineIsLeftOutAndAnUnreadableLineIsSetAside) {
    Append(Call("101", "1", 45413.0, 10, 0.5, 1));
    {
        // Opened for appending, with no newline written, so the file ends in the middle of a line
        // as it would after a crash.
        std::ofstream out(JournalPath(Db()), std::ios::binary | std::ios::app);
        out << "{\"kind\":105,\"call_ti";  // the crash came while this line was written
    }
    // The next append closes off the unfinished line, so that its own line stands alone.
    Append(Call("102", "2", 45413.5, 20, 1.5, 2));
    // The journal now has three complete lines, the middle one being the broken piece. The two
    // charges around it are stored and the piece is counted as unreadable, not as torn.
    JournalImport r = Import();
    EXPECT_EQ(r.stored, 2);
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_EQ(FileBytes(JournalPath(Db())), "") << "the unreadable line does not hold up later imports";
    EXPECT_EQ(FileBytes(pbxhost::UnreadableJournalPath(pbxhost::JournalPath(Db()))), "{\"kind\":105,\"call_ti\n")
        << "kept for the operator to look at";

    std::ofstream(JournalPath(Db()), std::ios::binary)
        << pbxhost::JournalLine(Call("103", "3", 45413.5, 20, 1.5, 2)) << "\n{\"kind\":1";
    // This time the broken piece is last and has no newline after it, so it counts as torn: the
    // charge before it is stored, and the journal is emptied all the same.
    JournalImport torn = Import();
    EXPECT_EQ(torn.stored, 1);
    EXPECT_EQ(torn.torn, 1);
    EXPECT_EQ(FileBytes(JournalPath(Db())), "");
}

}  // namespace journal
