// SPDX-License-Identifier: MIT
// The SQLite store. Every statement is prepared with bound parameters; WAL and a busy timeout
// let the CLI read while `run` writes; every commit of a writer is synced (synchronous=FULL), so
// a charge the exchange is told was taken survives a crash or a power cut.
#include "host/store.h"
#include "host/file_mode.h"
#include "host/diagnostics.h"

#include "common/civil_date.h"
#include "common/cp1250.h"
#include "common/local_time.h"
#include "common/utf8_path.h"
#include "host/db_path.h"
#include "host/store_values.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

using pbxtools::CivilFromDays;
using pbxtools::DaysFromCivil;

// 1: the first tables. 2: each call once (a unique key over its data), requests' outcomes.
// 3: texts as UTF-8, times as ISO 8601 text, durations in seconds, money in ten-thousandths, each
// table STRICT (docs/database.md).

// The tables of the first host, which an adopted database of it may lack some of.
const char* kFirstSchema = R"sql(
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

// Schema 3, table by table in the order a migration rebuilds them. Each is created under the
// name `<table>_new`, filled, and renamed; docs/database.md documents every column.
struct TableOfSchema3 {
    const char* name;
    const char* columns;  // the body of CREATE TABLE
    const char* copy;     // the SELECT over the schema-2 table that fills it, in id order
    const char* indexes;  // made after the rename
};

const TableOfSchema3 kSchema3[] = {
    {"guests",
     "room TEXT PRIMARY KEY, guest_no TEXT NOT NULL, first_name TEXT NOT NULL, last_name TEXT NOT NULL, "
     "language TEXT NOT NULL, checked_in_at TEXT NOT NULL",
     "SELECT pbx_text(room), pbx_text(guest_no), pbx_text(first_name), pbx_text(last_name), pbx_text(language), "
     "pbx_host_time(checked_in_at) FROM guests ORDER BY checked_in_at, rowid",
     ""},
    {"requests",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, room TEXT NOT NULL, guest_no TEXT NOT NULL, "
     "first_name TEXT NOT NULL, last_name TEXT NOT NULL, language TEXT NOT NULL, queued_at TEXT NOT NULL, "
     "fetched_at TEXT, status TEXT, completed_at TEXT, completions INTEGER NOT NULL DEFAULT 0, outcome TEXT, "
     "outcome_detail TEXT",
     "SELECT id, pbx_text(code), pbx_text(room), pbx_text(guest_no), pbx_text(first_name), pbx_text(last_name), "
     "pbx_text(language), pbx_host_time(queued_at, 'queued'), pbx_host_time(fetched_at, 'fetched'), "
     "pbx_text(status), pbx_host_time(completed_at, 'completed'), completions, outcome, pbx_text(outcome_detail) "
     "FROM requests ORDER BY id",
     "CREATE INDEX requests_pending ON requests(id) WHERE completed_at IS NULL;"},
    {"events", "id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, text TEXT NOT NULL",
     "SELECT id, pbx_host_time(at), pbx_text(text) FROM events ORDER BY id", ""},
    {"alarms", "id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, failed INTEGER NOT NULL",
     "SELECT id, pbx_host_time(at), failed FROM alarms ORDER BY id", ""},
    {"charges",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, call_time TEXT, "
     "call_time_status INTEGER NOT NULL, duration_seconds INTEGER NOT NULL, calling_number TEXT NOT NULL, "
     "called_number TEXT NOT NULL, impulses INTEGER NOT NULL, charge_x10000 INTEGER NOT NULL, "
     "posted_at TEXT NOT NULL",
     "SELECT id, kind, pbx_call_time(call_time, call_time_status), pbx_call_time_status(call_time, "
     "call_time_status), pbx_seconds(id, duration_days), pbx_text(calling_number), pbx_text(called_number), "
     "impulses, pbx_amount(id, charge), pbx_host_time(posted_at) FROM charges ORDER BY id",
     // The call's own data, exactly: a charge the exchange sends again, after the driver forgot
     // it (a restart), matches itself here. A call without a valid time has none to match on.
     "CREATE UNIQUE INDEX charges_call ON charges(calling_number, called_number, COALESCE(call_time, ''), "
     "duration_seconds, charge_x10000, impulses);"},
    {"link",
     "id INTEGER PRIMARY KEY CHECK (id = 1), state TEXT NOT NULL, detail TEXT NOT NULL, since TEXT NOT NULL, "
     "pid INTEGER NOT NULL",
     "SELECT id, state, detail, pbx_host_time(since), pid FROM link ORDER BY id", ""},
};

// Every commit synced; the WAL checkpointed every 64 pages and cut back to 256 KiB after each,
// so that it stays a small part of the disk (a hotel's day is a few thousand small commits).
const char* kWriterPragmas =
    "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=64; "
    "PRAGMA journal_size_limit=262144;";

