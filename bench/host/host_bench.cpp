// SPDX-License-Identifier: MIT
// pbxlink-host run against the simulator on loopback: the time to drain a burst of charges sent
// at once (as an exchange sends what it buffered during an outage), beside SQLite's own rate of
// one-row inserts each committed and synced (WAL, synchronous=FULL) in the same directory.
#include <sqlite3.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/store.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;
using pbxtoolstest::Process;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "pbxlink_bench_host: %s\n", why.c_str());
    std::exit(1);
}

// The simulator's answer to a control command: its "ok VERB" line, or it dies.
void Control(Process& exchange, const std::string& command, std::chrono::seconds timeout) {
    exchange.Write(command + "\n");
    const std::string verb = command.substr(0, command.find(' '));
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto line = exchange.ReadLine(std::chrono::milliseconds(200));
        if (!line) {
            if (!exchange.Running()) break;
            continue;
        }
        if (line->rfind("ok " + verb, 0) == 0) return;
        if (line->rfind("error", 0) == 0) Die("simulator: " + *line);
    }
    Die("no answer to '" + command + "' from the simulator: " + exchange.Stderr());
}

int64_t Count(const std::string& db, const char* table) {
    sqlite3* c = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const std::string sql = std::string("SELECT count(*) FROM ") + table;
        if (sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(c);
    return n;
}

struct Drain {
    double seconds = 0;
    int64_t charges = 0, events = 0;
};

// One run of the host on a fresh database: connected, then the burst, timed from the command to
// the last acknowledgement the simulator receives; the store is counted after the host stopped.
Drain DrainBurst(const std::filesystem::path& dir, int count) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A copy of the host of its own: the driver's trace file lands beside it, in this directory.
    const std::string host = (dir / "pbxlink-host").string();
    std::filesystem::copy_file(PBXLINK_HOST_EXE, host);
    const std::string db = (dir / "pbxlink.db").string();

    Process exchange(PBXLINK_EXCHANGE_EXE, {"--control"}, true);
    auto first = exchange.ReadLine(std::chrono::seconds(10));
    std::smatch m;
    if (!first || !std::regex_match(*first, m, std::regex("listening [0-9.]+:([0-9]+)")))
        Die("the simulator did not start: " + exchange.Stderr());
    Process run(host, {"--db", db, "run", "--line", "tcp:127.0.0.1:" + m[1].str(), "--library", PBXLINK_SHARED_LIBRARY,
                       "--trace-tag", "bench", "--quiet"});
    if (!run.Started()) Die("the host did not start");
    Control(exchange, "wait-connect 30", std::chrono::seconds(40));
    Control(exchange, "settle 30", std::chrono::seconds(40));

    Drain d;
    const auto start = Clock::now();
    // A rate of 0: all of them at once, as fast as the simulator writes them.
    Control(exchange, "charges " + std::to_string(count) + " 0", std::chrono::seconds(60));
    Control(exchange, "settle 600", std::chrono::seconds(620));
    d.seconds = SecondsSince(start);

    run.Signal(SIGTERM);
    if (run.Wait(std::chrono::seconds(30)).value_or(-1) != 0) Die("the host did not stop cleanly: " + run.Stderr());
    exchange.CloseInput();
    exchange.Wait(std::chrono::seconds(10));
    d.charges = Count(db, "charges");
    d.events = Count(db, "events");
    return d;
}

