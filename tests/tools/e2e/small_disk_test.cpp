// SPDX-License-Identifier: MIT
// The store on a disk that fills up: a small tmpfs holds the database and the journal, the real
// host runs the real driver, and the simulator repeats every charge that was not acknowledged.
// What the exchange heard "taken" must be in the store once the host is running again, whatever
// happened to the host meanwhile: a full disk, a clean stop, a SIGKILL.
//
// PBXLINK_E2E_HOST names another build of pbxlink-host to play the same scenario against (the
// figures it prints are then that build's).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <atomic>

#include "chain.h"
#include "notify_socket.h"
#include "host/journal.h"
#include "host/run_state.h"

namespace pbxtoolstest {
namespace {

std::string Tcp(const std::string& port) { return "tcp:127.0.0.1:" + port; }

std::string CalledNumber(int i) { return "0" + std::to_string(2000000 + i); }

std::string ChargeCommand(int i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", 8 + i / 3600, i / 60 % 60, i % 60);
    return "charge " + std::to_string(101 + i % 50) + " " + CalledNumber(i) + " " + std::to_string(30 + i % 600) + " " +
           std::to_string(i % 40) + ".50 " + std::to_string(1 + i % 9) + " 2024-05-02 " + time;
}

// What became of every charge the simulator sent.
struct Figures {
    int sent = 0, acknowledged = 0, stored = 0, lost = 0, twice = 0;
    std::string Text() const {
        return std::to_string(sent) + " sent, " + std::to_string(acknowledged) + " acknowledged, " +
               std::to_string(stored) + " stored, " + std::to_string(lost) + " acknowledged but not stored, " +
               std::to_string(twice) + " stored twice";
    }
};

class SmallDiskTest : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        if (const char* other = std::getenv("PBXLINK_E2E_HOST")) {
            std::filesystem::remove(hostExe);
            std::filesystem::copy_file(other, hostExe);
        }
    }
    void TearDown() override {
        keepFull_ = false;
        if (filler_.joinable()) filler_.join();
        ChainTest::TearDown();
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
        if (!journalDisk_.empty()) {
            ::unsetenv("PBXLINK_JOURNAL");
            ::umount2(journalDisk_.c_str(), MNT_DETACH);
        }
    }