// Schema 2's key over a call's data, as the migration to 2 made it.
const char* kChargeKeyColumns2 = "calling_number, called_number, call_time, duration_days, charge, impulses";

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db), rc_(SQLITE_OK) {
        Check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
    }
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
    // The driver's Windows-1250 bytes go in as UTF-8 text, each byte recoverable.
    Statement& BindCp1250(int i, const std::string& bytes) { return Bind(i, pbxtools::Cp1250ToUtf8Exact(bytes)); }
    // Schema 2's form of a text, for the step that still writes it.
    Statement& BindBlob(int i, const std::string& bytes) {
        if (Ok()) Check(sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindNull(int i) {
        if (Ok()) Check(sqlite3_bind_null(stmt_, i));
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() {
        if (!Ok()) return rc_;
        int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Check(rc);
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
    // A text column as the Windows-1250 bytes it was written from.
    std::string Cp1250(int col) { return pbxtools::Utf8ToCp1250Exact(Bytes(col)); }
    bool Ok() const { return rc_ == SQLITE_OK; }
    int Code() const { return rc_; }
    // SQLite's words for the first failure, taken when it happened: a later statement (a
    // rollback above all) would leave "not an error" in the connection.
    const std::string& Error() const { return error_; }

private:
    void Check(int rc) {
        if (rc == SQLITE_OK || rc_ != SQLITE_OK) return;
        rc_ = rc;
        error_ = sqlite3_errmsg(db_);
    }
    std::string error_;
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

void Report(const char* what, const std::string& why) { Fail("database: " + std::string(what) + " failed: " + why); }

void ReportError(const std::string& error) { Fail("database: " + error); }

void Rollback(sqlite3* db) {
    std::string ignored;
    Exec(db, "ROLLBACK", ignored);
}

StoredCharge ChargeRow(Statement& s) {
    StoredCharge c;
    c.id = s.Int(0);
    c.kind = static_cast<int>(s.Int(1));
    c.callTimeText = s.Bytes(2);
    c.callTime = IsoLocalToOle(c.callTimeText).value_or(0.0);
    c.callTimeStatus = static_cast<int>(s.Int(3));
    c.durationSeconds = s.Int(4);
    c.durationDays = static_cast<double>(c.durationSeconds) / 86400.0;
    c.callingNumber = s.Cp1250(5);
    c.calledNumber = s.Cp1250(6);
    c.impulses = static_cast<int>(s.Int(7));
    c.amount = s.Int(8);
    c.charge = static_cast<double>(c.amount) / static_cast<double>(kAmountScale);
    c.postedAt = s.Bytes(9);
    return c;
}

const char* kChargeColumns =
    "id, kind, call_time, call_time_status, duration_seconds, calling_number, called_number, impulses, "
    "charge_x10000, posted_at";

// ON CONFLICT DO NOTHING turns a call stored already into no change, which the caller counts.
const char* kInsertCharge =
    "INSERT INTO charges(kind, call_time, call_time_status, duration_seconds, calling_number, called_number, "
    "impulses, charge_x10000, posted_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT DO NOTHING";

// Half an hour back: the reading of an event or a posting the host makes now lies in the last
// half hour, which tells the two readings of the autumn's repeated hour apart.
std::time_t RecentPast() { return std::time(nullptr) - 1800; }

// A host's time as stored: with its offset (a text without one, such as a journal line of an
// earlier host, is given the one it had); empty: now.
std::string HostTimeText(const std::string& at) {
    if (at.empty()) return LocalTimestamp();
    return WithUtcOffset(at, RecentPast()).value_or(at);
}

std::string EventTimeText(double ole) { return OleWithUtcOffset(ole, RecentPast()).value_or(LocalTimestamp()); }

// Binds the charge in its exact form; false (error says why) when it has none: money or a
// duration no exchange sends, which the store would have to round.
bool BindCharge(Statement& s, const StoredCharge& c, std::string& error) {
    const auto amount = ChargeAmount(c.charge);
    const auto seconds = DurationSeconds(c.durationDays);
    if (!amount || !seconds) {
        char value[64];
        std::snprintf(value, sizeof value, "%g", amount ? c.durationDays : c.charge);
        error = std::string(amount ? "the duration " : "the charge ") + value + (amount ? " days" : "") +
                " cannot be stored exactly";
        return false;
    }
    const auto callTime = c.callTimeStatus == 0 ? OleToIsoLocal(c.callTime) : std::nullopt;
    s.Bind(1, int64_t{c.kind});
    if (callTime)
        s.Bind(2, *callTime).Bind(3, int64_t{0});
    else
        s.BindNull(2).Bind(3, int64_t{c.callTimeStatus == 0 ? 1 : c.callTimeStatus});
    s.Bind(4, *seconds).BindCp1250(5, c.callingNumber).BindCp1250(6, c.calledNumber).Bind(7, int64_t{c.impulses});
    s.Bind(8, *amount).Bind(9, HostTimeText(c.postedAt));
    return true;
}

// ---- the migration from schema 2 to 3 ----

// The SQL functions the migration's copies call, over schema 2's values.
struct MigrationState {
    // The instant of the row before, for the autumn's repeated hour, by column: a request queued
    // after another is not necessarily completed after it.
    std::map<std::string, std::time_t> after;
    std::string failure;  // the first value that has no exact form
};

std::string ValueBytes(sqlite3_value* v) {
    const void* p = sqlite3_value_blob(v);
    const int n = sqlite3_value_bytes(v);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void ResultText(sqlite3_context* ctx, const std::string& text) {
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// pbx_text(x): schema 2's Windows-1250 bytes (a blob, or text the host bound) as UTF-8.
void SqlText(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    ResultText(ctx, pbxtools::Cp1250ToUtf8Exact(ValueBytes(argv[0])));
}

// pbx_host_time(x[, column]): a host's time (an OLE date, or "YYYY-MM-DD HH:MM:SS" local) with
// its offset, each column's rows in their order.
void SqlHostTime(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto* state = static_cast<MigrationState*>(sqlite3_user_data(ctx));
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::time_t& after = state->after[argc > 1 ? ValueBytes(argv[1]) : std::string()];
    const std::optional<std::string> at = type == SQLITE_TEXT ? WithUtcOffset(ValueBytes(argv[0]), after)
                                                              : OleWithUtcOffset(sqlite3_value_double(argv[0]), after);
    if (!at) return ResultText(ctx, ValueBytes(argv[0]));  // no time (a write check's mark): kept as it was
    if (const auto instant = InstantOf(*at)) after = *instant;
    ResultText(ctx, *at);
}

// pbx_call_time(ole, status): the exchange's time as local ISO text; NULL when it had none valid.
void SqlCallTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto text = sqlite3_value_int(argv[1]) == 0 ? OleToIsoLocal(sqlite3_value_double(argv[0])) : std::nullopt;
    if (!text) return sqlite3_result_null(ctx);
    ResultText(ctx, *text);
}

// pbx_call_time_status(ole, status): the status, "invalid" where a valid-marked time has no date.
void SqlCallTimeStatus(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int status = sqlite3_value_int(argv[1]);
    const bool dated = status == 0 && OleToIsoLocal(sqlite3_value_double(argv[0]));
    sqlite3_result_int(ctx, status == 0 && !dated ? 1 : status);
}

void NoExactForm(sqlite3_context* ctx, sqlite3_value* id, const char* what, double value) {
    auto* state = static_cast<MigrationState*>(sqlite3_user_data(ctx));
    char text[128];
    std::snprintf(text, sizeof text, "call charge %lld: its %s %g cannot be stored exactly",
                  static_cast<long long>(sqlite3_value_int64(id)), what, value);
    if (state->failure.empty()) state->failure = text;
    sqlite3_result_error(ctx, text, -1);
}

// pbx_seconds(id, days) and pbx_amount(id, charge): the exact forms, an error where there is none.
void SqlSeconds(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const double days = sqlite3_value_double(argv[1]);
    if (const auto seconds = DurationSeconds(days)) return sqlite3_result_int64(ctx, *seconds);
    NoExactForm(ctx, argv[0], "duration in days", days);
}

void SqlAmount(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const double charge = sqlite3_value_double(argv[1]);
    if (const auto amount = ChargeAmount(charge)) return sqlite3_result_int64(ctx, *amount);
    NoExactForm(ctx, argv[0], "charge", charge);
}

// Rebuilds every table in schema 3's form, within the caller's transaction: each is made anew
// beside the old one, filled from it in id order, and takes its name; a failure anywhere leaves
// the caller to roll all of it back.
bool MigrateToSchema3(sqlite3* db, std::string& error) {
    MigrationState state;
    struct Function {
        const char* name;
        int args;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    } const functions[] = {{"pbx_text", 1, SqlText},
                           {"pbx_host_time", 1, SqlHostTime},
                           {"pbx_host_time", 2, SqlHostTime},
                           {"pbx_call_time", 2, SqlCallTime},
                           {"pbx_call_time_status", 2, SqlCallTimeStatus},
                           {"pbx_seconds", 2, SqlSeconds},
                           {"pbx_amount", 2, SqlAmount}};
    auto unregister = [&] {
        for (const auto& f : functions)
            sqlite3_create_function(db, f.name, f.args, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    };
    for (const auto& f : functions)
        if (sqlite3_create_function(db, f.name, f.args, SQLITE_UTF8, &state, f.call, nullptr, nullptr) != SQLITE_OK)
            return error = sqlite3_errmsg(db), unregister(), false;
    bool ok = true;
    int64_t collapsed = 0;
    for (const auto& t : kSchema3) {
        const std::string name = t.name, fresh = name + "_new";
        int64_t before = 0, sequence = -1;
        {
            Statement count(db, ("SELECT COUNT(*) FROM " + name).c_str());
            if (count.Step() == SQLITE_ROW) before = count.Int(0);
            Statement seq(db, "SELECT seq FROM sqlite_sequence WHERE name = ?1");
            seq.Bind(1, name);
            if (seq.Step() == SQLITE_ROW) sequence = seq.Int(0);
        }
        state.after.clear();
        // The old table's indexes go first, so that the new one can take their names.
        std::string drops;
        {
            Statement indexes(
                db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL");
            indexes.Bind(1, name);
            while (indexes.Step() == SQLITE_ROW) drops += "DROP INDEX \"" + indexes.Bytes(0) + "\";";
        }
        // The call key comes before the copy: a call schema 2 held twice (its charges differing
        // past the fourth decimal place only) is kept once, as its first posting.
        std::string index = t.indexes;
        const size_t on = index.find(" ON " + name + "(");
        if (on != std::string::npos) index.replace(on + 4, name.size(), fresh);
        const std::string sql = drops + "CREATE TABLE " + fresh + "(" + t.columns + ") STRICT;" + index +
                                "INSERT INTO " + fresh + " " + t.copy + " ON CONFLICT DO NOTHING; DROP TABLE " + name +
                                "; ALTER TABLE " + fresh + " RENAME TO " + name + ";";
        if (!Exec(db, sql.c_str(), error)) {
            if (!state.failure.empty()) error = state.failure;
            ok = false;
            break;
        }
        Statement after(db, ("SELECT COUNT(*) FROM " + name).c_str());
        const int64_t lost = after.Step() == SQLITE_ROW ? before - after.Int(0) : before;
        if (lost != 0 && name != "charges") {
            error = "the table " + name + " would lose " + std::to_string(lost) + " row(s)";
            ok = false;
            break;
        }
        collapsed += lost;
        // Ids are never given twice: the counter goes on from where schema 2's stood.
        if (sequence >= 0) {
            Statement seq(db, "UPDATE sqlite_sequence SET seq = MAX(seq, ?2) WHERE name = ?1");
            seq.Bind(1, name).Bind(2, sequence);
            if (!seq.Run()) {
                error = seq.Error();
                ok = false;
                break;
            }
        }
    }
    unregister();
    if (ok && collapsed > 0) {
        Say(Priority::Notice, "the database held " + std::to_string(collapsed) +
                                  " call charge(s) that differ from another only past the fourth decimal place; "
                                  "the first posting of each is kept");
        Statement s(db, "INSERT INTO events(at, text) VALUES(?1, ?2)");
        s.Bind(1, LocalTimestamp())
            .BindCp1250(2, "Iz baze su uklonjeni ponovljeni razgovori (" + std::to_string(collapsed) +
                               "); svaki razgovor ostaje jednom");
        if (!s.Run()) return error = s.Error(), false;
    }
    return ok;
}

// A copy of the database as it was before a migration, for an operator who must go back to an
// earlier pbxlink-host (which refuses the migrated file): a consistent snapshot (VACUUM INTO) in
// a file made as the database's own are (owner-only, or the group's in the service's directory).
// The migration goes ahead without it when it cannot be made (said on standard error): it is
// one transaction and cannot leave the database half migrated. true: the copy was made.
bool KeepFormBeforeMigration(sqlite3* db, const std::string& path, int64_t from) {
    const std::string backup = MigrationBackupPath(path, from);
    std::error_code ec;
    std::filesystem::remove(pbxtools::PathFromUtf8(backup), ec);  // a try before that was cut short
#ifndef _WIN32
    const int fd = OpenCreating(backup, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
#endif
    Statement copy(db, "VACUUM INTO ?1");
    copy.Bind(1, backup);
    if (copy.Run()) {
        Say(Priority::Notice, "the database " + path + " is brought from schema " + std::to_string(from) + " to " +
                                  std::to_string(kSchemaVersion) + "; its earlier form is kept in " + backup);
        return true;
    }
    std::filesystem::remove(pbxtools::PathFromUtf8(backup), ec);
    Warn("no copy of the database before its migration to schema " + std::to_string(kSchemaVersion) +
         " could be made in " + backup + " (" + copy.Error() + "); it is migrated without one");
    return false;
}

#ifndef _WIN32
// A file: URI of the path (every byte but the unreserved ones percent-encoded, so no name can
// add a parameter) that opens it immutable.
std::string ImmutableUri(const std::string& path) {
    std::string uri = "file:";
    const std::string absolute = std::filesystem::absolute(path).string();
    for (unsigned char c : absolute) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            uri += escape;
        }
    }
    return uri + "?immutable=1";
}
#endif

}  // namespace

const char* RequestOutcomeName(RequestOutcome outcome) {
    switch (outcome) {
        case RequestOutcome::Accepted: return "accepted";
        case RequestOutcome::Refused: return "refused";
        case RequestOutcome::NoAnswer: return "no answer";
        case RequestOutcome::SendFailed: return "failed to send";
        case RequestOutcome::None: break;
    }
    return "";
}

std::string LocalTimestamp() { return HostTime(std::time(nullptr)); }

std::string MigrationBackupPath(const std::string& database, int64_t fromVersion) {
    return database + ".schema" + std::to_string(fromVersion) + ".bak";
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
    const pbxtools::CivilDate date = CivilFromDays(days + DaysFromCivil(1899, 12, 30));
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld:%02lld", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

double NowOleDate() {
    const std::tm local = pbxtools::LocalTimeNow();
    const int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) -
                         DaysFromCivil(1899, 12, 30);
    return static_cast<double>(days) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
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
    bool exists = std::filesystem::exists(pbxtools::PathFromUtf8(path), ec);
    if (mode != Mode::Create && !exists) {
        error = "no database at " + path + " (start 'run' first, or give --db)";
        return nullptr;
    }
#ifdef _WIN32
    // SQLite creates the file but not the directories above it. (On Windows the file takes the
    // directory's access rights; a user's profile directory is the user's own.)
    if (!exists) {
        std::string why;
        if (!MakeDatabaseDirectory(path, why)) {
            error = "cannot create database " + path + ": " + why;
            return nullptr;
        }
    }
#else
    if (!exists) {
        // The file holds guests' names: it is created readable by its owner only. SQLite gives its
        // journal and WAL files the database file's permissions.
        std::string why;
        if (!MakeDatabaseDirectory(path, why)) {
            error = "cannot create database " + path + ": " + why;
            return nullptr;
        }
        int fd = OpenCreating(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != EEXIST) {
            error = "cannot create database " + path + ": " + AccessErrorText(errno);
            return nullptr;
        }
        if (fd >= 0) ::close(fd);
    } else if (mode != Mode::ReadOnly) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && LooseModeBits(path, st.st_mode) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
            Warn(path + " can be read by other users (mode " + mode + "); it holds guests' names: chmod " +
                 (NewFileMode(path) == 0660 ? "660" : "600") + " it");
        }
    }
#endif
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_NOFOLLOW;
    if (mode == Mode::ReadOnly)
        flags |= SQLITE_OPEN_READONLY;
    else
        flags |= SQLITE_OPEN_READWRITE | (mode == Mode::Create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Store> store(new Store(db, mode, path));
    if (!store->Prepare(error)) {
#ifndef _WIN32
        // A reader who may not write the directory cannot make the WAL's index file. With no WAL
        // file there is no writer (a writer keeps both files), and the file is read as it lies.
        const std::string dir = std::filesystem::path(path).parent_path().string();
        if (mode == Mode::ReadOnly && !std::filesystem::exists(path + "-wal", ec) &&
            ::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0) {
            store.reset();
            sqlite3* fixed = nullptr;
            const int uriFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI;
            if (sqlite3_open_v2(ImmutableUri(path).c_str(), &fixed, uriFlags, nullptr) == SQLITE_OK) {
                store.reset(new Store(fixed, mode, path));
                std::string again;
                if (store->Prepare(again)) return store;
            } else {
                sqlite3_close(fixed);
            }
        }
#endif
        error = "cannot use database " + path + ": " + error;
        return nullptr;
    }
    return store;
}

std::unique_ptr<Store> Store::OpenServed(const std::string& path, bool writable, std::string& error, bool& notOurs) {
    notOurs = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Store> store(new Store(db, writable ? Mode::Existing : Mode::ReadOnly, path));
    sqlite3_busy_timeout(db, 5000);
    Statement id(db, "PRAGMA application_id");
    notOurs = id.Step() != SQLITE_ROW || id.Int(0) != kApplicationId;
    if (notOurs) return nullptr;
    // Another layout's rows would be misread or written in a form the host does not read.
    Statement version(db, "PRAGMA user_version");
    const int64_t have = version.Step() == SQLITE_ROW ? version.Int(0) : -1;
    if (have != kSchemaVersion) {
        error = "the database has schema " + std::to_string(have) + ", not " + std::to_string(kSchemaVersion) +
                (have < kSchemaVersion ? " (start this pbxlink-host's 'run' on it once to bring it up to date)"
                                       : " (it was made by a newer pbxlink-host)");
        return nullptr;
    }
    return store;
}

Store::~Store() {
    FinalizeKept();
    sqlite3_close(db_);
}

std::string Store::LastError() const { return sqlite3_errmsg(db_); }

bool Store::Prepare(std::string& error) {
    // Schema 3's tables are STRICT, which older SQLite libraries cannot even read.
    if (sqlite3_libversion_number() < 3037000) {
        error = std::string("the database's tables need SQLite 3.37 or later; this program has SQLite ") +
                sqlite3_libversion();
        return false;
    }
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

// Ours: our application_id. Adopted (and stamped when writable): an id of 0 with our tables, a
// database of an earlier host. New: an empty file that `run` is making. Anything else is refused.
bool Store::CheckOwnership(std::string& error, bool& stamp) {
    stamp = false;
    int64_t id = 0;
    {
        Statement s(db_, "PRAGMA application_id");
        if (s.Step() != SQLITE_ROW) return error = s.Error(), false;
        id = s.Int(0);
    }
    if (id == kApplicationId) return true;
    if (id != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(static_cast<uint32_t>(id)));
        error = std::string("it belongs to another application (application_id 0x") + hex + "), not to pbxlink";
        return false;
    }
    int64_t ours = 0, all = 0;
    {
        Statement s(db_,
                    "SELECT COUNT(*), COALESCE(SUM(name IN ('guests', 'requests', 'events', 'alarms', 'charges', "
                    "'link')), 0) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        if (s.Step() != SQLITE_ROW) return error = s.Error(), false;
        all = s.Int(0);
        ours = s.Int(1);
    }
    if (ours == 6 || (all == 0 && mode_ == Mode::Create)) {
        stamp = mode_ != Mode::ReadOnly;
        return true;
    }
    error = all == 0 ? "it is not a pbxlink database (it holds no tables; start 'run' to make one)"
                     : "it is not a pbxlink database (it holds tables of another application)";
    return false;
}

bool Store::PrepareOnce(std::string& error, bool& busy) {
    auto failed = [&](const std::string& why) {
        int code = sqlite3_errcode(db_) & 0xFF;  // read before anything else touches the connection
        busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
        error = why;
        return false;
    };
    bool stamp = false;
    if (!CheckOwnership(error, stamp)) return failed(error);
    int64_t have = 0;
    {
        Statement version(db_, "PRAGMA user_version");
        if (version.Step() != SQLITE_ROW) return failed(version.Error());
        have = version.Int(0);
    }
    if (have > kSchemaVersion) {
        error = "it was made by a newer pbxlink-host (schema " + std::to_string(have) + ")";
        return false;
    }
    if (mode_ == Mode::ReadOnly) {
        std::string why;
        if (!Exec(db_, "PRAGMA query_only=1", why)) return failed(why);
        if (have < kSchemaVersion) {
            error = "it was made by an earlier pbxlink-host (schema " + std::to_string(have) +
                    "); start 'run' once to bring it up to date";
            return false;
        }
        return true;
    }
    std::string journal;
    {
        Statement mode(db_, "PRAGMA journal_mode");
        if (mode.Step() != SQLITE_ROW) return failed(mode.Error());
        journal = mode.Bytes(0);
    }
    if (journal != "wal") {
        Statement wal(db_, "PRAGMA journal_mode=WAL");
        if (wal.Step() != SQLITE_ROW) return failed(wal.Error());
    }
    std::string why;
    if (!Exec(db_, kWriterPragmas, why)) return failed(why);
    if (have == kSchemaVersion && !stamp) return true;
    const int64_t found = have;
    const bool copied = have >= 1 && have < kSchemaVersion && KeepFormBeforeMigration(db_, path_, have);
    // A migration that did not happen leaves the database as the copy is: the copy gives its room back.
    auto dropCopy = [&] {
        std::error_code ec;
        if (copied) std::filesystem::remove(pbxtools::PathFromUtf8(MigrationBackupPath(path_, found)), ec);
    };
    if (!Exec(db_, "BEGIN IMMEDIATE", why)) return failed(why);
    // Another program may have brought it up to date while this one waited for the lock.
    {
        Statement version(db_, "PRAGMA user_version");
        if (version.Step() != SQLITE_ROW) {
            failed(version.Error());
            Rollback(db_);
            return false;
        }
        have = version.Int(0);
    }
    if (!Migrate(have, why) || !Exec(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), why)) {
        failed(why);
        Rollback(db_);
        dropCopy();
        return false;
    }
    if (!Exec(db_, "COMMIT", why)) {
        failed(why);
        Rollback(db_);
        dropCopy();
        return false;
    }
    return true;
}

bool Store::Migrate(int64_t from, std::string& error) {
    if (from >= kSchemaVersion) return true;
    if (from < 1) {
        int64_t tables = 0;
        {
            Statement s(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
            if (s.Step() != SQLITE_ROW) return error = s.Error(), false;
            tables = s.Int(0);
        }
        // A new file gets schema 3 at once; an earlier host's file is brought up step by step.
        if (tables == 0) {
            for (const auto& t : kSchema3) {
                const std::string create = std::string("CREATE TABLE ") + t.name + "(" + t.columns + ") STRICT;" +
                                           t.indexes;
                if (!Exec(db_, create.c_str(), error)) return false;
            }
            return Exec(db_, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), error);
        }
        if (!Exec(db_, kFirstSchema, error)) return false;
    }
    if (from < 2) {
        // A database of an earlier host may hold a call twice; the first posting is the one kept,
        // so that the unique key can be made, and the operator is told how many went.
        const std::string dedupe = std::string(
                                       "DELETE FROM charges WHERE id NOT IN (SELECT MIN(id) FROM charges "
                                       "GROUP BY ") +
                                   kChargeKeyColumns2 + ")";
        if (!Exec(db_, dedupe.c_str(), error)) return false;
        const int removed = sqlite3_changes(db_);
        const std::string index = std::string("CREATE UNIQUE INDEX IF NOT EXISTS charges_call ON charges(") +
                                  kChargeKeyColumns2 + ")";
        if (!Exec(db_, index.c_str(), error)) return false;
        if (!Exec(db_,
                  "ALTER TABLE requests ADD COLUMN outcome TEXT; "
                  "ALTER TABLE requests ADD COLUMN outcome_detail BLOB;",
                  error))
            return false;
        if (removed > 0) {
            Say(Priority::Notice, "the database held " + std::to_string(removed) +
                                      " repeated call charge(s); the first posting of each is kept");
            Statement s(db_, "INSERT INTO events(at, text) VALUES(?1, ?2)");
            const std::string text = "Iz baze su uklonjeni ponovljeni razgovori (" + std::to_string(removed) +
                                     "); svaki razgovor ostaje jednom";
            s.Bind(1, NowOleDate()).BindBlob(2, text);
            if (!s.Run()) return error = s.Error(), false;
        }
    }
    if (from < 3 && !MigrateToSchema3(db_, error)) return false;
    return Exec(db_, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), error);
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
    guest.BindCp1250(1, g.room).BindCp1250(2, g.guestNumber).BindCp1250(3, g.firstName).BindCp1250(4, g.lastName);
    guest.BindCp1250(5, g.language).Bind(6, now);
    Statement request(db_,
                      "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, queued_at) "
                      "VALUES('66', ?1, ?2, ?3, ?4, ?5, ?6)");
    request.BindCp1250(1, g.room).BindCp1250(2, g.guestNumber).BindCp1250(3, g.firstName).BindCp1250(4, g.lastName);
    request.BindCp1250(5, g.language).Bind(6, now);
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
    request.BindCp1250(1, room).BindCp1250(2, present->guestNumber).BindCp1250(3, present->firstName);
    request.BindCp1250(4, present->lastName).BindCp1250(5, present->language).Bind(6, LocalTimestamp());
    Statement remove(db_, "DELETE FROM guests WHERE room = ?1");
    remove.BindCp1250(1, room);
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

bool Store::QueueRequest(const std::string& code, const Guest& g, std::string& error) {
    Statement s(db_,
                "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, queued_at) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.BindCp1250(1, code)
        .BindCp1250(2, g.room)
        .BindCp1250(3, g.guestNumber)
        .BindCp1250(4, g.firstName)
        .BindCp1250(5, g.lastName);
    s.BindCp1250(6, g.language).Bind(7, LocalTimestamp());
    if (s.Run()) return true;
    error = s.Error();
    return false;
}

std::optional<PendingRequest> Store::NextPending(int64_t afterId) {
    ++queueReads_;
    if (!nextPending_ &&
        sqlite3_prepare_v3(db_,
                           "SELECT id, code, room FROM requests WHERE completed_at IS NULL AND id > ?1 ORDER BY id "
                           "LIMIT 1",
                           -1, SQLITE_PREPARE_PERSISTENT, &nextPending_, nullptr) != SQLITE_OK) {
        Report("reading the request queue", sqlite3_errmsg(db_));
        return std::nullopt;
    }
    // The driver's Windows-1250 from the stored UTF-8.
    auto text = [&](int col) {
        const void* p = sqlite3_column_blob(nextPending_, col);
        return pbxtools::Utf8ToCp1250Exact(
            p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(nextPending_, col)))
              : std::string());
    };
    std::optional<PendingRequest> next;
    sqlite3_bind_int64(nextPending_, 1, afterId);
    const int rc = sqlite3_step(nextPending_);
    if (rc == SQLITE_ROW) next = PendingRequest{sqlite3_column_int64(nextPending_, 0), text(1), text(2)};
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Report("reading the request queue", sqlite3_errmsg(db_));
    sqlite3_reset(nextPending_);  // ends the read transaction: a kept statement must not hold the WAL
    return next;
}

void Store::MarkFetched(int64_t id) {
    Statement s(db_, "UPDATE requests SET fetched_at = ?2 WHERE id = ?1");
    s.Bind(1, id).Bind(2, LocalTimestamp());
    if (!s.Run()) Report("marking a request fetched", s.Error());
}

void Store::SetRequestStatus(int64_t id, const std::string& status) {
    Statement s(db_, "UPDATE requests SET status = ?2 WHERE id = ?1");
    s.Bind(1, id).BindCp1250(2, status);
    if (!s.Run()) Report("setting a request's status", s.Error());
}

bool Store::CompleteRequest(int64_t id) {
    // completions counts every completion the driver reports, so a second one shows.
    Statement s(db_,
                "UPDATE requests SET completions = completions + 1, "
                "completed_at = COALESCE(completed_at, ?2) WHERE id = ?1 RETURNING completions");
    s.Bind(1, id).Bind(2, LocalTimestamp());
    int rc = s.Step();
    if (rc == SQLITE_ROW) return s.Int(0) == 1;
    if (rc != SQLITE_DONE) Report("completing a request", s.Error());
    return false;
}

std::optional<Guest> Store::GuestForRequest(int64_t id) {
    Statement s(db_, "SELECT room, guest_no, first_name, last_name, language FROM requests WHERE id = ?1");
    s.Bind(1, id);
    if (s.Step() == SQLITE_ROW) return Guest{s.Cp1250(0), s.Cp1250(1), s.Cp1250(2), s.Cp1250(3), s.Cp1250(4)};
    return std::nullopt;
}

std::optional<Guest> Store::GuestInRoom(const std::string& room) {
    Statement s(db_, "SELECT room, guest_no, first_name, last_name, language FROM guests WHERE room = ?1");
    s.BindCp1250(1, room);
    if (s.Step() == SQLITE_ROW) return Guest{s.Cp1250(0), s.Cp1250(1), s.Cp1250(2), s.Cp1250(3), s.Cp1250(4)};
    return std::nullopt;
}

void Store::AddEvent(double at, const std::string& text) {
    Statement s(db_, "INSERT INTO events(at, text) VALUES(?1, ?2)");
    s.Bind(1, EventTimeText(at)).BindCp1250(2, text);
    if (!s.Run()) Report("writing an event", s.Error());
}

bool Store::SetAlarm(int failed, const std::string& at) {
    if (failedForSpace_) Reopen();
    // The history holds changes only; before its first row the alarm is off, so the clearing
    // that every connection brings is recorded only after an alarm.
    int current = 0;
    {
        Statement last(db_, "SELECT failed FROM alarms ORDER BY id DESC LIMIT 1");
        const int rc = last.Step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            Report("reading the alarm", last.Error());
            return false;
        }
        if (rc == SQLITE_ROW) current = static_cast<int>(last.Int(0));
    }
    if (current == failed) return true;
    Statement s(db_, "INSERT INTO alarms(at, failed) VALUES(?1, ?2)");
    s.Bind(1, HostTimeText(at)).Bind(2, int64_t{failed});
    if (!s.Run()) {
        Report("writing the alarm", s.Error());
        WriteFailed(s.Code());
        return false;
    }
    failedForSpace_ = false;
    return true;
}

bool Store::AddEvents(const std::vector<StoredEvent>& events, std::string& error) {
    if (events.empty()) return true;
    if (failedForSpace_) Reopen();
    if (!Exec(db_, "BEGIN IMMEDIATE", error)) return false;
    for (const auto& e : events) {
        Statement s(db_, "INSERT INTO events(at, text) VALUES(?1, ?2)");
        s.Bind(1, EventTimeText(e.at)).BindCp1250(2, e.text);
        if (!s.Run()) {
            error = s.Error();
            Rollback(db_);
            WriteFailed(s.Code());
            return false;
        }
    }
    if (!Exec(db_, "COMMIT", error)) {
        const int rc = sqlite3_extended_errcode(db_);
        Rollback(db_);
        WriteFailed(rc);
        return false;
    }
    failedForSpace_ = false;
    return true;
}

Store::ChargeResult Store::AddCharge(const StoredCharge& c, std::string* error,
                                     const std::vector<StoredEvent>* events) {
    if (failedForSpace_) Reopen();
    const bool withEvents = events && !events->empty();
    std::string why;
    auto failed = [&](int rc) {
        if (error) *error = why;
        // A statement that fails for space may have ended the transaction itself.
        if (withEvents && !sqlite3_get_autocommit(db_)) Rollback(db_);
        WriteFailed(rc);
        return ChargeResult::Failed;
    };
    if (withEvents) {
        if (!Exec(db_, "BEGIN IMMEDIATE", why)) return failed(sqlite3_extended_errcode(db_));
        for (const auto& e : *events) {
            Statement s(db_, "INSERT INTO events(at, text) VALUES(?1, ?2)");
            s.Bind(1, EventTimeText(e.at)).BindCp1250(2, e.text);
            if (!s.Run()) return why = s.Error(), failed(s.Code());
        }
    }
    Statement s(db_, kInsertCharge);
    if (!BindCharge(s, c, why)) return failed(SQLITE_OK);
    if (!s.Run()) return why = s.Error(), failed(s.Code());
    const bool repeated = sqlite3_changes(db_) == 0;
    if (withEvents && !Exec(db_, "COMMIT", why)) return failed(sqlite3_extended_errcode(db_));
    failedForSpace_ = false;
    if (reserveMissing_) MakeReserve();
    return repeated ? ChargeResult::Repeated : ChargeResult::Stored;
}

void Store::WriteFailed(int rc) {
    const int primary = rc & 0xFF;
    const bool space = primary == SQLITE_FULL || (primary == SQLITE_IOERR && sqlite3_system_errno(db_) == ENOSPC);
    if (!space) return;
    ++spaceFailures_;
    failedForSpace_ = true;
    // Left alone, the WAL only grows while the disk is full (its automatic checkpoint comes at
    // 1000 pages, which a small disk never holds), and the store would keep the disk full itself.
    std::string why;
    if (Exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", why)) return;
    // The checkpoint itself needs room where the database grows; the reserve makes it.
    if (!reservePath_.empty() && !reserveMissing_) {
        std::error_code ec;
        std::filesystem::remove(pbxtools::PathFromUtf8(reservePath_), ec);
        reserveMissing_ = true;
        if (Exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", why)) {
            Warn("the disk is full: the WAL of the database was emptied into it, with the room of " + reservePath_);
            MakeReserve();
            return;
        }
    }
    Report("checkpointing the WAL", why);
}

void Store::KeepReserve(const std::string& path, size_t bytes) {
    reservePath_ = path;
    reserveBytes_ = bytes;
    reserveMissing_ = !MakeReserve();
}

bool Store::MakeReserve() {
    const std::filesystem::path path = pbxtools::PathFromUtf8(reservePath_);
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == reserveBytes_ && !ec) return !(reserveMissing_ = false);
    // Written, not sized: a file with holes would hold no room.
    const std::string block(4096, '\0');
#ifdef _WIN32
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (size_t done = 0; out && done < reserveBytes_; done += block.size()) out.write(block.data(), block.size());
        out.flush();
        if (out) return !(reserveMissing_ = false);
    }
#else
    const int fd = OpenCreating(reservePath_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        bool written = true;
        for (size_t done = 0; written && done < reserveBytes_; done += block.size())
            written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        written = ::close(fd) == 0 && written;
        if (written) return !(reserveMissing_ = false);
    }
#endif
    std::filesystem::remove(path, ec);
    return !(reserveMissing_ = true);
}

bool Store::Reopen() {
    sqlite3* fresh = nullptr;
    const int flags = SQLITE_OPEN_NOFOLLOW | (mode_ == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (sqlite3_open_v2(path_.c_str(), &fresh, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(fresh);
        return false;
    }
    sqlite3_busy_timeout(fresh, 5000);
    sqlite3_extended_result_codes(fresh, 1);
    std::string why;
    if (!Exec(fresh, kWriterPragmas, why)) {
        sqlite3_close(fresh);
        return false;
    }
    // The old connection goes, with whatever state a write that failed for space left in it.
    FinalizeKept();
    sqlite3_close(db_);
    db_ = fresh;
    WatchCommits();
    WatchRequests();
    return true;
}

void Store::WatchCommits() {
    sqlite3_commit_hook(
        db_,
        [](void* self) {
            ++static_cast<Store*>(self)->commits_;
            return 0;  // the commit goes ahead
        },
        this);
}

bool Store::CheckWritable(std::string& error) {
    if (sqlite3_db_readonly(db_, "main") == 1) {
        error = "the database " + path_ + " cannot be written by this account or on its file system";
#ifndef _WIN32
        if (::access(path_.c_str(), W_OK) != 0) error += " (" + std::string(std::strerror(errno)) + ")";
#endif
        return false;
    }
    // The writes a charge brings, tried and undone: a damaged table or index, a trigger that
    // refuses, a file system mounted read-only since the open all show here.
    std::string why;
    if (!Exec(db_, "SAVEPOINT writable", why))
        return error = "the database " + path_ + " takes no writes: " + why, false;
    StoredCharge probe;
    probe.kind = -1;
    probe.callingNumber = "(write check)";
    probe.calledNumber = "(write check)";
    Statement charge(db_, kInsertCharge);
    std::string unbound;
    BindCharge(charge, probe, unbound);
    Statement event(db_, "INSERT INTO events(at, text) VALUES('write check', 'write check')");
    Statement alarm(db_, "INSERT INTO alarms(at, failed) VALUES('write check', 0)");
    const char* what = !charge.Run()  ? "a call charge"
                       : !event.Run() ? "an event"
                       : !alarm.Run() ? "an alarm"
                                      : nullptr;
    const std::string failure = what ? (!charge.Ok()  ? charge.Error()
                                        : !event.Ok() ? event.Error()
                                                      : alarm.Error())
                                     : "";
    std::string ignored;
    Exec(db_, "ROLLBACK TO writable", ignored);
    Exec(db_, "RELEASE writable", ignored);
    if (what) return error = "the database " + path_ + " cannot take " + what + ": " + failure, false;
    return true;
}

bool Store::AddCharges(const std::vector<StoredCharge>& charges, int& stored, int& repeated, std::string& error) {
    stored = repeated = 0;
    if (!Exec(db_, "BEGIN IMMEDIATE", error)) return false;
    for (const auto& c : charges) {
        Statement s(db_, kInsertCharge);
        const bool bound = BindCharge(s, c, error);
        if (!bound || !s.Run()) {
            if (bound) error = s.Error();
            const int rc = s.Code();
            Rollback(db_);
            WriteFailed(rc);
            stored = repeated = 0;
            return false;
        }
        (sqlite3_changes(db_) == 0 ? repeated : stored)++;
    }
    if (!Exec(db_, "COMMIT", error)) {
        const int rc = sqlite3_extended_errcode(db_);
        Rollback(db_);
        WriteFailed(rc);
        stored = repeated = 0;
        return false;
    }
    return true;
}

void Store::SetRequestOutcome(int64_t id, RequestOutcome outcome, const std::string& detail) {
    Statement s(db_, "UPDATE requests SET outcome = ?2, outcome_detail = ?3 WHERE id = ?1");
    s.Bind(1, id).Bind(2, std::string(RequestOutcomeName(outcome))).BindCp1250(3, detail);
    if (!s.Run()) Report("recording what the exchange answered to a request", s.Error());
}

void Store::SetLinkState(const std::string& state, const std::string& detail, int64_t pid) {
    Statement s(db_,
                "INSERT INTO link(id, state, detail, since, pid) VALUES(1, ?1, ?2, ?3, ?4) "
                "ON CONFLICT(id) DO UPDATE SET state = excluded.state, detail = excluded.detail, "
                "since = excluded.since, pid = excluded.pid");
    s.Bind(1, state).Bind(2, detail).Bind(3, LocalTimestamp()).Bind(4, pid);
    if (!s.Run()) Report("writing the link state", s.Error());
}

bool Store::ReadEvents(int64_t afterId, int limit, std::vector<StoredEvent>& out, std::string& error) {
    // With a limit, the last `limit` events, still in their order.
    Statement s(db_,
                "SELECT id, at, text FROM (SELECT id, at, text FROM events WHERE id > ?1 ORDER BY id DESC "
                "LIMIT ?2) ORDER BY id");
    s.Bind(1, afterId).Bind(2, int64_t{limit > 0 ? limit : -1});
    out.clear();
    while (s.Step() == SQLITE_ROW) {
        const std::string at = s.Bytes(1);
        out.push_back({s.Int(0), IsoLocalToOle(at).value_or(0.0), s.Cp1250(2), at});
    }
    if (!s.Ok()) return error = "reading the event log failed: " + s.Error(), false;
    return true;
}

bool Store::ReadCharges(const ChargeRange& range, std::vector<StoredCharge>& out, std::string& error) {
    // A call belongs to the day of its start; a range leaves out calls without a valid time.
    const bool bounded = !range.from.empty() || !range.to.empty();
    const std::string sql = std::string("SELECT ") + kChargeColumns +
                            " FROM charges WHERE ?1 = 0 OR (call_time IS NOT NULL AND substr(call_time, 1, 10) >= ?2 "
                            "AND substr(call_time, 1, 10) <= ?3) ORDER BY id";
    Statement s(db_, sql.c_str());
    s.Bind(1, int64_t{bounded ? 1 : 0});
    s.Bind(2, range.from).Bind(3, range.to.empty() ? std::string("9999-99-99") : range.to);
    out.clear();
    while (s.Step() == SQLITE_ROW) out.push_back(ChargeRow(s));
    if (!s.Ok()) return error = "reading the call charges failed: " + s.Error(), false;
    return true;
}

bool Store::ReadAlarms(std::vector<StoredAlarm>& out, std::string& error) {
    Statement s(db_, "SELECT at, failed FROM alarms ORDER BY id");
    out.clear();
    while (s.Step() == SQLITE_ROW) out.push_back({s.Bytes(0), static_cast<int>(s.Int(1))});
    if (!s.Ok()) return error = "reading the alarm history failed: " + s.Error(), false;
    return true;
}

bool Store::ReadRequests(int limit, std::vector<StoredRequest>& out, std::string& error) {
    Statement s(db_,
                "SELECT id, code, room, status, completed_at, completions, guest_no, first_name, last_name, "
                "queued_at, fetched_at, outcome, outcome_detail FROM requests "
                "WHERE completed_at IS NULL OR id IN (SELECT id FROM requests ORDER BY id DESC LIMIT ?1) "
                "ORDER BY id");
    s.Bind(1, int64_t{limit > 0 ? limit : -1});
    out.clear();
    while (s.Step() == SQLITE_ROW) {
        StoredRequest r;
        r.id = s.Int(0);
        r.code = s.Cp1250(1);
        r.room = s.Cp1250(2);
        r.status = s.Cp1250(3);
        r.completed = !s.IsNull(4);
        r.completedAt = s.Bytes(4);
        r.completions = static_cast<int>(s.Int(5));
        r.guestNumber = s.Cp1250(6);
        r.firstName = s.Cp1250(7);
        r.lastName = s.Cp1250(8);
        r.queuedAt = s.Bytes(9);
        r.fetchedAt = s.Bytes(10);
        const std::string outcome = s.Bytes(11);
        for (auto o :
             {RequestOutcome::Accepted, RequestOutcome::Refused, RequestOutcome::NoAnswer, RequestOutcome::SendFailed})
            if (outcome == RequestOutcomeName(o)) r.outcome = o;
        r.outcomeDetail = s.Cp1250(12);
        out.push_back(std::move(r));
    }
    if (!s.Ok()) return error = "reading the requests failed: " + s.Error(), false;
    return true;
}

bool Store::ReadGuests(std::vector<GuestStay>& out, std::string& error) {
    Statement s(db_,
                "SELECT room, guest_no, first_name, last_name, language, checked_in_at FROM guests "
                "ORDER BY length(room), room");
    out.clear();
    while (s.Step() == SQLITE_ROW)
        out.push_back({Guest{s.Cp1250(0), s.Cp1250(1), s.Cp1250(2), s.Cp1250(3), s.Cp1250(4)}, s.Bytes(5)});
    if (!s.Ok()) return error = "reading the guests failed: " + s.Error(), false;
    return true;
}

bool Store::ReadStatus(LinkStatus& st, std::string& error) {
    st = LinkStatus{};
    Statement link(db_, "SELECT state, detail, since, pid FROM link WHERE id = 1");
    if (link.Step() == SQLITE_ROW) {
        st.state = link.Bytes(0);
        st.detail = link.Bytes(1);
        st.since = link.Bytes(2);
        st.pid = link.Int(3);
    }
    if (!link.Ok()) return error = "reading the link state failed: " + link.Error(), false;
    Statement alarm(db_, "SELECT failed FROM alarms ORDER BY id DESC LIMIT 1");
    if (alarm.Step() == SQLITE_ROW) st.alarm = static_cast<int>(alarm.Int(0));
    if (!alarm.Ok()) return error = "reading the alarm failed: " + alarm.Error(), false;
    Statement queue(db_, "SELECT COUNT(*) FROM requests WHERE completed_at IS NULL");
    if (queue.Step() == SQLITE_ROW) st.queueLength = queue.Int(0);
    if (!queue.Ok()) return error = "reading the request queue failed: " + queue.Error(), false;
    std::vector<StoredEvent> last;
    if (!ReadEvents(0, 1, last, error)) return false;
    if (!last.empty()) st.lastEvent = last.back();
    return true;
}

std::vector<StoredEvent> Store::Events(int64_t afterId, int limit) {
    std::vector<StoredEvent> out;
    std::string error;
    if (!ReadEvents(afterId, limit, out, error)) ReportError(error);
    return out;
}

std::vector<StoredCharge> Store::Charges() {
    std::vector<StoredCharge> out;
    std::string error;
    if (!ReadCharges({}, out, error)) ReportError(error);
    return out;
}

std::vector<StoredAlarm> Store::Alarms() {
    std::vector<StoredAlarm> out;
    std::string error;
    if (!ReadAlarms(out, error)) ReportError(error);
    return out;
}

std::vector<StoredRequest> Store::Requests() {
    std::vector<StoredRequest> out;
    std::string error;
    if (!ReadRequests(0, out, error)) ReportError(error);
    return out;
}

LinkStatus Store::Status() {
    LinkStatus st;
    std::string error;
    if (!ReadStatus(st, error)) ReportError(error);
    return st;
}

std::optional<Store::QueueStamp> Store::ReadQueueStamp() {
    if (!dataVersion_ && sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &dataVersion_,
                                            nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<QueueStamp> stamp;
    if (sqlite3_step(dataVersion_) == SQLITE_ROW)
        stamp = QueueStamp{sqlite3_column_int64(dataVersion_, 0), requestChanges_};
    sqlite3_reset(dataVersion_);
    return stamp;
}

void Store::FinalizeKept() {
    for (sqlite3_stmt** kept : {&nextPending_, &dataVersion_}) {
        sqlite3_finalize(*kept);
        *kept = nullptr;
    }
}

void Store::WatchRequests() {
    sqlite3_update_hook(
        db_,
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
            if (std::strcmp(table, "requests") == 0) ++static_cast<Store*>(self)->requestChanges_;
        },
        this);
}

}  // namespace pbxhost
