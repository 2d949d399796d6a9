// SPDX-License-Identifier: MIT
// The store under the whole chain: real host, real driver, real simulator on loopback. A store
// that stops taking charges partway (a trigger refusing inserts into charges, installed through
// a connection of the test's own, as a full disk or a broken table refuses them while the rest of
// the database still works), and a host killed with SIGKILL in a burst of charges the simulator
// sends again until they are acknowledged: each call ends in the store exactly once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "chain.h"
#include "host/journal.h"

namespace pbxtoolstest {
namespace {

std::string Tcp(const std::string& port) { return "tcp:127.0.0.1:" + port; }

void ExpectAllAnsweredRight(const std::string& summary) {
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "unanswered"), 0) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;
}

// The i-th call of a burst: each differs from the others in its called number.
struct Call {
    std::string room, called, date, time;
    int seconds = 0, impulses = 0;
    std::string charge;
};

Call NthCall(int i) {
    Call c;
    c.room = std::to_string(101 + i % 5);
    c.called = "0" + std::to_string(1000000 + i);
    c.seconds = 30 + i % 600;
    c.impulses = 1 + i % 9;
    char money[16];
    std::snprintf(money, sizeof money, "%d.%02d", i % 40, (i * 7) % 100);
    c.charge = money;
    c.date = "2024-05-01";
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", 8 + i / 3600, i / 60 % 60, i % 60);
    c.time = time;
    return c;
}

std::string ChargeCommand(const Call& c) {
    return "charge " + c.room + " " + c.called + " " + std::to_string(c.seconds) + " " + c.charge + " " +
           std::to_string(c.impulses) + " " + c.date + " " + c.time;
}