// One-row inserts, each its own synced commit, for at least `seconds`; rows per second.
double SqliteCommitRate(const std::filesystem::path& dir, double seconds) {
    const std::string db = (dir / "sqlite-rate.db").string();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    sqlite3* c = nullptr;
    if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) Die("cannot open " + db);
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(c, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(c));
    };
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    exec(
        "CREATE TABLE charges(id INTEGER PRIMARY KEY AUTOINCREMENT, calling BLOB, called BLOB, at REAL, "
        "charge REAL, impulses INTEGER)");
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c, "INSERT INTO charges(calling, called, at, charge, impulses) VALUES(?1, ?2, ?3, ?4, ?5)",
                           -1, &s, nullptr) != SQLITE_OK)
        Die(sqlite3_errmsg(c));
    int64_t rows = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        sqlite3_bind_text(s, 1, "101", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, "0123456789", -1, SQLITE_STATIC);
        sqlite3_bind_double(s, 3, 45413.25 + rows / 86400.0);
        sqlite3_bind_double(s, 4, 1.5);
        sqlite3_bind_int(s, 5, 3);
        if (sqlite3_step(s) != SQLITE_DONE) Die(sqlite3_errmsg(c));
        sqlite3_reset(s);
        ++rows;
        elapsed = SecondsSince(start);
    }
    sqlite3_finalize(s);
    sqlite3_close(c);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    return rows / elapsed;
}

// The store alone, without the driver and the line: each charge with its three events in one
// transaction, as the runtime hands them over, for at least `seconds`; charges per second.
double StoreChargeRate(const std::filesystem::path& dir, double seconds) {
    const std::string db = (dir / "store-rate.db").string();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    std::string error;
    int64_t charges = 0;
    double elapsed = 0;
    {
        auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Create, error);
        if (!store) Die(error);
        const std::vector<pbxhost::StoredEvent> events = {
            {0, 45413.25, "Primljen je paket: <Msg Command=\"PostCharge\" Sequence=\"1\">...</Msg>", {}},
            {0, 45413.25, "Primljena je naredba PostCharge", {}},
            {0, 45413.25, "Razgovor 101: 0123456789 01.05.2024 06:00:00       1,50", {}}};
        const auto start = Clock::now();
        while (elapsed < seconds) {
            pbxhost::StoredCharge c;
            c.kind = 105;
            c.callTime = 45413.25 + charges / 86400.0;
            c.durationDays = 60 / 86400.0;
            c.callingNumber = "101";
            c.calledNumber = "0123456789";
            c.impulses = 3;
            c.charge = 1.5;
            c.postedAt = "2024-05-01T06:00:00+02:00";
            if (store->AddCharge(c, &error, &events) != pbxhost::Store::ChargeResult::Stored) Die(error);
            ++charges;
            elapsed = SecondsSince(start);
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    return charges / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 10000;
    if (argc > 1) count = std::atoi(argv[1]);
    if (count <= 0) Die("usage: pbxlink_bench_host [CHARGES]");
    const std::filesystem::path dir = PBXLINK_BENCH_HOST_DIR;
    std::filesystem::create_directories(dir);

    // SQLite's rate before and after the drain: the better of the two is the one compared with.
    const double before = SqliteCommitRate(dir, 3.0);
    const Drain d = DrainBurst(dir / "run", count);
    const double after = SqliteCommitRate(dir, 3.0);
    const double sqlite = before > after ? before : after;
    const double store = StoreChargeRate(dir, 3.0);
    const double host = count / d.seconds;

    std::printf("directory                       %s\n", dir.string().c_str());
    std::printf("burst                           %d charges over loopback, sent at once\n", count);
    std::printf("host drained it in              %.2f s\n", d.seconds);
    std::printf("host rate                       %.0f charges/s\n", host);
    std::printf("stored                          %lld charges, %lld events\n", static_cast<long long>(d.charges),
                static_cast<long long>(d.events));
    std::printf("SQLite insert+commit (WAL, synchronous=FULL)  %.0f rows/s before, %.0f after\n", before, after);
    std::printf("store alone (charge + 3 events, one commit)   %.0f charges/s, %.2f of SQLite's\n", store,
                store / sqlite);
    std::printf("ratio host / SQLite             %.2f\n", host / sqlite);
    if (d.charges != count)
        Die("the store holds " + std::to_string(d.charges) + " charges, not " + std::to_string(count));
    return 0;
}
