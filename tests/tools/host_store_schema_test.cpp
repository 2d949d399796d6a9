// SPDX-License-Identifier: MIT
// The store's schema 3 on real SQLite files: a database of schema 2, written as the host of that
// schema wrote it, is migrated with every row and every byte kept, never half (a migration that
// fails or is killed leaves schema 2 as it was), and the exact values (money, seconds, ISO times
// with their offset) are what sqlite3 shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/store.h"
#include "host/store_values.h"
#include "pbxlink/host_interface.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::Store;

// The zone the hotel's machine is set to, with its autumn hour that comes twice.
class CroatianTime {
public:
    // TZ belongs to the whole process, so the old value is kept here and put back by the
    // destructor. Times get their UTC offset from this zone, so the object must exist before a
    // store is opened or migrated.
    CroatianTime() {
        // Copied at once: the setenv below may invalidate the pointer that getenv returned.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", "Europe/Zagreb", 1);
        // The C library need not notice a changed TZ by itself (localtime_r may skip the check),
        // so it is told, both here and when the old value returns.
        tzset();
    }
    ~CroatianTime() {
        // Unset and empty are kept apart, because an empty TZ means UTC while an unset one means
        // the machine's own zone.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// A connection of the tests' own beside the store's, which shows what the file holds without the
// store's conversions and can write what the store would not.
class Db {
public:
    explicit Db(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Db() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << sql;
        // SQLite allocates the message, so its own function frees it; on success the pointer is
        // null, which sqlite3_free accepts.
        sqlite3_free(message);
    }
    // The rows of a query, each its columns joined by '|' (NULL as "NULL").
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_) << sql;
        // If the statement could not be prepared, s is still null: the failure is reported above,
        // and the result is no rows instead of a crash.
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                if (i) row += "|";
                // SQLite turns numbers into text here and gives null for an SQL NULL. A REAL is
                // printed with 15 significant digits, so 0.30000000000000004 reads "0.3". A blob
                // comes as its raw bytes, which is why the tests ask typeof as well when the type
                // matters.
                const unsigned char* text = sqlite3_column_text(s, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(s);
        return rows;
    }
    // The first row alone, with its columns joined as in Rows. "(no row)" keeps an empty result
    // apart from a row that holds an empty text.
    std::string Value(const std::string& sql) {
        auto rows = Rows(sql);
        return rows.empty() ? "(no row)" : rows[0];
    }
    // The handle stays Db's own; callers bind and step with it but must not close it.
    sqlite3* Handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Schema 2 as the host of that schema made it: its tables, its call key and requests' outcomes.
const char* kSchema2 = R"sql(
CREATE TABLE guests(room TEXT PRIMARY KEY, guest_no TEXT NOT NULL, first_name BLOB NOT NULL,
  last_name BLOB NOT NULL, language TEXT NOT NULL, checked_in_at TEXT NOT NULL);
CREATE TABLE requests(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, room TEXT NOT NULL,
  guest_no TEXT NOT NULL, first_name BLOB NOT NULL, last_name BLOB NOT NULL, language TEXT NOT NULL,
  queued_at TEXT NOT NULL, fetched_at TEXT, status TEXT, completed_at TEXT, completions INTEGER NOT NULL DEFAULT 0);
CREATE INDEX requests_pending ON requests(id) WHERE completed_at IS NULL;
CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, at REAL NOT NULL, text BLOB NOT NULL);
CREATE TABLE alarms(id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, failed INTEGER NOT NULL);
CREATE TABLE charges(id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, call_time REAL NOT NULL,
  call_time_status INTEGER NOT NULL, duration_days REAL NOT NULL, calling_number BLOB NOT NULL,
  called_number BLOB NOT NULL, impulses INTEGER NOT NULL, charge REAL NOT NULL, posted_at TEXT NOT NULL);
CREATE TABLE link(id INTEGER PRIMARY KEY CHECK (id = 1), state TEXT NOT NULL, detail TEXT NOT NULL,
  since TEXT NOT NULL, pid INTEGER NOT NULL);
CREATE UNIQUE INDEX charges_call ON charges(calling_number, called_number, call_time, duration_days, charge, impulses);
ALTER TABLE requests ADD COLUMN outcome TEXT;
ALTER TABLE requests ADD COLUMN outcome_detail BLOB;
PRAGMA user_version=2;
PRAGMA journal_mode=WAL;
)sql";

// The bytes the driver hands over are Windows-1250. A hex escape swallows every hex digit after
// it, so the literals below are split wherever a letter from a to f follows one.
const std::string kSime = "\x8Aime";  // Šime
const std::string kDjurdjevic =
    "\xD0ur\xF0"
    "evi\xE6";  // Đurđević
const std::string kCacic =
    "\xC8"
    "a\xE8i\xE6";  // Čačić
const std::string kEventText =
    "Odba\xE8"
    "en je paket: \x81\x98 \xD0";                                       // with two undefined bytes
// An OLE date: whole days since 1899-12-30, with the time of day as a fraction, here 25752 of
// 86400 seconds.
const double kCallTime = 42877.0 + (7 * 3600 + 9 * 60 + 12) / 86400.0;  // 2017-05-22 07:09:12

