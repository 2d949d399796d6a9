// The SQLite store. Every statement is prepared with bound parameters; WAL and a busy timeout
// let the CLI read while `run` writes.
#include "host/store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

constexpr int kSchemaVersion = 1;

const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS guests(
  room TEXT PRIMARY KEY,
  guest_no TEXT NOT NULL,
  first_name BLOB NOT NULL,
  last_name BLOB NOT NULL,
  language TEXT NOT NULL,
  checked_in_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL,
  room TEXT NOT NULL,
  guest_no TEXT NOT NULL,
  first_name BLOB NOT NULL,
  last_name BLOB NOT NULL,
  language TEXT NOT NULL,
  queued_at TEXT NOT NULL,
  fetched_at TEXT,
  status TEXT,
  completed_at TEXT,
  completions INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS requests_pending ON requests(id) WHERE completed_at IS NULL;
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at REAL NOT NULL,
  text BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS alarms(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  failed INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS charges(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  call_time REAL NOT NULL,
  call_time_status INTEGER NOT NULL,
  duration_days REAL NOT NULL,
  calling_number BLOB NOT NULL,
  called_number BLOB NOT NULL,
  impulses INTEGER NOT NULL,
  charge REAL NOT NULL,
  posted_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS link(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  state TEXT NOT NULL,
  detail TEXT NOT NULL,
  since TEXT NOT NULL,
  pid INTEGER NOT NULL);
)sql";

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, int64_t v) {
        if (Ok()) Check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& Bind(int i, double v) {
        if (Ok()) Check(sqlite3_bind_double(stmt_, i, v));
        return *this;
    }
    Statement& Bind(int i, const std::string& text) {
        if (Ok()) Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Windows-1250 bytes are not UTF-8: they go in as blobs, exactly as they are.
    Statement& BindBytes(int i, const std::string& bytes) {
        if (Ok()) Check(sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() {
        if (!Ok()) return rc_;
        int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = rc;
        return rc;
    }
    bool Run() { return Step() == SQLITE_DONE; }

    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    double Real(int col) { return sqlite3_column_double(stmt_, col); }
    bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::string Bytes(int col) {
        const void* p = sqlite3_column_blob(stmt_, col);
        int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    bool Ok() const { return rc_ == SQLITE_OK; }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) rc_ = rc;
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

bool Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

void Report(sqlite3* db, const char* what) {
    std::fprintf(stderr, "pbxlink-host: database: %s failed: %s\n", what, sqlite3_errmsg(db));
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

}  // namespace

std::string LocalTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string FormatOleDate(double ole) {
    if (!std::isfinite(ole)) return "(no valid date)";
    // The whole part counts days from 1899-12-30; the fraction's magnitude is the time of day.
    double whole = std::trunc(ole);
    int64_t seconds = std::llround(std::fabs(ole - whole) * 86400.0);
    int64_t days = static_cast<int64_t>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += ole < 0 ? -1 : 1;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days + DaysFromCivil(1899, 12, 30), y, m, d);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string FormatDuration(int64_t seconds) {
    const char* sign = seconds < 0 ? "-" : "";
    uint64_t s = seconds < 0 ? static_cast<uint64_t>(-(seconds + 1)) + 1 : static_cast<uint64_t>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu", sign, static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return text;
}

std::unique_ptr<Store> Store::Open(const std::string& path, Mode mode, std::string& error) {
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    if (mode == Mode::Existing && !exists) {
        error = "no database at " + path + " (queue a check-in or start 'run' first, or give --db)";
        return nullptr;
    }
#ifndef _WIN32
    if (!exists) {
        // The file holds guests' names: it is created readable by its owner only. SQLite gives its
        // journal and WAL files the database file's permissions.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            error = "cannot create database " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (fd >= 0) ::close(fd);
    } else {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            std::fprintf(stderr,
                         "pbxlink-host: warning: %s can be read by other users (mode %03o); it holds guests' "
                         "names: chmod 600 it\n",
                         path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    }
#endif
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (mode == Mode::Create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Store> store(new Store(db));
    if (!store->Prepare(error)) {
        error = "cannot use database " + path + ": " + error;
        return nullptr;
    }
    return store;
}

Store::~Store() { sqlite3_close(db_); }

std::string Store::LastError() const { return sqlite3_errmsg(db_); }

bool Store::Prepare(std::string& error) {
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_extended_result_codes(db_, 1);
    // Two programs opening a new file at once can meet in the switch to WAL, where SQLite does not
    // wait on the busy handler: such a meeting is retried, anything else is an answer.
    for (int attempt = 0;; ++attempt) {
        bool busy = false;
        if (PrepareOnce(error, busy)) return true;
        if (!busy || attempt >= 50) return false;
        sqlite3_sleep(100);
    }
}

bool Store::PrepareOnce(std::string& error, bool& busy) {
    auto failed = [&](const std::string& why) {
        int code = sqlite3_errcode(db_) & 0xFF;  // read before anything else touches the connection
        busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
        error = why;
        return false;
    };
    std::string journal;
    {
        Statement mode(db_, "PRAGMA journal_mode");
        if (mode.Step() != SQLITE_ROW) return failed(sqlite3_errmsg(db_));
        journal = mode.Bytes(0);
    }
    if (journal != "wal") {
        Statement wal(db_, "PRAGMA journal_mode=WAL");
        if (wal.Step() != SQLITE_ROW) return failed(sqlite3_errmsg(db_));
    }
    std::string why;
    if (!Exec(db_, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", why)) return failed(why);
    int64_t have = 0;
    {
        Statement version(db_, "PRAGMA user_version");
        if (version.Step() != SQLITE_ROW) return failed(sqlite3_errmsg(db_));
        have = version.Int(0);
    }
    if (have > kSchemaVersion) {
        error = "it was made by a newer pbxlink-host (schema " + std::to_string(have) + ")";
        return false;
    }
    if (have == kSchemaVersion) return true;
    if (!Exec(db_, "BEGIN IMMEDIATE", why)) return failed(why);
    if (!Exec(db_, kSchema, why) || !Exec(db_, "PRAGMA user_version=1", why)) {
        failed(why);
        std::string ignored;
        Exec(db_, "ROLLBACK", ignored);
        return false;
    }
    if (!Exec(db_, "COMMIT", why)) return failed(why);
    return true;
}

Store::DeskResult Store::CheckIn(const Guest& g, int64_t& requestId, Guest* occupant) {
    std::string error;
    if (!Exec(db_, "BEGIN IMMEDIATE", error)) return DeskResult::Failed;
    auto rollback = [&] {
        std::string ignored;
        Exec(db_, "ROLLBACK", ignored);
    };
    if (auto present = GuestInRoom(g.room)) {
        if (occupant) *occupant = *present;
        rollback();
        return DeskResult::RoomOccupied;
    }
    std::string now = LocalTimestamp();
    Statement guest(db_,
                    "INSERT INTO guests(room, guest_no, first_name, last_name, language, checked_in_at) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    guest.Bind(1, g.room).Bind(2, g.guestNumber).BindBytes(3, g.firstName).BindBytes(4, g.lastName);
    guest.Bind(5, g.language).Bind(6, now);
    Statement request(db_,
                      "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, queued_at) "
                      "VALUES('66', ?1, ?2, ?3, ?4, ?5, ?6)");
    request.Bind(1, g.room).Bind(2, g.guestNumber).BindBytes(3, g.firstName).BindBytes(4, g.lastName);
    request.Bind(5, g.language).Bind(6, now);
    if (!guest.Run() || !request.Run()) {
        rollback();
        return DeskResult::Failed;
    }
    requestId = sqlite3_last_insert_rowid(db_);
    if (!Exec(db_, "COMMIT", error)) {
        rollback();
        return DeskResult::Failed;
    }
    return DeskResult::Queued;
}

Store::DeskResult Store::CheckOut(const std::string& room, int64_t& requestId, Guest* leaving) {
    std::string error;
    if (!Exec(db_, "BEGIN IMMEDIATE", error)) return DeskResult::Failed;
    auto rollback = [&] {
        std::string ignored;
        Exec(db_, "ROLLBACK", ignored);
    };
    auto present = GuestInRoom(room);
    if (!present) {
        rollback();
        return DeskResult::RoomEmpty;
    }
    if (leaving) *leaving = *present;
    // The request carries the guest, so the exchange hears the right guest number even though the
    // room is free from now on.
    Statement request(db_,
                      "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, queued_at) "
                      "VALUES('67', ?1, ?2, ?3, ?4, ?5, ?6)");
    request.Bind(1, room).Bind(2, present->guestNumber).BindBytes(3, present->firstName);
    request.BindBytes(4, present->lastName).Bind(5, present->language).Bind(6, LocalTimestamp());
    Statement remove(db_, "DELETE FROM guests WHERE room = ?1");
    remove.Bind(1, room);
    if (!request.Run()) {
        rollback();
        return DeskResult::Failed;
    }
    requestId = sqlite3_last_insert_rowid(db_);
    if (!remove.Run() || !Exec(db_, "COMMIT", error)) {
        rollback();
        return DeskResult::Failed;
    }
    return DeskResult::Queued;
}

std::optional<PendingRequest> Store::NextPending(int64_t afterId) {
    Statement s(db_, "SELECT id, code, room FROM requests WHERE completed_at IS NULL AND id > ?1 ORDER BY id LIMIT 1");
    s.Bind(1, afterId);
    int rc = s.Step();
    if (rc == SQLITE_ROW) return PendingRequest{s.Int(0), s.Bytes(1), s.Bytes(2)};
    if (rc != SQLITE_DONE) Report(db_, "reading the request queue");
    return std::nullopt;
}

void Store::MarkFetched(int64_t id) {
    Statement s(db_, "UPDATE requests SET fetched_at = ?2 WHERE id = ?1");
    s.Bind(1, id).Bind(2, LocalTimestamp());
    if (!s.Run()) Report(db_, "marking a request fetched");
}

void Store::SetRequestStatus(int64_t id, const std::string& status) {
    Statement s(db_, "UPDATE requests SET status = ?2 WHERE id = ?1");
    s.Bind(1, id).Bind(2, status);
    if (!s.Run()) Report(db_, "setting a request's status");
}

bool Store::CompleteRequest(int64_t id) {
    // completions counts every completion the driver reports, so a second one shows.
    Statement s(db_,
                "UPDATE requests SET completions = completions + 1, "
                "completed_at = COALESCE(completed_at, ?2) WHERE id = ?1 RETURNING completions");
    s.Bind(1, id).Bind(2, LocalTimestamp());
    int rc = s.Step();
    if (rc == SQLITE_ROW) return s.Int(0) == 1;
    if (rc != SQLITE_DONE) Report(db_, "completing a request");
    return false;
}

std::optional<Guest> Store::GuestForRequest(int64_t id) {
    Statement s(db_, "SELECT room, guest_no, first_name, last_name, language FROM requests WHERE id = ?1");
    s.Bind(1, id);
    if (s.Step() == SQLITE_ROW) return Guest{s.Bytes(0), s.Bytes(1), s.Bytes(2), s.Bytes(3), s.Bytes(4)};
    return std::nullopt;
}

std::optional<Guest> Store::GuestInRoom(const std::string& room) {
    Statement s(db_, "SELECT room, guest_no, first_name, last_name, language FROM guests WHERE room = ?1");
    s.Bind(1, room);
    if (s.Step() == SQLITE_ROW) return Guest{s.Bytes(0), s.Bytes(1), s.Bytes(2), s.Bytes(3), s.Bytes(4)};
    return std::nullopt;
}

void Store::AddEvent(double at, const std::string& text) {
    Statement s(db_, "INSERT INTO events(at, text) VALUES(?1, ?2)");
    s.Bind(1, at).BindBytes(2, text);
    if (!s.Run()) Report(db_, "writing an event");
}

void Store::SetAlarm(int failed) {
    Statement last(db_, "SELECT failed FROM alarms ORDER BY id DESC LIMIT 1");
    if (last.Step() == SQLITE_ROW && last.Int(0) == failed) return;
    Statement s(db_, "INSERT INTO alarms(at, failed) VALUES(?1, ?2)");
    s.Bind(1, LocalTimestamp()).Bind(2, int64_t{failed});
    if (!s.Run()) Report(db_, "writing the alarm");
}

void Store::AddCharge(const StoredCharge& c) {
    Statement s(db_,
                "INSERT INTO charges(kind, call_time, call_time_status, duration_days, calling_number, "
                "called_number, impulses, charge, posted_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s.Bind(1, int64_t{c.kind}).Bind(2, c.callTime).Bind(3, int64_t{c.callTimeStatus}).Bind(4, c.durationDays);
    s.BindBytes(5, c.callingNumber).BindBytes(6, c.calledNumber).Bind(7, int64_t{c.impulses}).Bind(8, c.charge);
    s.Bind(9, LocalTimestamp());
    if (!s.Run()) Report(db_, "posting a call charge");
}

void Store::SetLinkState(const std::string& state, const std::string& detail, int64_t pid) {
    Statement s(db_,
                "INSERT INTO link(id, state, detail, since, pid) VALUES(1, ?1, ?2, ?3, ?4) "
                "ON CONFLICT(id) DO UPDATE SET state = excluded.state, detail = excluded.detail, "
                "since = excluded.since, pid = excluded.pid");
    s.Bind(1, state).Bind(2, detail).Bind(3, LocalTimestamp()).Bind(4, pid);
    if (!s.Run()) Report(db_, "writing the link state");
}

std::vector<StoredEvent> Store::Events(int64_t afterId, int limit) {
    // With a limit, the last `limit` events, still in their order.
    Statement s(db_,
                "SELECT id, at, text FROM (SELECT id, at, text FROM events WHERE id > ?1 ORDER BY id DESC "
                "LIMIT ?2) ORDER BY id");
    s.Bind(1, afterId).Bind(2, int64_t{limit > 0 ? limit : -1});
    std::vector<StoredEvent> out;
    while (s.Step() == SQLITE_ROW) out.push_back({s.Int(0), s.Real(1), s.Bytes(2)});
    if (!s.Ok()) Report(db_, "reading the events");
    return out;
}

std::vector<StoredCharge> Store::Charges() {
    Statement s(db_,
                "SELECT id, kind, call_time, call_time_status, duration_days, calling_number, called_number, "
                "impulses, charge, posted_at FROM charges ORDER BY id");
    std::vector<StoredCharge> out;
    while (s.Step() == SQLITE_ROW) {
        StoredCharge c;
        c.id = s.Int(0);
        c.kind = static_cast<int>(s.Int(1));
        c.callTime = s.Real(2);
        c.callTimeStatus = static_cast<int>(s.Int(3));
        c.durationDays = s.Real(4);
        c.callingNumber = s.Bytes(5);
        c.calledNumber = s.Bytes(6);
        c.impulses = static_cast<int>(s.Int(7));
        c.charge = s.Real(8);
        c.postedAt = s.Bytes(9);
        out.push_back(std::move(c));
    }
    if (!s.Ok()) Report(db_, "reading the charges");
    return out;
}

std::vector<StoredAlarm> Store::Alarms() {
    Statement s(db_, "SELECT at, failed FROM alarms ORDER BY id");
    std::vector<StoredAlarm> out;
    while (s.Step() == SQLITE_ROW) out.push_back({s.Bytes(0), static_cast<int>(s.Int(1))});
    if (!s.Ok()) Report(db_, "reading the alarms");
    return out;
}

std::vector<StoredRequest> Store::Requests() {
    Statement s(db_, "SELECT id, code, room, status, completed_at, completions FROM requests ORDER BY id");
    std::vector<StoredRequest> out;
    while (s.Step() == SQLITE_ROW)
        out.push_back({s.Int(0), s.Bytes(1), s.Bytes(2), s.Bytes(3), !s.IsNull(4), static_cast<int>(s.Int(5))});
    if (!s.Ok()) Report(db_, "reading the requests");
    return out;
}

LinkStatus Store::Status() {
    LinkStatus st;
    Statement link(db_, "SELECT state, detail, since, pid FROM link WHERE id = 1");
    if (link.Step() == SQLITE_ROW) {
        st.state = link.Bytes(0);
        st.detail = link.Bytes(1);
        st.since = link.Bytes(2);
        st.pid = link.Int(3);
    }
    Statement alarm(db_, "SELECT failed FROM alarms ORDER BY id DESC LIMIT 1");
    if (alarm.Step() == SQLITE_ROW) st.alarm = static_cast<int>(alarm.Int(0));
    Statement queue(db_, "SELECT COUNT(*) FROM requests WHERE completed_at IS NULL");
    if (queue.Step() == SQLITE_ROW) st.queueLength = queue.Int(0);
    auto last = Events(0, 1);
    if (!last.empty()) st.lastEvent = last.back();
    return st;
}

}  // namespace pbxhost