    // A tmpfs of `size` holding the database (and, beside it, the journal); false when this
    // account may not mount one.
    bool Mount(const std::string& size) {
        disk_ = dir.File("disk");
        std::filesystem::create_directory(disk_);
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); run the test as root";
            return false;
        }
        mounted_ = true;
        database = disk_ + "/hotel.db";
        return true;
    }

    // The journal on a tmpfs of its own (PBXLINK_JOURNAL, which the host and the desk's commands
    // inherit), as the README recommends; false when this account may not mount one.
    bool MountJournalDisk(const std::string& size) {
        const std::string where = dir.File("journal-disk");
        std::filesystem::create_directory(where);
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); run the test as root";
            return false;
        }
        journalDisk_ = where;
        ::setenv("PBXLINK_JOURNAL", (journalDisk_ + "/hotel.charge-journal").c_str(), 1);
        return true;
    }
    std::string Journal() {
        return journalDisk_.empty() ? pbxhost::JournalPath(Database()) : journalDisk_ + "/hotel.charge-journal";
    }

    // Takes every block that is left, on the database's disk and on the journal's.
    void FillDisk() {
        for (const std::string& disk : {disk_, journalDisk_}) {
            if (disk.empty()) continue;
            std::ofstream filler(disk + "/filler", std::ios::binary | std::ios::app);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
    }
    // Keeps the disks full until FreeDisk: whatever space the store gives back (a checkpoint that
    // truncates the WAL, the reserve it gives up) is taken again within a millisecond, as another
    // program filling the disk would, so that the host finds no room when it tries again.
    void KeepDiskFull() {
        FillDisk();
        keepFull_ = true;
        filler_ = std::thread([this] {
            while (keepFull_) {
                FillDisk();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Until the running host holds a charge in memory.
    bool WaitForHeld() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            exchange->Stdout();  // the simulator's chatter must not fill its pipe
            auto state = State();
            if (state && state->held > 0 && state->pid == host->Pid()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void FreeDisk() {
        keepFull_ = false;
        if (filler_.joinable()) filler_.join();
        std::filesystem::remove(disk_ + "/filler");
        if (!journalDisk_.empty()) std::filesystem::remove(journalDisk_ + "/filler");
    }

    void SendCalls(int from, int to) {
        std::string lines;
        for (int i = from; i < to; ++i) lines += ChargeCommand(i) + "\n";
        exchange->Write(lines);
        int ok = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ok < to - from && std::chrono::steady_clock::now() < deadline) {
            auto line = exchange->ReadLine(std::chrono::milliseconds(500));
            if (line && line->rfind("ok charge", 0) == 0) ++ok;
        }
        ASSERT_EQ(ok, to - from) << exchange->Stderr();
    }

    std::map<std::string, int64_t> StoredByCalledNumber() {
        std::map<std::string, int64_t> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT CAST(called_number AS TEXT), COUNT(*) FROM charges GROUP BY 1", -1, &s,
                               nullptr);
            while (s && sqlite3_step(s) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] += sqlite3_column_int64(s, 1);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        // Charges still in the journal are on disk too; the next run or an import takes them in.
        std::ifstream journal(Journal(), std::ios::binary);
        std::string line;
        while (std::getline(journal, line))
            if (auto c = pbxhost::ParseJournalLine(line)) out[c->calledNumber]++;
        return out;
    }

    // From the simulator's log: each charge it sent, whether the driver acknowledged it, and the store.
    Figures Count() {
        std::map<std::string, std::string> calledBySequence;
        std::set<std::string> acknowledged;
        for (const auto& l : ExchangeLog()) {
            if (l.Get("dir") == "tx" && l.Get("command") == "PostCharge" && !l.Field("CalledNumber").empty())
                calledBySequence[l.Get("sequence")] = l.Field("CalledNumber");
            if (l.Get("dir") == "rx" && l.Get("command") == "Acknowledgment" && l.Field("Success") == "TRUE")
                acknowledged.insert(l.Get("sequence"));
        }
        const auto stored = StoredByCalledNumber();
        Figures f;
        f.sent = static_cast<int>(calledBySequence.size());
        for (const auto& [sequence, called] : calledBySequence) {
            auto it = stored.find(called);
            const bool acked = acknowledged.count(sequence) > 0;
            f.acknowledged += acked;
            f.stored += it != stored.end();
            f.lost += acked && it == stored.end();
            f.twice += it != stored.end() && it->second > 1;
        }
        return f;
    }

    std::string RawState() {
        std::ifstream in(pbxhost::RunStatePath(Database()), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str() + " (host " + std::to_string(host->Pid()) + ")";
    }
    std::optional<pbxhost::RunState> State() { return pbxhost::ReadRunState(pbxhost::RunStatePath(Database())); }

    std::string disk_, journalDisk_, reason_;
    std::atomic<bool> keepFull_{false};
    std::thread filler_;
    bool mounted_ = false;
};

// How the run that holds charges ends while the disk is full.
struct EndCase {
    const char* name;
    int signal;
    int exit;  // -signal: killed
};

class HeldCharges : public SmallDiskTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(HeldCharges, AreNeverAcknowledgedAndAreStoredOnceSpaceComesBack) {
    constexpr int kCalls = 1200, kBeforeFull = 200;
    // The journal apart from the database: on one disk, each checkpoint that empties the WAL gives
    // the journal room again, and whether a charge is ever held would be a race with the filler.
    if (!Mount("8m") || !MountJournalDisk("1m")) GTEST_SKIP() << reason_;
    // The service manager's watchdog must stay fed while the line is held down.
    NotifySocket notify(dir.File("notify"));
    ASSERT_TRUE(notify.Bound());
    hostEnvironment.set = {"NOTIFY_SOCKET=" + dir.File("notify"), "WATCHDOG_USEC=10000000"};
    notify.Listen();
    std::string port = StartExchange({"--retransmit", "1"});
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    SendCalls(0, kBeforeFull);
    ASSERT_EQ(Control("settle 30"), "ok settle");

    KeepDiskFull();
    SendCalls(kBeforeFull, kCalls);
    EXPECT_TRUE(WaitForHeld()) << "no charge is held; state: " << RawState();
    const auto heldAt = Clock::now();
    // The exchange cannot get rid of the rest: the host stores none, so it may acknowledge none.
    EXPECT_NE(Control("settle 3"), "ok settle") << "charges were acknowledged while the disk was full";
    EXPECT_EQ(State() ? State()->alarm : -2, 1);

    // The operator sees it, though the database takes no alarm.
    Finished status = Cli({"status"});
    EXPECT_EQ(status.status, 3) << status.out << status.err;
    EXPECT_NE(status.out.find("alarm:  ON"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("call charge(s) on no disk"), std::string::npos) << status.out;
    Finished listed = Cli({"charges"});
    EXPECT_NE(listed.err.find("call charge(s) are on no disk"), std::string::npos) << listed.err;

    notify.StopListening();
    EXPECT_LE(notify.LongestKeepAliveGap(heldAt, Clock::now()), std::chrono::milliseconds(2500));
    EXPECT_GE(notify.KeepAlives(heldAt, Clock::now()), 2u) << "no keep-alive while the line was held down";

    host->Signal(GetParam().signal);
    const auto ended = host->Wait(std::chrono::seconds(20));
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, GetParam().exit) << host->Stderr();
    // A clean stop says where the charges it held went.
    if (GetParam().signal != SIGKILL) {
        EXPECT_NE(host->Stderr().find("were on no disk when 'run' stopped"), std::string::npos) << host->Stderr();
    }

    FreeDisk();
    StartHost(Tcp(port));
    // A bound for a slow build (the sanitizers'), not a limit of the host's: it returns once settled.
    ASSERT_EQ(Control("settle 150", std::chrono::seconds(160)), "ok settle") << host->Stderr();
    const Figures f = Count();
    std::printf("[ figures  ] 8 MiB tmpfs, its journal on a 1 MiB one, both full after %d charges, %s while full: %s\n",
                kBeforeFull, GetParam().name, f.Text().c_str());
    EXPECT_EQ(f.sent, kCalls);
    EXPECT_EQ(f.lost, 0) << "acknowledged charges lost";
    EXPECT_EQ(f.stored, kCalls);
    EXPECT_EQ(f.twice, 0);
    EXPECT_EQ(StopHost(SIGTERM), 0) << host->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldCharges,
                         ::testing::Values(EndCase{"Killed", SIGKILL, -SIGKILL}, EndCase{"Stopped", SIGTERM, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmallDiskTest, TheWriteAheadLogDoesNotKeepASmallDiskFull) {
    constexpr int kCalls = 1200;
    if (!Mount("1m")) GTEST_SKIP() << reason_;
    std::string port = StartExchange({"--retransmit", "1"});
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    SendCalls(0, kCalls);
    // The disk holds the calls themselves; the log of their writes must not take it.
    EXPECT_EQ(Control("settle 20", std::chrono::seconds(30)), "ok settle") << host->Stderr();
    const Figures f = Count();
    std::printf("[ figures  ] 1 MiB tmpfs: %s\n", f.Text().c_str());
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(f.stored, kCalls);
    EXPECT_EQ(f.twice, 0);
    const int code = StopHost(SIGTERM);
    EXPECT_EQ(host->Stderr().find("NOT STORED"), std::string::npos) << host->Stderr();
    EXPECT_EQ(code, 0) << host->Stderr();
}

}  // namespace
}  // namespace pbxtoolstest

namespace pbxtoolstest {
namespace {

// A database `run` cannot write would send every charge to the journal from the first: it is
// refused at the start, with the reason.
TEST_F(SmallDiskTest, RunRefusesADatabaseItCannotWrite) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(StopHost(SIGTERM), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TRIGGER broken BEFORE INSERT ON charges BEGIN SELECT RAISE(ABORT, 'damaged'); END;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    Finished run = RunToEnd(
        hostExe, {"--db", Database(), "run", "--line", Tcp(port), "--library", PBXLINK_SHARED_LIBRARY, "--quiet"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot take a call charge: damaged"), std::string::npos) << run.err;
}

TEST_F(SmallDiskTest, RunRefusesADatabaseOnAReadOnlyFileSystem) {
    if (!Mount("1m")) GTEST_SKIP() << reason_;
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(StopHost(SIGTERM), 0);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    Finished run = RunToEnd(
        hostExe, {"--db", Database(), "run", "--line", Tcp(port), "--library", PBXLINK_SHARED_LIBRARY, "--quiet"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace pbxtoolstest