// Worked out in the test itself, so that expected times do not lean on the store's conversions. It
// uses no time zone.
double Ole(int y, int mo, int d, int h, int mi, int s) {
    const auto days = [](int64_t year, int month, int day) {
        // The year is counted from March, so January and February belong to the year before and a
        // leap day falls at the very end.
        year -= month <= 2;
        // An era is 400 years, always 146097 days. The correction makes the division round down
        // for years before 0.
        const int64_t era = (year >= 0 ? year : year - 399) / 400;
        const int64_t yoe = year - era * 400;
        // The day within the March-based year. For 22 May the month counts as 2, so (153*2+2)/5
        // gives 61, and 61+22-1 is 82.
        const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        // 719468 days lie between 0000-03-01 and 1970-01-01, so the result counts from 1970.
        // 2017-05-22 gives 5*146097 + 17*365 + 4 + 82 - 719468 = 17308; 1899-12-30 is day -25569,
        // and the difference is 42877, as in kCallTime.
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    return static_cast<double>(days(y, mo, d) - days(1899, 12, 30)) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// The host of schema 2 bound its values so: texts as Windows-1250 blobs, dates and money as doubles.
void InsertCharge2(sqlite3* db, int64_t id, double time, int status, int seconds, const std::string& room,
                   const std::string& called, double charge, const char* posted) {
    sqlite3_stmt* s = nullptr;
    // The kind is fixed at 105 and the impulses at 3; the rest is bound. Failing here returns from
    // this helper only, so its caller goes on with the next row, but the test is marked as failed.
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO charges VALUES(?1, 105, ?2, ?3, ?4, ?5, ?6, 3, ?7, ?8)", -1, &s, nullptr),
        SQLITE_OK);
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_double(s, 2, time);
    sqlite3_bind_int(s, 3, status);
    // Dividing by 86400.0 keeps the fraction: 75 seconds become about 0.000868 of a day, which the
    // migration has to turn back into exactly 75.
    sqlite3_bind_double(s, 4, seconds / 86400.0);
    // Bound as a blob and not as text, for the migration tells by the bytes what to convert.
    // SQLITE_TRANSIENT makes SQLite take its own copy.
    sqlite3_bind_blob(s, 5, room.data(), static_cast<int>(room.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 6, called.data(), static_cast<int>(called.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 7, charge);
    sqlite3_bind_text(s, 8, posted, -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(s);
}

void InsertBlobRow(sqlite3* db, const std::string& sql, const std::vector<std::string>& blobs) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // SQL parameters count from 1, so blobs[0] is bound to ?1. The values that are not blobs stand
    // in the statement itself.
    for (size_t i = 0; i < blobs.size(); ++i)
        sqlite3_bind_blob(s, static_cast<int>(i + 1), blobs[i].data(), static_cast<int>(blobs[i].size()),
                          SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(s);
}

// A hotel's database of schema 2: Croatian guests, requests done and pending, events, alarms across
// the autumn's repeated hour, and charges whose doubles are no decimal fraction.
void MakeSchema2Database(const std::string& path) {
    Db db(path);
    // The application id marks the file as the host's, and the script ends by setting user_version
    // to 2. Together they make the next Store::Open migrate it instead of refusing it or starting
    // anew.
    db.Exec("PRAGMA application_id=" + std::to_string(pbxhost::kApplicationId) + ";" + kSchema2);
    InsertBlobRow(db.Handle(), "INSERT INTO guests VALUES('101', '7', ?1, ?2, 'HR', '2026-12-20 09:00:00')",
                  {kSime, kDjurdjevic});
    InsertBlobRow(db.Handle(), "INSERT INTO guests VALUES('102', '8', ?1, ?2, 'HR', '2026-12-20 09:05:00')",
                  {"Ana", kCacic});
    InsertBlobRow(db.Handle(),
                  "INSERT INTO requests(id, code, room, guest_no, first_name, last_name, language, queued_at, "
                  "fetched_at, status, completed_at, completions, outcome) VALUES(1, '66', '101', '7', ?1, ?2, 'HR', "
                  "'2026-12-20 09:00:00', '2026-12-20 09:00:01', '0000', '2026-12-20 09:00:02', 1, 'accepted')",
                  {kSime, kDjurdjevic});
    // A refused request, whose detail holds 0x9A, Windows-1250 for š: the column added last to
    // schema 2 needs converting as the names do.
    InsertBlobRow(db.Handle(),
                  "INSERT INTO requests(id, code, room, guest_no, first_name, last_name, language, queued_at, "
                  "fetched_at, status, completed_at, completions, outcome, outcome_detail) VALUES(2, '66', '102', "
                  "'8', ?1, ?2, 'HR', '2026-12-20 09:05:00', '2026-12-20 09:05:01', '0001', '2026-12-20 09:05:02', "
                  "1, 'refused', ?3)",
                  {"Ana", kCacic, "5:Soba je zauzeta \x9A"});
    // Never fetched and never completed, so its time columns are NULL and have to stay NULL; this
    // is the request that must still be pending afterwards.
    InsertBlobRow(db.Handle(),
                  "INSERT INTO requests(id, code, room, guest_no, first_name, last_name, language, queued_at) "
                  "VALUES(3, '67', '101', '7', ?1, ?2, 'HR', '2026-12-20 11:00:00')",
                  {kSime, kDjurdjevic});
    // std::to_string writes six decimals, which is up to 0.043 seconds off. The next event, at
    // 10:00:01, is stored as .416678 of a day, or 36000.98 seconds: cut off it would read
    // 10:00:00, so the migration has to round to the nearest second.
    InsertBlobRow(db.Handle(),
                  "INSERT INTO events(id, at, text) VALUES(1, " + std::to_string(Ole(2026, 12, 20, 10, 0, 0)) + ", ?1)",
                  {kEventText});
    InsertBlobRow(db.Handle(),
                  "INSERT INTO events(id, at, text) VALUES(2, " + std::to_string(Ole(2026, 12, 20, 10, 0, 1)) + ", ?1)",
                  {"Primljen je ACK"});
    // Both October times fall in the hour that comes twice, and their text does not say which pass
    // they mean. Only the order of the ids tells: 02:10 after 02:40 must be the second pass.
    db.Exec(
        "INSERT INTO alarms(id, at, failed) VALUES(1, '2026-10-25 02:40:00', 1), (2, '2026-10-25 02:10:00', 0), "
        "(3, '2026-12-20 10:00:05', 1);"
        "INSERT INTO link VALUES(1, 'up', 'tcp:127.0.0.1:4001', '2026-12-20 08:59:59', 4242);");
    // 0.1 + 0.2 is 0.30000000000000004 as a double, and 1.005 on the next line is a little below
    // its decimal value. Both must come out as whole ten-thousandths, 3000 and 10050.
    InsertCharge2(db.Handle(), 1, kCallTime, 0, 75, "101", "0123456", 0.1 + 0.2, "2026-12-20 10:01:00");
    InsertCharge2(db.Handle(), 2, kCallTime, 0, 75, "101", "0123457", 1.005, "2026-12-20 10:01:01");
    // The call time is marked invalid, so its 0.0 is no date. The migrated row must show NULL, not
    // 1899-12-30.
    InsertCharge2(db.Handle(), 3, 0.0, PBX_DATETIME_INVALID, 30, "102", "0987", 1.5, "2026-12-20 10:01:02");
    // Adding 1 to an OLE date moves it a whole day, so this call and the next are on 23 and 24 May
    // at the same time of day.
    InsertCharge2(db.Handle(), 4, kCallTime + 1, 0, 3600, "102", "00385 1 234", 12345.6789, "2026-12-20 10:01:03");
    // A call of no duration with a negative charge: the sign must survive, and zero seconds must
    // stay a value and not become NULL.
    InsertCharge2(db.Handle(), 5, kCallTime + 2, 0, 0, "101", "0123456", -0.25, "2026-12-20 10:01:04");
    // Charges 6 to 10 were taken out by the migration to schema 2: ids are never given again.
    db.Exec("UPDATE sqlite_sequence SET seq = 10 WHERE name = 'charges'");
}

// What schema 2 held, as the migrated store must show it.
void ExpectMigrated(const std::string& path) {
    // This call does the migrating as well as the checking, and near its end it adds a charge of
    // its own. It can therefore run only once on a file, and whoever compares the copy must expect
    // the five charges from before.
    std::string error;
    auto store = Store::Open(path, Store::Mode::Existing, error);
    ASSERT_TRUE(store) << error;
    // Opened while the store still holds the file; in WAL mode a second connection can read beside
    // the first.
    Db db(path);
    // The version alone would not show that the rows were converted, so the queries below look at
    // each table in turn.
    EXPECT_EQ(db.Value("PRAGMA user_version"), std::to_string(pbxhost::kSchemaVersion));
    // typeof shows that the names became text and not merely look like it. The desk's times get
    // +01:00, the winter offset.
    EXPECT_EQ(db.Rows("SELECT room, guest_no, first_name, last_name, typeof(first_name), checked_in_at FROM guests "
                      "ORDER BY room"),
              (std::vector<std::string>{"101|7|Šime|Đurđević|text|2026-12-20T09:00:00+01:00",
                                        "102|8|Ana|Čačić|text|2026-12-20T09:05:00+01:00"}));
    EXPECT_EQ(db.Rows("SELECT id, code, first_name, last_name, queued_at, fetched_at, completed_at, outcome, "
                      "outcome_detail FROM requests ORDER BY id"),
              (std::vector<std::string>{
                  "1|66|Šime|Đurđević|2026-12-20T09:00:00+01:00|2026-12-20T09:00:01+01:00|2026-12-20T09:00:02+01:00|"
                  "accepted|NULL",
                  "2|66|Ana|Čačić|2026-12-20T09:05:00+01:00|2026-12-20T09:05:01+01:00|2026-12-20T09:05:02+01:00|"
                  "refused|5:Soba je zauzeta š",
                  "3|67|Šime|Đurđević|2026-12-20T11:00:00+01:00|NULL|NULL|NULL|NULL"}));
    EXPECT_EQ(db.Rows("SELECT id, at, typeof(text) FROM events ORDER BY id"),
              (std::vector<std::string>{"1|2026-12-20T10:00:00+01:00|text", "2|2026-12-20T10:00:01+01:00|text"}));
    // The hour the clocks go back comes twice: a later row whose clock reads earlier is in its second pass.
    EXPECT_EQ(db.Rows("SELECT id, at, failed FROM alarms ORDER BY id"),
              (std::vector<std::string>{"1|2026-10-25T02:40:00+02:00|1", "2|2026-10-25T02:10:00+01:00|0",
                                        "3|2026-12-20T10:00:05+01:00|1"}));
    EXPECT_EQ(db.Value("SELECT state || '|' || detail || '|' || since || '|' || pid FROM link"),
              "up|tcp:127.0.0.1:4001|2026-12-20T08:59:59+01:00|4242");
    // The exchange's call times get no offset, since the exchange sends none, while posted_at is
    // the host's own clock and carries one. Charge 3 has NULL for its invalid time and keeps the
    // status 1 that says why.
    EXPECT_EQ(db.Rows("SELECT id, call_time, call_time_status, duration_seconds, calling_number, called_number, "
                      "impulses, charge_x10000, typeof(charge_x10000), posted_at FROM charges ORDER BY id"),
              (std::vector<std::string>{
                  "1|2017-05-22T07:09:12|0|75|101|0123456|3|3000|integer|2026-12-20T10:01:00+01:00",
                  "2|2017-05-22T07:09:12|0|75|101|0123457|3|10050|integer|2026-12-20T10:01:01+01:00",
                  "3|NULL|1|30|102|0987|3|15000|integer|2026-12-20T10:01:02+01:00",
                  "4|2017-05-23T07:09:12|0|3600|102|00385 1 234|3|123456789|integer|2026-12-20T10:01:03+01:00",
                  "5|2017-05-24T07:09:12|0|0|101|0123456|3|-2500|integer|2026-12-20T10:01:04+01:00"}));
    // 3000 + 10050 + 15000 + 123456789 - 2500: integers add up without the drift that doubles
    // would bring.
    EXPECT_EQ(db.Value("SELECT SUM(charge_x10000) FROM charges"), "123482339");
    // The names ending in _new are the tables a migration builds beside the old ones; none may
    // remain. The underscore is escaped because LIKE would otherwise take it for any one
    // character.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\'"), "0");
    EXPECT_EQ(db.Value("PRAGMA integrity_check"), "ok");

    // The driver's side gets the very bytes it had.
    auto guest = store->GuestForRequest(3);
    ASSERT_TRUE(guest);
    // Text in the file, but Windows-1250 again at the store's interface, so the driver sees no
    // difference between the schemas.
    EXPECT_EQ(guest->firstName, kSime);
    EXPECT_EQ(guest->lastName, kDjurdjevic);
    EXPECT_EQ(store->GuestInRoom("102")->lastName, kCacic);
    // Includes the two bytes that Windows-1250 leaves undefined; a conversion that dropped or
    // replaced them would fail here.
    EXPECT_EQ(store->Events(0, 0).at(0).text, kEventText);
    const auto requests = store->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].outcomeDetail, "5:Soba je zauzeta \x9A");
    EXPECT_EQ(store->NextPending(0)->id, 3) << "the pending check-out is still queued";
    // The call key holds on the exact values: the exchange's 0.3 is the call stored as 0.1 + 0.2.
    pbxhost::StoredCharge again;
    // The same call as charge 1 except for the double that carries the amount. 0.3 and 0.1 + 0.2
    // differ as doubles, but both become 3000, and 75/86400.0 of a day becomes 75 seconds, so the
    // key finds it.
    again.kind = 105;
    again.callTime = kCallTime;
    again.durationDays = 75 / 86400.0;
    again.callingNumber = "101";
    again.calledNumber = "0123456";
    again.impulses = 3;
    again.charge = 0.3;
    EXPECT_EQ(store->AddCharge(again), Store::ChargeResult::Repeated);
    // One changed field of the key is enough to make it another call.
    again.calledNumber = "0999";
    ASSERT_EQ(store->AddCharge(again), Store::ChargeResult::Stored);
    // The table was rebuilt, and a new one would number from its highest row, giving 6. The
    // sequence of 10 has to be carried over, or an id once given would name a second call.
    EXPECT_GT(store->Charges().back().id, 10) << "ids go on after the highest ever given";
}

TEST(StoreMigration, ASchema2DatabaseKeepsEveryRowAndEveryByte) {
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    MakeSchema2Database(path);
    // The mode is set rather than left to the umask, so that the copy's mode checked below has
    // something definite to match.
    chmod(path.c_str(), 0600);
    ExpectMigrated(path);

    // The file as it was before, for an earlier pbxlink-host, owner-only like the database.
    const std::string backup = pbxhost::MigrationBackupPath(path, 2);
    // The copy's name is fixed by the path and the old schema's number, because the operator has
    // to find it by hand.
    EXPECT_EQ(backup, path + ".schema2.bak");
    struct stat st {};
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Db before(backup);
    EXPECT_EQ(before.Value("PRAGMA user_version"), "2");
    // Still blobs: the copy was taken before any row was converted.
    EXPECT_EQ(before.Value("SELECT typeof(first_name) || ' ' || COUNT(*) FROM guests"), "blob 2");
    EXPECT_EQ(before.Value("SELECT COUNT(*) FROM charges"), "5");
    EXPECT_EQ(before.Value("SELECT charge FROM charges WHERE id = 1"), "0.3") << "as REAL (0.30000000000000004)";
}

// A file the schema-2 pbxlink-host itself wrote, on a machine set to Croatian time, with the real
// driver against the simulator: three check-ins and a check-out queued (one accepted, three
// pending), five charges as the exchange sent them ("0.30000000000000004", "1.005",
// "12345,6789", "1.5", "0.1"), the driver's events and the alarm's history.
TEST(StoreMigration, AFileTheSchema2HostWroteIsMigrated) {
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    // The test works on a copy, because opening the store rewrites the file in place and the test
    // data must stay at schema 2.
    std::filesystem::copy_file(std::string(PBXLINK_TEST_DATA) + "/host/schema2-hotel.db", path);
    chmod(path.c_str(), 0600);
    std::string error;
    auto store = Store::Open(path, Store::Mode::Existing, error);
    ASSERT_TRUE(store) << error;
    Db db(path);
    EXPECT_EQ(db.Value("PRAGMA user_version"), std::to_string(pbxhost::kSchemaVersion));
    // The last call was made at 02:30 in the autumn's repeated hour. As the exchange's time it
    // stays without an offset; nothing in it says which pass it was.
    EXPECT_EQ(db.Rows("SELECT call_time, duration_seconds, calling_number, called_number, impulses, charge_x10000 "
                      "FROM charges ORDER BY id"),
              (std::vector<std::string>{
                  "2017-05-22T07:09:12|75|101|0123456|3|3000", "2017-05-22T07:19:12|75|101|0123457|3|10050",
                  "2017-05-23T08:00:00|3600|102|00385123|7|123456789", "2017-05-23T09:00:00|30|102|0987|1|15000",
                  "2026-10-25T02:30:00|45|103|0911|1|1000"}));
    EXPECT_EQ(db.Value("SELECT SUM(charge_x10000) FROM charges"), "123485839");
    // The column for completed_at IS NULL reads 0 for the finished request and 1 for the three
    // pending ones.
    EXPECT_EQ(db.Rows("SELECT id, code, first_name || ' ' || last_name, queued_at, completed_at IS NULL, outcome "
                      "FROM requests ORDER BY id"),
              (std::vector<std::string>{"1|66|Šime Đurđević|2026-12-26T03:42:13+01:00|0|accepted",
                                        "2|66|Ana Čačić|2026-12-26T03:42:13+01:00|1|NULL",
                                        "3|67|Ana Čačić|2026-12-26T03:42:13+01:00|1|NULL",
                                        "4|66|Željko Ćosić|2026-12-26T03:42:26+01:00|1|NULL"}));
    EXPECT_EQ(db.Rows("SELECT at, failed FROM alarms ORDER BY id"),
              (std::vector<std::string>{"2026-12-26T03:42:12+01:00|1", "2026-12-26T03:42:14+01:00|0",
                                        "2026-12-26T03:42:14+01:00|1"}));
    // The smallest and the largest type name are both "text", which shows that all 21 rows are.
    EXPECT_EQ(db.Value("SELECT COUNT(*) || ' ' || MIN(typeof(text)) || ' ' || MAX(typeof(text)) FROM events"),
              "21 text text");
    // The underscore stands for one digit, so every event has to lie between 03:42:10 and 03:42:19
    // with the winter offset; the count is of those that do not.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM events WHERE at NOT LIKE '2026-12-26T03:42:1_+01:00'"), "0");
    // 0x8E is Ž in Windows-1250. The literal is split because the e after it would be read as part
    // of the escape.
    EXPECT_EQ(store->GuestInRoom("103")->firstName,
              "\x8E"
              "eljko");
    EXPECT_EQ(store->GuestForRequest(1)->lastName, kDjurdjevic);
    // Request 1 was accepted, so the queue begins with the second.
    EXPECT_EQ(store->NextPending(0)->id, 2);
    // The copy must not be touched by the conversion: it still has each of the five charges.
    EXPECT_EQ(Db(pbxhost::MigrationBackupPath(path, 2)).Value("SELECT COUNT(*) FROM charges"), "5");
}

// In the autumn's repeated hour each column of the requests goes by its own order: a request queued
// after another may be completed before it, and a completion whose clock reads earlier than the one
// before it is in the hour's second pass.
TEST(StoreMigration, EachTimeColumnOfTheRequestsTellsTheRepeatedHourApartByItself) {
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    // The requests made here are from December and have lower ids than the October rows added
    // next. An earlier row that is later than both passes must not push a time into the second
    // pass.
    MakeSchema2Database(path);
    // By queueing, 02:10 then 02:20 rises; by completion, 02:50 then 02:05 falls. Were the columns
    // read as one sequence, the queueing at 02:20 would follow a completion at 02:50 and wrongly
    // be put in the second pass.
    Db(path).Exec(
        "INSERT INTO requests(id, code, room, guest_no, first_name, last_name, language, queued_at, completed_at, "
        "completions) VALUES(4, '66', '104', '1', 'A', 'B', '', '2026-10-25 02:10:00', '2026-10-25 02:50:00', 1), "
        "(5, '66', '105', '2', 'C', 'D', '', '2026-10-25 02:20:00', '2026-10-25 02:05:00', 1)");
    std::string error;
    ASSERT_TRUE(Store::Open(path, Store::Mode::Existing, error)) << error;
    // Only request 5's completion gets +01:00: 02:05 in the second pass is 01:05 UTC, fifteen
    // minutes after request 4's completion at 00:50 UTC.
    EXPECT_EQ(Db(path).Rows("SELECT queued_at, completed_at FROM requests WHERE id >= 4 ORDER BY id"),
              (std::vector<std::string>{"2026-10-25T02:10:00+02:00|2026-10-25T02:50:00+02:00",
                                        "2026-10-25T02:20:00+02:00|2026-10-25T02:05:00+01:00"}));
}

// Two postings schema 2 told apart only past the fourth decimal place are one call in the exact key:
// the first is kept, the operator is told, and the copy before the migration holds both.
TEST(StoreMigration, ChargesThatDifferOnlyPastTheFourthPlaceAreOneCall) {
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    MakeSchema2Database(path);
    {
        Db db(path);
        // 0.30001 is 3000.1 ten-thousandths and rounds to 3000, the amount of charge 1. The old
        // key compared doubles, so schema 2 takes the row without complaint.
        InsertCharge2(db.Handle(), 6, kCallTime, 0, 75, "101", "0123456", 0.30001, "2026-12-20 10:02:00");
    }
    std::string error;
    auto store = Store::Open(path, Store::Mode::Existing, error);
    ASSERT_TRUE(store) << error;
    Db db(path);
    // The inner ORDER BY fixes the order in which group_concat sees the ids; they show that charge
    // 6 is the one that went.
    EXPECT_EQ(db.Value("SELECT group_concat(id) FROM (SELECT id FROM charges ORDER BY id)"), "1,2,3,4,5");
    // The posting time tells the two apart where their amounts no longer do: it is the first
    // one's.
    EXPECT_EQ(db.Value("SELECT posted_at FROM charges WHERE id = 1"), "2026-12-20T10:01:00+01:00");
    // The newest event is the migration's own, with the number of charges taken out in brackets.
    EXPECT_EQ(db.Value("SELECT text FROM events ORDER BY id DESC LIMIT 1"),
              "Iz baze su uklonjeni ponovljeni razgovori (1); svaki razgovor ostaje jednom");
    EXPECT_EQ(Db(pbxhost::MigrationBackupPath(path, 2)).Value("SELECT COUNT(*) FROM charges"), "6");
}

// Bring a schema-2 database to a migration that fails after it rebuilt some tables: nothing of it
// stays, and the next open does all of it.
TEST(StoreMigration, AMigrationThatFailsHalfWayLeavesSchema2AsItWasAndIsDoneAtTheNextOpen) {
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    MakeSchema2Database(path);
    // A table in the way of the charges' rebuild, which comes after guests, requests, events and alarms.
    Db(path).Exec("CREATE TABLE charges_new(x)");
    {
        std::string error;
        EXPECT_FALSE(Store::Open(path, Store::Mode::Existing, error));
        // The reason has to name the table in the way, so that this failure is not mistaken for
        // some other one that also leaves schema 2 behind.
        EXPECT_NE(error.find("charges_new"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(pbxhost::MigrationBackupPath(path, 2)))
            << "the file is as the copy was: the copy gives its room back";
    }
    {
        Db db(path);
        // The version is checked with the rows: a version raised without its tables, or tables
        // converted under the old number, would both mislead the next open.
        EXPECT_EQ(db.Value("PRAGMA user_version"), "2");
        // Guests and events are rebuilt before the charges, so these rows had already been
        // converted when the migration failed. That they read as before shows that all the steps
        // share one transaction.
        EXPECT_EQ(db.Value("SELECT typeof(first_name) FROM guests LIMIT 1"), "blob") << "guests are as they were";
        EXPECT_EQ(db.Value("SELECT typeof(at) FROM events LIMIT 1"), "real");
        EXPECT_EQ(db.Value("SELECT at FROM alarms WHERE id = 1"), "2026-10-25 02:40:00");
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\'"), "1")
            << "only the table put in the way";
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM charges"), "5");
        // With the obstacle gone, nothing else needs mending before the next open.
        db.Exec("DROP TABLE charges_new");
    }
    ExpectMigrated(path);
}

// A host killed while it migrates (a power cut, kill -9) leaves schema 2 whole; the next open migrates.
TEST(StoreMigration, AMigrationKilledMidWayIsNeverHalfDone) {
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    MakeSchema2Database(path);
    // Enough events that the migration writes megabytes to the WAL before it commits.
    constexpr int kEvents = 300000;
    {
        Db db(path);
        // The ids run from 3 to 300002, following the two events already there, so the total is
        // kEvents + 2. The texts are cast to blobs as schema 2 had them. Truncating the WAL at the
        // end matters for the kill: whatever size it reaches later comes from the migration alone.
        db.Exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kEvents + 2) +
                ") INSERT INTO events(id, at, text) SELECT i, 46000.5, CAST('Primljena je poruka PostCharge ' || i "
                "AS BLOB) FROM n; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    }
    // The block above has closed its connection, for an SQLite connection must not be carried
    // across a fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto store = Store::Open(path, Store::Mode::Existing, error);
        // _exit ends the child without running the parent's exit handlers or flushing output it
        // inherited, which would otherwise appear twice.
        _exit(store ? 0 : 1);
    }
    // Killed once the migration's uncommitted pages fill the WAL.
    bool killed = false;
    // A limit on the polling: 200000 rounds of at least 200 microseconds are 40 seconds or more,
    // after which the test fails instead of hanging.
    for (int i = 0; i < 200000 && !killed; ++i) {
        // Until the child opens the database there may be no WAL file. The error code turns that
        // into another round of waiting instead of an exception.
        std::error_code ec;
        const auto wal = std::filesystem::file_size(path + "-wal", ec);
        if (!ec && wal > 4u * 1024 * 1024) {
            kill(child, SIGKILL);
            killed = true;
        }
        int status = 0;
        // A child that ended by itself is collected here and ends the loop with killed still
        // false, which the assertion below reports.
        if (!killed && waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(killed) << "the migration ended before it could be killed";
    int status = 0;
    // Waits until the child is really gone, and with it its locks on the database, before the file
    // is looked at.
    waitpid(child, &status, 0);
    // A child that had already exited when the signal came would have finished its migration, and
    // the checks below would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    {
        // Opening the file makes SQLite recover the WAL, which leaves out the pages that no commit
        // follows. The tables are then those of schema 2.
        Db db(path);
        EXPECT_EQ(db.Value("PRAGMA user_version"), "2");
        // typeof(text) stands beside an aggregate and so comes from one row of SQLite's choosing;
        // it is a sample, while the count covers them all.
        EXPECT_EQ(db.Value("SELECT COUNT(*) || ' ' || typeof(text) FROM events"),
                  std::to_string(kEvents + 2) + " blob");
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\'"), "0");
        EXPECT_EQ(db.Value("PRAGMA integrity_check"), "ok");
    }
    std::string error;
    ASSERT_TRUE(Store::Open(path, Store::Mode::Existing, error)) << error;
    Db db(path);
    EXPECT_EQ(db.Value("PRAGMA user_version"), std::to_string(pbxhost::kSchemaVersion));
    EXPECT_EQ(db.Value("SELECT COUNT(*) || ' ' || typeof(text) FROM events"), std::to_string(kEvents + 2) + " text");
    // The last event inserted: the migration reached the end of the table and kept the text.
    EXPECT_EQ(db.Value("SELECT text FROM events WHERE id = 300002"), "Primljena je poruka PostCharge 300002");
}

// What an older pbxlink-host does on a migrated file is what this one does on a file of a newer
// schema: it refuses it, in every mode, and leaves it alone.
TEST(StoreMigration, ADatabaseOfANewerSchemaIsRefusedAndLeftAlone) {
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("hotel.db");
    {
        std::string error;
        // The store made here is a temporary and closes at once, so no other connection is open
        // when the version is changed.
        ASSERT_TRUE(Store::Open(path, Store::Mode::Create, error)) << error;
    }
    // Only the number changes. The tables are still those this host knows, so the refusal must
    // come from the version alone.
    Db(path).Exec("PRAGMA user_version=" + std::to_string(pbxhost::kSchemaVersion + 1));
    for (auto mode : {Store::Mode::Create, Store::Mode::Existing, Store::Mode::ReadOnly}) {
        std::string error;
        EXPECT_FALSE(Store::Open(path, mode, error));
        EXPECT_NE(error.find("made by a newer pbxlink-host (schema " + std::to_string(pbxhost::kSchemaVersion + 1)),
                  std::string::npos)
            << error;
    }
    std::string error;
    bool notOurs = false;
    // OpenServed tells a foreign file from one of the host's own that it cannot read. notOurs
    // stays false here, and the reason is given in the error.
    EXPECT_FALSE(Store::OpenServed(path, true, error, notOurs));
    EXPECT_FALSE(notOurs);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_EQ(Db(path).Value("PRAGMA user_version"), std::to_string(pbxhost::kSchemaVersion + 1));
    // A refused file is not migrated, so no copy of it may appear beside it either.
    EXPECT_FALSE(std::filesystem::exists(pbxhost::MigrationBackupPath(path, pbxhost::kSchemaVersion + 1)));
}

// A new, empty store of the current schema in Croatian time; the tests write through the store and
// look at the file through Sql().
class StoreSchema : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = Store::Open(dir.File("hotel.db"), Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
    }
    // Each call opens a connection of its own. Db cannot be copied, but returning a temporary
    // builds it directly in the caller's place.
    Db Sql() { return Db(dir.File("hotel.db")); }
    // The first member, so the zone is set before SetUp opens the store and restored only after
    // the store is closed.
    CroatianTime zone;
    pbxtoolstest::TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(StoreSchema, ANewDatabaseHasSchema3AtOnceAndNoCopy) {
    EXPECT_EQ(Sql().Value("PRAGMA user_version"), std::to_string(pbxhost::kSchemaVersion));
    // The six are guests, requests, events, alarms, charges and link. A STRICT table refuses a
    // value of the wrong type, where an ordinary one would store it as it came.
    EXPECT_EQ(Sql().Value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND sql LIKE '%STRICT'"), "6");
    // An empty file has version 0, but making the first tables is no migration, so there is
    // nothing to copy.
    EXPECT_FALSE(std::filesystem::exists(pbxhost::MigrationBackupPath(dir.File("hotel.db"), 0)));
}

// Every byte the driver can hand over (a damaged frame's text, an exchange's number) comes back as it
// went in, and is valid UTF-8 for sqlite3 meanwhile.
TEST_F(StoreSchema, EveryByteOfADriversTextComesBackAndIsStoredAsUtf8) {
    std::string all;
    // Zero is left out. The counter is an int because an unsigned char could never reach 256 and
    // the loop would not end.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    store->AddEvent(46000.5, all);
    ASSERT_EQ(store->Events(0, 0).size(), 1u);
    EXPECT_EQ(store->Events(0, 0)[0].text, all);
    Db db = Sql();
    EXPECT_EQ(db.Value("SELECT typeof(text) FROM events"), "text");
    // Read with its byte count and not through Rows, so that the test sees the stored UTF-8 bytes
    // exactly. The text is asked for before its length, since asking for it may convert the value
    // and change the length.
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT text FROM events", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const std::string stored(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                             static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    EXPECT_NE(stored.find("€"), std::string::npos);  // 0x80
    EXPECT_NE(stored.find("ž"), std::string::npos);  // 0x9E
    // C2 81 is the UTF-8 form of U+0081. Giving an undefined byte the character of the same number
    // is what lets it be turned back without loss.
    EXPECT_NE(stored.find("\xC2\x81"), std::string::npos) << "an undefined byte as its C1 control character";
    // Valid UTF-8 throughout: SQLite's own length counts characters, one per byte that went in.
    EXPECT_EQ(db.Value("SELECT length(text) FROM events"), "255");
}

TEST_F(StoreSchema, TheHostsTimesCarryTheirOffsetAndTheExchangesDoNot) {
    // The calls from here to SetLinkState put one row in each of the six tables, so every column
    // that holds the host's own clock has a value to check.
    store->AddEvent(pbxhost::NowOleDate(), "x");
    ASSERT_TRUE(store->SetAlarm(1));
    pbxhost::StoredCharge c;
    c.callTime = kCallTime;
    c.durationDays = 75 / 86400.0;
    c.charge = 1.5;
    ASSERT_EQ(store->AddCharge(c), Store::ChargeResult::Stored);
    int64_t id = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", kSime, kDjurdjevic, "HR"}, id), Store::DeskResult::Queued);
    store->SetLinkState("up", "tcp:127.0.0.1:1", 1);
    Db db = Sql();
    // Taken after the writes, so the stored times lie slightly before it; the five seconds allowed
    // below cover a slow machine and the rounding to whole seconds.
    const std::time_t now = std::time(nullptr);
    for (const char* query :
         {"SELECT at FROM events", "SELECT at FROM alarms", "SELECT posted_at FROM charges",
          "SELECT queued_at FROM requests", "SELECT checked_in_at FROM guests", "SELECT since FROM link"}) {
        const std::string at = db.Value(query);
        // Turning the text back into an instant tests the offset as well: a wrong one would be an
        // hour or more away from now.
        const auto instant = pbxhost::InstantOf(at);
        ASSERT_TRUE(instant) << query << ": " << at;
        EXPECT_LE(std::labs(static_cast<long>(*instant - now)), 5L) << query << ": " << at;
    }
    // The call time stands as the exchange gave it, with no offset, even though the zone is known
    // to the host.
    EXPECT_EQ(db.Value("SELECT call_time || ' ' || duration_seconds || ' ' || charge_x10000 FROM charges"),
              "2017-05-22T07:09:12 75 15000");
}

// A journal line of an earlier host names its posting time without an offset: it gets the one it had.
TEST_F(StoreSchema, APostingTimeWithoutOffsetGetsTheOneItHad) {
    pbxhost::StoredCharge c;
    c.charge = 1.5;
    // In July the zone is two hours ahead of UTC, so +02:00 has to be added. The offset must be
    // that of the date named, not the one in force when the test runs.
    c.postedAt = "2026-07-01 10:01:00";
    ASSERT_EQ(store->AddCharge(c), Store::ChargeResult::Stored);
    EXPECT_EQ(store->Charges().at(0).postedAt, "2026-07-01T10:01:00+02:00");
}

// A charge no integer of ten-thousandths holds is refused, never rounded to something else.
TEST_F(StoreSchema, AChargeWithNoExactFormIsRefusedWithTheReason) {
    pbxhost::StoredCharge c;
    // Times 10000 this is far beyond a 64-bit integer, so there is no amount to store.
    c.charge = 1e300;
    std::string error;
    EXPECT_EQ(store->AddCharge(c, &error), Store::ChargeResult::Failed);
    EXPECT_NE(error.find("cannot be stored exactly"), std::string::npos) << error;
    // Refusing means that no row is left behind, not even one with a limit value in place of the
    // charge.
    EXPECT_TRUE(store->Charges().empty());
}

// ---- the exact values ----

TEST(StoreValues, ChargesAreRoundedToFourPlacesAndPrintedFromTheInteger) {
    // The amount is the charge times 10000, rounded to the nearest integer with halves away from
    // zero: 0.00005 gives 1, -0.00005 gives -1 and 0.00004 gives 0. 1e14 becomes 1e18, which a
    // 64-bit integer holds; -1e15 would be -1e19, which it does not. The text has at least two
    // decimals and at most four, so 1.5 prints as 1.50 and 1.005 stays 1.005.
    const struct {
        double charge;
        std::optional<int64_t> amount;
        const char* text;
    } cases[] = {
        {0.1 + 0.2, 3000, "0.30"}, {1.005, 10050, "1.005"},
        {1.5, 15000, "1.50"},      {0.0, 0, "0.00"},
        {-0.25, -2500, "-0.25"},   {12345.6789, 123456789, "12345.6789"},
        {0.00005, 1, "0.0001"},    {0.00004, 0, "0.00"},
        {-0.00005, -1, "-0.0001"}, {1e14, 1000000000000000000, "100000000000000.00"},
        {1e300, std::nullopt, ""}, {std::nan(""), std::nullopt, ""},
        {-1e15, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pbxhost::ChargeAmount(c.charge), c.amount) << c.charge;
        // A charge without an amount has nothing to print; its text in the table is only a filler.
        if (c.amount) {
            EXPECT_EQ(pbxhost::FormatAmount(*c.amount), c.text) << c.charge;
        }
    }
    EXPECT_EQ(pbxhost::FormatAmount(15000, ','), "1,50");
    // The third argument is the least number of decimals. With 0, trailing zeros go altogether and
    // 20000 prints as a bare 2, while 125 still needs all four places.
    EXPECT_EQ(pbxhost::FormatAmount(125, ',', 0), "0,0125");
    EXPECT_EQ(pbxhost::FormatAmount(20000, '.', 0), "2");
}

TEST(StoreValues, TimesAsIso8601) {
    CroatianTime zone;
    EXPECT_EQ(pbxhost::OleToIsoLocal(kCallTime), "2017-05-22T07:09:12");
    // Day -1 is 1899-12-29, and .25 is 06:00 on that day. Plain arithmetic on -1.25 would land on
    // the 28th at 18:00.
    EXPECT_EQ(pbxhost::OleToIsoLocal(-1.25), "1899-12-29T06:00:00") << "before the epoch the fraction is the time";
    EXPECT_FALSE(pbxhost::OleToIsoLocal(1e300));
    // There and back again must give the same text. 02:30 on 25 October causes no doubt here, for
    // these conversions use no zone, and the years 0000 and 0001 test the day count far before the
    // epoch.
    for (const char* text : {"2017-05-22T07:09:12", "1899-12-29T06:00:00", "2026-10-25T02:30:00", "0001-01-01T00:00:00",
                             "0000-01-01T00:00:00"}) {
        const auto ole = pbxhost::IsoLocalToOle(text);
        ASSERT_TRUE(ole) << text;
        EXPECT_EQ(pbxhost::OleToIsoLocal(*ole), text);
    }
    EXPECT_EQ(pbxhost::DurationSeconds(75 / 86400.0), 75);
    // NaN has no number of seconds, and converting it to an integer would be undefined, so the
    // result is empty.
    EXPECT_FALSE(pbxhost::DurationSeconds(std::nan("")));

    // 2026-10-25: 03:00 summer time is 02:00 winter time; 02:30 comes at 00:30 and at 01:30 UTC.
    const std::time_t firstPass = 1792888200;  // 2026-10-25T00:30:00Z
    // One hour apart in fact, yet the same on the clock: the offset alone keeps the two passes
    // distinct.
    EXPECT_EQ(pbxhost::HostTime(firstPass), "2026-10-25T02:30:00+02:00");
    EXPECT_EQ(pbxhost::HostTime(firstPass + 3600), "2026-10-25T02:30:00+01:00");
    // The second argument is the instant of the row before. Here it is 00:00 UTC, earlier than the
    // first pass, so the first pass fits.
    EXPECT_EQ(pbxhost::WithUtcOffset("2026-10-25 02:30:00", firstPass - 1800), "2026-10-25T02:30:00+02:00");
    // The row before is one second later than the first pass would be, so time would run
    // backwards; the second pass, an hour on, fits.
    EXPECT_EQ(pbxhost::WithUtcOffset("2026-10-25 02:30:00", firstPass + 1), "2026-10-25T02:30:00+01:00");
    EXPECT_EQ(pbxhost::WithUtcOffset("2026-10-25 02:30:00", firstPass + 86400), "2026-10-25T02:30:00+02:00")
        << "a row before it that is later still tells nothing: the first pass";
    // A text that already has an offset is returned as it is, so converting a value twice does no
    // harm.
    EXPECT_EQ(pbxhost::WithUtcOffset("2026-10-25T02:30:00+01:00", 0), "2026-10-25T02:30:00+01:00");
    // 2026-03-29: 02:00 winter time is 03:00 summer time; 02:30 is never read.
    EXPECT_EQ(pbxhost::WithUtcOffset("2026-03-29 02:30:00", 0), "2026-03-29T02:30:00+01:00");
    // An ordinary time has only one possible offset, and the row before has no say in it.
    EXPECT_EQ(pbxhost::WithUtcOffset("2026-07-01 12:00:00", 0), "2026-07-01T12:00:00+02:00");
    // A text that is no time gives nothing, so a caller can tell it from a converted one.
    EXPECT_FALSE(pbxhost::WithUtcOffset("write check", 0));
    // With the offset the text names one instant, the second pass. WallTimeText goes the other way
    // and drops it, giving the form that schema 2 stored.
    EXPECT_EQ(pbxhost::InstantOf("2026-10-25T02:30:00+01:00"), firstPass + 3600);
    EXPECT_EQ(pbxhost::WallTimeText("2026-10-25T02:30:00+01:00"), "2026-10-25 02:30:00");
}

}  // namespace
