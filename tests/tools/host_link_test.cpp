// Line supervision as the driver sees it through PollLink, ReadByte, WriteBytes and ResetLink,
// on a scripted line and a clock the test moves.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host/line.h"

namespace {

using pbxhost::LinkSupervisor;

class FakeClock : public pbxhost::Clock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override {
        now += ms;
        slept += ms;
    }
    int64_t now = 1000;
    int64_t slept = 0;
};

struct LineScript {
    std::deque<bool> opens;  // answers of Open, then openDefault
    bool openDefault = true;
    std::deque<std::string> reads;  // chunks; "" = nothing within the wait; "!" = connection gone
    bool writeOk = true;
    std::vector<int64_t> openedAt;
    int closes = 0;
    int readCalls = 0;
    std::string written;
};

class FakeLine : public pbxhost::Line {
public:
    FakeLine(LineScript& s, FakeClock& c) : s_(s), c_(c) {}
    bool Open(std::string& error) override {
        s_.openedAt.push_back(c_.now);
        bool ok = s_.openDefault;
        if (!s_.opens.empty()) {
            ok = s_.opens.front();
            s_.opens.pop_front();
        }
        if (!ok) error = "Connection refused";
        return ok;
    }
    void Close() override { s_.closes++; }
    int Read(unsigned char* buffer, int size, int waitMs, std::string& reason) override {
        s_.readCalls++;
        if (s_.reads.empty() || s_.reads.front().empty()) {
            if (!s_.reads.empty()) s_.reads.pop_front();
            c_.now += waitMs;
            return 0;
        }
        std::string chunk = s_.reads.front();
        s_.reads.pop_front();
        if (chunk == "!") {
            reason = "closed by the exchange";
            return -1;
        }
        int n = std::min<int>(size, static_cast<int>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        return n;
    }
    bool WriteAll(const char* bytes, size_t count, std::string& reason) override {
        if (!s_.writeOk) {
            reason = "Broken pipe";
            return false;
        }
        s_.written.append(bytes, count);
        return true;
    }
    std::string Describe() const override { return "fake"; }

private:
    LineScript& s_;
    FakeClock& c_;
};

class LinkTest : public ::testing::Test {
protected:
    LinkSupervisor& Make(int byteWait = 10) {
        pbxhost::LinkObserver o;
        o.up = [this](const std::string&) { observed.push_back("up"); };
        o.down = [this](const std::string& why) { observed.push_back("down: " + why); };
        o.retryFailed = [this](const std::string& why, int64_t) { observed.push_back("retry: " + why); };
        link = std::make_unique<LinkSupervisor>(std::make_unique<FakeLine>(script, clock), clock, byteWait, o);
        return *link;
    }
    std::vector<int32_t> Polls(int n) {
        std::vector<int32_t> answers;
        for (int i = 0; i < n; ++i) answers.push_back(link->Poll());
        return answers;
    }
    LineScript script;
    FakeClock clock;
    std::unique_ptr<LinkSupervisor> link;
    std::vector<std::string> observed;
};

TEST_F(LinkTest, AnUpLineAnswersZeroAndHandsOutBufferedBytesWithoutReadingAgain) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    EXPECT_EQ(Polls(3), (std::vector<int32_t>{0, 0, 0}));
    script.reads = {"\x02" "00<M", ""};
    std::string got;
    unsigned char b = 0;
    while (l.ReadByte(b) == 0) got += static_cast<char>(b);
    EXPECT_EQ(got, "\x02" "00<M");
    EXPECT_EQ(script.readCalls, 2) << "one read for the chunk, one that found nothing";
    EXPECT_EQ(l.Write("abc", 3), 0);
    EXPECT_EQ(script.written, "abc");
}

TEST_F(LinkTest, ALostLineIsReportedOnceThenRecoveredOnceAfterTheDriversReset) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    script.reads = {"!"};
    unsigned char b = 0;
    EXPECT_EQ(l.ReadByte(b), -99);
    // Reported down although the exchange would take the connection back at once.
    EXPECT_EQ(l.Poll(), -1);
    l.Reset();  // what the driver does on the first -1
    EXPECT_EQ(Polls(3), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(observed, (std::vector<std::string>{"up", "down: closed by the exchange", "up"}));
}

TEST_F(LinkTest, ReconnectionBacksOffUpToItsCapAndRecoveryIsReportedOnce) {
    auto& l = Make();
    script.opens = {false, false, false, false, false, false, false, false};
    EXPECT_FALSE(l.Start());
    EXPECT_EQ(l.Poll(), -1);
    l.Reset();
    // Poll for a while: every down poll paces the loop by sleeping on the clock.
    for (int i = 0; i < 10000 && l.Poll() != 1; ++i) {
    }
    ASSERT_EQ(script.openedAt.size(), 9u) << "start, reset, six failed retries and the one that worked";
    std::vector<int64_t> gaps;
    for (size_t i = 2; i < script.openedAt.size(); ++i) gaps.push_back(script.openedAt[i] - script.openedAt[i - 1]);
    std::vector<int64_t> expected = {100, 200, 400, 800, 1600, 2000, 2000};
    ASSERT_EQ(gaps.size(), expected.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_GE(gaps[i], expected[i]) << i;
        EXPECT_LT(gaps[i], expected[i] + LinkSupervisor::kDownPollWaitMs + 1) << i;
    }
    EXPECT_EQ(Polls(2), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(std::count(observed.begin(), observed.end(), "up"), 1);
}

TEST_F(LinkTest, AResetThatReconnectsAtOnceIsNoOutage) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    l.Reset();
    EXPECT_EQ(Polls(2), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.openedAt.size(), 2u);
}

TEST_F(LinkTest, ADeadLineIsFatalForReadsAndWritesAndPacesTheDriver) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    script.writeOk = false;
    EXPECT_EQ(l.Write("x", 1), -99);
    EXPECT_FALSE(l.IsUp());
    int64_t before = clock.slept;
    unsigned char b = 0;
    EXPECT_EQ(l.ReadByte(b), -99);
    EXPECT_EQ(l.Write("x", 1), -99);
    EXPECT_EQ(l.Poll(), -1);
    EXPECT_GE(clock.slept - before, 2 * LinkSupervisor::kDownPollWaitMs) << "a dead line must not be spun on";
}

TEST_F(LinkTest, AQuietLineWaitsTheByteWaitAndAnswersNoByte) {
    auto& l = Make(25);
    ASSERT_TRUE(l.Start());
    int64_t before = clock.now;
    unsigned char b = 0;
    EXPECT_EQ(l.ReadByte(b), 1);
    EXPECT_EQ(clock.now - before, 25);
}

}  // namespace