// The test's own connection to the host's database.
class Db {
public:
    explicit Db(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Db() { sqlite3_close(db_); }
    bool Exec(const std::string& sql) {
        char* message = nullptr;
        const bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
        if (!ok) ADD_FAILURE() << (message ? message : "") << " in " << sql;
        sqlite3_free(message);
        return ok;
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(s);
        return rows;
    }
    std::string Value(const std::string& sql) {
        auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? "" : rows[0][0];
    }
    int64_t Count(const std::string& sql) {
        const std::string v = Value(sql);
        return v.empty() ? -1 : std::stoll(v);
    }

private:
    sqlite3* db_ = nullptr;
};

class StoreChainTest : public ChainTest {
protected:
    // Sends the calls [from, to) and waits for the simulator to have taken every command.
    void SendCalls(int from, int to) {
        std::string lines;
        for (int i = from; i < to; ++i) lines += ChargeCommand(NthCall(i)) + "\n";
        exchange->Write(lines);
        int ok = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ok < to - from && std::chrono::steady_clock::now() < deadline) {
            auto line = exchange->ReadLine(std::chrono::milliseconds(500));
            if (line && line->rfind("ok charge", 0) == 0) ++ok;
            if (line && line->rfind("error", 0) == 0) ADD_FAILURE() << *line;
        }
        ASSERT_EQ(ok, to - from) << exchange->Stderr();
    }
    int64_t StoredCalls() { return Db(Database()).Count("SELECT COUNT(*) FROM charges"); }
    // How often each call of the burst is in the store, by called number.
    std::map<std::string, int64_t> CallsStored() {
        std::map<std::string, int64_t> out;
        for (const auto& row :
             Db(Database()).Rows("SELECT CAST(called_number AS TEXT), COUNT(*) FROM charges GROUP BY 1"))
            out[row[0]] = std::stoll(row[1]);
        return out;
    }
    void ExpectEachCallOnce(int count) {
        auto stored = CallsStored();
        EXPECT_EQ(stored.size(), static_cast<size_t>(count));
        int missing = 0, twice = 0;
        for (int i = 0; i < count; ++i) {
            auto it = stored.find(NthCall(i).called);
            if (it == stored.end())
                ++missing;
            else if (it->second != 1)
                ++twice;
        }
        EXPECT_EQ(missing, 0) << "calls lost";
        EXPECT_EQ(twice, 0) << "calls stored more than once";
        EXPECT_EQ(Db(Database()).Value("PRAGMA integrity_check"), "ok");
    }
    size_t EventsStartingWith(const std::string& prefix) {
        size_t n = 0;
        for (const auto& e : EventTexts()) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    std::string JournalText() {
        std::ifstream in(pbxhost::JournalPath(Database()), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

const char* kRepeatedByHost = "Ponovljeni razgovor nije upisan dva puta: ";
const char* kRepeatedByDriver = "Ponovljeni razgovor nije proknjižen dva puta: ";
const char* kNotStored = "Razgovor nije upisan u bazu";

TEST_F(StoreChainTest, ChargesTheStoreRefusesGoToTheJournalAndComeBackOnceEach) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    SendCalls(0, 30);
    ASSERT_EQ(Control("settle 30"), "ok settle");
    ASSERT_EQ(StoredCalls(), 30);

    ASSERT_TRUE(Db(Database())
                    .Exec("CREATE TRIGGER broken BEFORE INSERT ON charges "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    SendCalls(30, 60);
    ASSERT_EQ(Control("settle 30"), "ok settle");
    // Every charge was acknowledged, and every one is on disk: 30 in the store, 30 in the journal.
    ExpectAllAnsweredRight(Summary());
    EXPECT_EQ(StoredCalls(), 30);
    std::string journal = JournalText();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 30) << journal;
    EXPECT_EQ(EventsStartingWith(kNotStored), 30u);
    ASSERT_FALSE(AlarmHistory().empty());
    EXPECT_EQ(AlarmHistory().back(), 1);
    Finished status = Cli({"status"});
    EXPECT_EQ(status.status, 3) << status.out << status.err;
    EXPECT_NE(status.out.find("30 call charge(s) wait in"), std::string::npos) << status.out;
    Finished listed = Cli({"charges"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.err.find("30 call charge(s) wait in"), std::string::npos) << "the bill says it is not whole";

    // Repaired while `run` goes on; the exchange meanwhile sends some calls again, with new Sequences.
    ASSERT_TRUE(Db(Database()).Exec("DROP TRIGGER broken;"));
    SendCalls(25, 35);
    ASSERT_EQ(Control("settle 30"), "ok settle");
    Finished imported = Cli({"charges", "--import-journal"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("moved 25 call charge(s)"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("5 were stored already"), std::string::npos) << imported.out;
    EXPECT_EQ(JournalText(), "");
    Finished again = Cli({"charges", "--import-journal"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("no call charges wait"), std::string::npos) << again.out;
    // 25..29 came again after they were stored: the store kept them once and said so.
    EXPECT_EQ(EventsStartingWith(kRepeatedByHost), 5u);
    ExpectEachCallOnce(60);
    Finished bill = Cli({"charges", "--from", "2024-05-01", "--to", "2024-05-01"});
    EXPECT_EQ(bill.status, 0);
    EXPECT_NE(bill.out.find("60 call(s)"), std::string::npos) << bill.out;
    EXPECT_EQ(bill.err, "");
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

TEST_F(StoreChainTest, AHostKilledInABurstOfChargesStoresEachCallOnceAfterItsRestarts) {
    constexpr int kCalls = 500;
    std::string port = StartExchange({"--retransmit", "1"});
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    SendCalls(0, kCalls);
    int kills = 0;
    std::vector<int64_t> killedAt;
    for (int64_t point : {50, 250, 450}) {
        const bool reached = WaitFor(
            [&] {
                exchange->Stdout();  // the simulator's chatter must not fill its pipe
                return StoredCalls() >= point;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(reached) << "stored " << StoredCalls() << " of " << point << "; host: " << host->Stderr();
        host->Signal(SIGKILL);
        ASSERT_EQ(host->Wait(std::chrono::seconds(10)).value_or(0), -SIGKILL);
        killedAt.push_back(StoredCalls());
        ++kills;
        StartHost(Tcp(port));
        // The database is there already: StartHost returns before the new run has even set up its
        // stop signals, which it has once it is connected and says so in the database.
        ASSERT_TRUE(WaitFor([&] {
            exchange->Stdout();
            std::string error;
            auto store = pbxhost::Store::Open(Database(), pbxhost::Store::Mode::ReadOnly, error);
            if (!store) return false;
            const auto status = store->Status();
            return status.pid == host->Pid() && status.state == "up";
        })) << host->Stderr();
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            exchange->Stdout();
            return StoredCalls() >= kCalls;
        },
        std::chrono::seconds(90)))
        << "stored " << StoredCalls();
    ASSERT_EQ(Control("settle 60", std::chrono::seconds(70)), "ok settle");
    const std::string summary = Summary();
    EXPECT_EQ(StopHost(SIGTERM), 0);

    ExpectEachCallOnce(kCalls);
    const size_t byHost = EventsStartingWith(kRepeatedByHost), byDriver = EventsStartingWith(kRepeatedByDriver);
    std::printf(
        "[ figures  ] %d charges sent, %d kills (stored then: %lld, %lld, %lld), %lld stored, repeats "
        "refused: %zu by the store (across restarts), %zu by the driver (within a run); simulator: %s\n",
        kCalls, kills, static_cast<long long>(killedAt[0]), static_cast<long long>(killedAt[1]),
        static_cast<long long>(killedAt[2]), static_cast<long long>(StoredCalls()), byHost, byDriver, summary.c_str());
    EXPECT_EQ(JournalText(), "") << "the store never refused: nothing was journalled";
}

}  // namespace
}  // namespace pbxtoolstest
