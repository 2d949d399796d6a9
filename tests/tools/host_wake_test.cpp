// SPDX-License-Identifier: MIT
// The line's wake on the system's own means, with a real SQLite file: what ends a wait and what
// does not. A wait that should end is given far longer than it needs, so that a fault shows as
// the wrong reason, not as a race.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "host/runtime.h"
#include "host/store.h"
#include "host/wake.h"
#include "host_fakes.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::LineWake;
using pbxhost::Store;

constexpr int kLongMs = 20000;  // never reached when the wait ends as it should

class WakeTest : public ::testing::Test {
public:  // the table's steps work on the fixture
    void SetUp() override {
        ASSERT_EQ(::pipe(line), 0);
        std::string error;
        store = Store::Open(db(), Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        std::string warning;
        wake = pbxhost::MakeLineWake(db(), warning);
        ASSERT_TRUE(wake) << warning;
        ASSERT_TRUE(wake->WatchesDatabase()) << warning;
    }
    void TearDown() override {
        for (int fd : line) ::close(fd);
    }
    std::string db() const { return dir.File("hotel.db"); }
    // A check-in queued by another program: a connection of its own, closed after its commit.
    void FrontDeskChecksIn(const std::string& room) {
        std::string error;
        auto desk = Store::Open(db(), Store::Mode::Existing, error);
        ASSERT_TRUE(desk) << error;
        int64_t id = 0;
        ASSERT_EQ(desk->CheckIn({room, "7", "Ana", "Horvat", "HR"}, id), Store::DeskResult::Queued);
    }

    pbxtoolstest::TempDir dir;
    int line[2] = {-1, -1};  // a line that has bytes once the test writes them
    std::unique_ptr<Store> store;
    std::unique_ptr<LineWake> wake;
    std::thread waker;
};

TEST_F(WakeTest, EachCauseEndsTheWaitAndIsReportedAsItself) {
    const struct Case {
        const char* name;
        std::function<void(WakeTest&)> cause;
        bool line, database, woken;
    } cases[] = {
        {"a check-in queued by the front desk", [](WakeTest& t) { t.FrontDeskChecksIn("101"); }, false, true, false},
        {"a byte on the line", [](WakeTest& t) { ASSERT_EQ(::write(t.line[1], "x", 1), 1); }, true, false, false},
        {"a stop asked before the wait", [](WakeTest& t) { t.wake->Wake(); }, false, false, true},
        {"a stop asked from another thread", [](WakeTest& t) { t.waker = std::thread([&t] { t.wake->Wake(); }); },
         false, false, true},
        {"another file of the directory written, then a stop",
         [](WakeTest& t) {
             std::ofstream(t.dir.File("hotel.db.run-state")) << "running";
             t.wake->Wake();
         },
         false, false, true},
        {"a byte, a stop and a check-in together",
         [](WakeTest& t) {
             t.FrontDeskChecksIn("102");
             ASSERT_EQ(::write(t.line[1], "x", 1), 1);
             t.wake->Wake();
         },
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.cause(*this);
        const LineWake::Woken w = wake->Wait(line[0], kLongMs, true);
        if (waker.joinable()) waker.join();
        EXPECT_EQ(w.line, c.line);
        EXPECT_EQ(w.database, c.database);
        EXPECT_EQ(w.woken, c.woken);
        char drained[8];
        if (w.line) {
            ASSERT_EQ(::read(line[0], drained, sizeof drained), 1);
        }
        // What ended this wait is taken: the next one waits for something new.
        const LineWake::Woken after = wake->Wait(line[0], 0, true);
        EXPECT_FALSE(after.line || after.database || after.woken);
    }
}

TEST_F(WakeTest, AWriteNotWatchedForIsKeptForTheNextWaitThatWatches) {
    FrontDeskChecksIn("104");
    const LineWake::Woken unwatched = wake->Wait(line[0], 0, false);
    EXPECT_FALSE(unwatched.database);
    EXPECT_TRUE(wake->Wait(line[0], kLongMs, true).database);
}

TEST_F(WakeTest, TheDatabaseIsStillWatchedAfterSqliteMadeItsLogAnew) {
    // The last connection's close removes the write-ahead log; the next one makes a new file.
    store.reset();
    while (wake->Wait(line[0], 0, true).database) {
    }
    std::string error;
    store = Store::Open(db(), Store::Mode::Create, error);
    ASSERT_TRUE(store) << error;
    while (wake->Wait(line[0], 0, true).database) {
    }
    FrontDeskChecksIn("103");
    EXPECT_TRUE(wake->Wait(line[0], kLongMs, true).database);
}

// A line whose bytes come through a pipe, waited on as the host's own lines are.
class PipeLine : public pbxhost::Line {
public:
    explicit PipeLine(int fd) : fd_(fd) {}
    bool Open(std::string&) override { return true; }
    void Close() override {}
    int Read(unsigned char* buffer, int size, int, std::string&) override {
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(size));
        return n > 0 ? static_cast<int>(n) : 0;
    }
    bool WriteAll(const char*, size_t, std::string&) override { return true; }
    std::string Describe() const override { return "pipe"; }
    int WaitHandle() const override { return fd_; }

private:
    int fd_;
};

// The whole way in one process: the driver's calls to the host's record, the supervisor's idle
// wait on the real wake, and the store. The test's clock stands still, so that nothing is found
// by looking again after a while: only the wake can bring the request or the stop.
TEST_F(WakeTest, TheHostsIdleWaitEndsForTheFrontDesksRequestAndForAStop) {
    pbxtoolstest::StepClock clock;
    pbxhost::LinkSupervisor link(std::make_unique<PipeLine>(line[0]), clock, 10);
    link.SetWake(wake.get());
    ASSERT_TRUE(link.Start());
    clock.now += pbxhost::LinkSupervisor::kTrafficWindowMs;
    pbxhost::HostRuntime host(*store, link, nullptr, clock);
    HostInterface& r = host.Record();
    RequestRecord request{};
    unsigned char byte = 0;
    ASSERT_NE(r.FetchRequest(r.InstanceName, &request), 0);
    ASSERT_EQ(link.ByteWaitMs(), pbxhost::LinkSupervisor::kIdleByteWaitMs);

    FrontDeskChecksIn("105");
    EXPECT_EQ(r.ReadByte(r.InstanceName, &byte), 1) << "no byte: the wait ended for the database";
    ASSERT_EQ(r.FetchRequest(r.InstanceName, &request), 0) << "the next pass hands the request out";
    EXPECT_EQ(std::string(PbxStringText(&request.RoomNumber)), "105");
    r.CompleteRequest(r.InstanceName, &request);
    for (PbxString* text : {&request.RequestCode, &request.RoomNumber}) PbxStringRelease(text);

    std::thread stopper([&host] { host.RequestStop(); });
    EXPECT_EQ(r.ReadByte(r.InstanceName, &byte), 1);
    stopper.join();
    EXPECT_NE(r.StopRequested(r.InstanceName), 0);
}

TEST(Wake, ADatabaseThatCannotBeWatchedStillLetsAStopEndTheWait) {
    std::string warning;
    auto wake = pbxhost::MakeLineWake("/nonexistent-directory-of-pbxlink/hotel.db", warning);
    ASSERT_TRUE(wake);
    EXPECT_FALSE(wake->WatchesDatabase());
    EXPECT_NE(warning.find("/nonexistent-directory-of-pbxlink"), std::string::npos) << warning;
    int line[2];
    ASSERT_EQ(::pipe(line), 0);
    wake->Wake();
    EXPECT_TRUE(wake->Wait(line[0], kLongMs, true).woken);
    for (int fd : line) ::close(fd);
}

}  // namespace
