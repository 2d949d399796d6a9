// SPDX-License-Identifier: MIT
// Line supervision as the driver sees it through PollLink, ReadByte, WriteBytes and ResetLink,
// on a scripted line and a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/line.h"
#include "host_fakes.h"

namespace {

using pbxhost::LinkSupervisor;

// Runs LinkSupervisor on simulated time: sleeps, quiet reads and scripted waits just add to the
// clock, so long outages pass at once and the loops end because their passes move it. Make builds
// a supervisor over a FakeLine, which takes its answers from the fixture's LineScript and records
// there what was asked of it. The tests then call Start, Poll, ReadByte, Write and Reset directly,
// or let DriverPass call them in the driver's order. IdleLinkTest adds a FakeWake, to check how
// long a quiet line waits and when the queue must be looked at.
class FakeClock : public pbxhost::Clock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override {
        now += ms;
        slept += ms;
    }
    int64_t now = 1000;
    // Counts SleepMs alone. A quiet read or a wake's wait moves now but not this, so a test can
    // tell who did the waiting.
    int64_t slept = 0;
};

// The script and the record of one line. It lives in the fixture because the supervisor owns the
// FakeLine, and the test must still reach it. Assigning a fresh LineScript resets both between the
// cases of a table.
struct LineScript {
    std::deque<bool> opens;  // answers of Open, then openDefault
    bool openDefault = true;
    std::deque<std::string> reads;  // chunks; "" = nothing within the wait; "!" = connection gone
    std::string readDefault;        // the answer once reads is empty
    bool writeOk = true;
    std::vector<int64_t> openedAt;
    int closes = 0;
    int readCalls = 0;
    std::vector<int> waits;  // the wait of each read
    int handle = -1;         // what WaitHandle answers
    std::string written;
};

// Keeps references to the script and the clock, so both must outlive it.
class FakeLine : public pbxhost::Line {
public:
    FakeLine(LineScript& s, FakeClock& c) : s_(s), c_(c) {}
    bool Open(std::string& error) override {
        // Recorded before the answer is chosen, so refused attempts are in the list too.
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
    int WaitHandle() const override { return s_.handle; }
    int Read(unsigned char* buffer, int size, int waitMs, std::string& reason) override {
        s_.readCalls++;
        s_.waits.push_back(waitMs);
        std::string chunk = s_.readDefault;
        if (!s_.reads.empty()) {
            chunk = s_.reads.front();
            s_.reads.pop_front();
        }
        if (chunk.empty()) {
            // Nothing came: the whole wait passes, as it would on a real quiet line. Without this
            // a loop over passes would never reach its end time.
            c_.now += waitMs;
            return 0;
        }
        // A lost connection takes no time, so the moment of the loss is the moment of the read.
        if (chunk == "!") {
            reason = "closed by the exchange";
            return -1;
        }
        // What does not fit in the buffer is dropped with the chunk, so a scripted chunk must be
        // no longer than the reads the supervisor makes.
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
public:  // the tables' steps work on the fixture
    // Replaces the supervisor but keeps the script, the clock and the lists of what was observed.
    // A test that makes several must clear those itself where it compares them.
    LinkSupervisor& Make(int byteWait = 10) {
        pbxhost::LinkObserver o;
        o.up = [this](const std::string&) { observed.push_back("up"); };
        o.down = [this](const std::string& why) { observed.push_back("down: " + why); };
        // Counted apart from observed, so that a test can check it was said exactly once.
        o.gaveUp = [this] { ++gaveUpSaid; };
        o.retryFailed = [this](const std::string& why, int attempt, int64_t retryIn) {
            observed.push_back("retry: " + why);
            attempts.push_back(attempt);
            retryDelays.push_back(retryIn);
        };
        link = std::make_unique<LinkSupervisor>(std::make_unique<FakeLine>(script, clock), clock, byteWait, o);
        return *link;
    }
    std::vector<int32_t> Polls(int n) {
        std::vector<int32_t> answers;
        for (int i = 0; i < n; ++i) answers.push_back(link->Poll());
        return answers;
    }
    // One pass of the driver as far as the line goes: on the first -1 it resets, on a 1 it logs
    // the recovery and ends the pass, otherwise it reads.
    void DriverPass() {
        int32_t line = link->Poll();
        if (line == -1) {
            // The driver resets on the first -1 of an outage alone; after that it is the polls
            // that bring the line back. The flag carries this from pass to pass.
            if (driverUp) link->Reset();
            driverUp = false;
            return;
        }
        driverUp = true;
        if (line == 1) {
            ++recoveries;
            return;
        }
        unsigned char b = 0;
        link->ReadByte(b);
    }
    // Passes run whole, so the clock may end a little beyond untilMs. A time already past runs
    // none.
    void DriverPassesUntil(int64_t untilMs) {
        while (clock.now < untilMs) DriverPass();
    }
    // Starts at the second opening, so n openings give n - 1 gaps, and none or one gives an empty
    // list.
    std::vector<int64_t> OpenGaps() const {
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < script.openedAt.size(); ++i) gaps.push_back(script.openedAt[i] - script.openedAt[i - 1]);
        return gaps;
    }
    LineScript script;
    FakeClock clock;
    // Declared after script and clock, which its line refers to, so that it is destroyed before
    // them.
    std::unique_ptr<LinkSupervisor> link;
    std::vector<std::string> observed;
    std::vector<int> attempts;
    std::vector<int64_t> retryDelays;
    // Starts true so that the first -1 of a run counts as a new outage and is answered with a
    // reset.
    bool driverUp = true;
    int recoveries = 0;
    int gaveUpSaid = 0;
};

TEST_F(LinkTest, AnUpLineHandsOutBufferedBytesWithoutReadingAgain) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    // The literal is split after x02 because the zeros that follow are hex digits and would be
    // taken into the escape.
    script.reads = {
        "\x02"
        "00<M",
        ""};
    std::string got;
    unsigned char b = 0;
    while (l.ReadByte(b) == 0) got += static_cast<char>(b);
    EXPECT_EQ(got,
              "\x02"
              "00<M");
    // The five bytes come out of one read. The sixth ReadByte finds the buffer empty, reads again,
    // gets nothing and ends the loop.
    EXPECT_EQ(script.readCalls, 2) << "one read for the chunk, one that found nothing";
    EXPECT_EQ(l.Write("abc", 3), 0);
    EXPECT_EQ(script.written, "abc");
}

// Every connection is announced to the driver with one 1, so that it logs the recovery and
// clears the alarm: also the first of a run (an alarm left on by the last run) and the one a
// reset makes inside ResetLink, after which the driver would otherwise never poll a -1.
TEST_F(LinkTest, EveryConnectionIsAnnouncedOnceByTheNextPoll) {
    // Each case stops with a connection made but not yet announced, whatever was polled before it.
    // The same three polls must then answer 1, 0, 0.
    struct Case {
        const char* name;
        std::function<void(LinkTest&)> connect;
    } cases[] = {
        {"the first connection of the run", [](LinkTest& t) { ASSERT_TRUE(t.link->Start()); }},
        {"a reset after a timeout on a working line",
         [](LinkTest& t) {
             ASSERT_TRUE(t.link->Start());
             // The byte makes this a connection that worked, so the reset may connect again at
             // once instead of waiting out a backoff.
             t.script.reads = {"\x02"};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), 0);
             ASSERT_EQ(t.link->Poll(), 1);
             ASSERT_EQ(t.link->Poll(), 0);
             t.link->Reset();  // what the driver does when an acknowledgement did not come
         }},
        {"a reconnection after a lost line",
         [](LinkTest& t) {
             ASSERT_TRUE(t.link->Start());
             ASSERT_EQ(t.link->Poll(), 1);
             // The connection has now lasted long enough to count as working although no byte
             // came, so the reset below reconnects without a delay.
             t.clock.now += LinkSupervisor::kShortLivedMs;
             t.script.reads = {"!"};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), -99);
             ASSERT_EQ(t.link->Poll(), -1);
             t.link->Reset();
         }},
        {"a reset's connection after the exchange refused the first",
         [](LinkTest& t) {
             t.script.opens = {false};
             ASSERT_FALSE(t.link->Start());
             ASSERT_EQ(t.link->Poll(), -1);
             // The refusal at Start set the first retry delay. Before it has passed a reset would
             // make no attempt, and the line would not be up below.
             t.clock.now += LinkSupervisor::kFirstRetryMs;
             t.link->Reset();
             ASSERT_TRUE(t.link->IsUp());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = LineScript{};
        Make();
        c.connect(*this);
        EXPECT_EQ(Polls(3), (std::vector<int32_t>{1, 0, 0}));
    }
}

TEST_F(LinkTest, ALostLineIsReportedBeforeItIsReconnected) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    EXPECT_EQ(l.Poll(), 1);
    // The byte before the loss counts the connection as working, which lets Reset take it back at
    // once and leaves no retry among the observations.
    script.reads = {"\x02", "!"};
    unsigned char b = 0;
    EXPECT_EQ(l.ReadByte(b), 0);
    EXPECT_EQ(l.ReadByte(b), -99);
    // Reported down although the exchange would take the connection back at once.
    EXPECT_EQ(l.Poll(), -1);
    l.Reset();  // what the driver does on the first -1
    EXPECT_EQ(Polls(3), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(observed, (std::vector<std::string>{"up", "down: closed by the exchange", "up"}));
}

// A peer that accepts and closes at once is no better than one that refuses: both meet the same
// capped backoff, although the driver resets the line on every outage it sees.
TEST_F(LinkTest, AnExchangeThatRefusesAndOneThatDropsEveryConnectionMeetTheSameBackoff) {
    struct Case {
        const char* name;
        bool opens;
        const char* reason;
    } cases[] = {{"refuses", false, "retry: Connection refused"},
                 {"accepts and closes", true,
                  "retry: closed by the exchange within 1 s of connecting, before the exchange sent anything"}};
    // The delay doubles from 100 ms, and after 1600 the next, 3200, is cut to the cap of 2000.
    // These eight gaps add up to 9100 ms, so the 12 s driven below have room for them and for the
    // lateness of the polls.
    const std::vector<int64_t> expected = {100, 200, 400, 800, 1600, 2000, 2000, 2000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = LineScript{};
        script.openDefault = c.opens;
        // Matters to the case that connects: its first read finds the connection gone. The refused
        // case never gets as far as a read.
        script.readDefault = "!";
        observed.clear();
        attempts.clear();
        retryDelays.clear();
        driverUp = true;
        Make();
        link->Start();
        DriverPassesUntil(clock.now + 12000);
        std::vector<int64_t> gaps = OpenGaps();
        ASSERT_GE(gaps.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_GE(gaps[i], expected[i]) << i;
            // Without a wake an attempt is made by the first poll after it falls due, so it may be
            // late by one poll's wait but never early.
            EXPECT_LT(gaps[i], expected[i] + LinkSupervisor::kDownPollWaitMs + 1) << i;
        }
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts.front(), 1);
        // Every opening failed, save perhaps the last: if the line is up right now, that
        // connection has not been seen to drop yet and is not counted.
        EXPECT_EQ(attempts.back(), static_cast<int>(script.openedAt.size()) - (link->IsUp() ? 1 : 0));
        EXPECT_EQ(std::vector<int64_t>(retryDelays.begin(), retryDelays.begin() + 3),
                  (std::vector<int64_t>{100, 200, 400}));
        EXPECT_NE(std::find(observed.begin(), observed.end(), c.reason), observed.end());
    }
}

// What decides whether the next attempt waits: a connection counts as working once a byte came
// or once it lasted a second.
TEST_F(LinkTest, AConnectionThatWorkedIsReconnectedAtOnceAndOneThatNeverDidWaits) {
    struct Case {
        const char* name;
        bool byteFirst;
        int64_t livedMs;
        int64_t expectedWaitMs;
    } cases[] = {{"closed at once, nothing sent", false, 0, 100},
                 {"closed after 999 ms, nothing sent", false, 999, 100},
                 {"closed after a second, nothing sent", false, 1000, 0},
                 {"closed at once after a byte", true, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = LineScript{};
        Make();
        ASSERT_TRUE(link->Start());
        ASSERT_EQ(link->Poll(), 1);
        unsigned char b = 0;
        if (c.byteFirst) {
            script.reads = {"x"};
            ASSERT_EQ(link->ReadByte(b), 0);
        }
        clock.now += c.livedMs;
        script.reads = {"!"};
        ASSERT_EQ(link->ReadByte(b), -99);
        const int64_t closedAt = clock.now;
        ASSERT_EQ(link->Poll(), -1);
        link->Reset();
        // Where no wait is expected the reset has already opened the line and the loop does not
        // run. The bound of 1000 polls makes a line that never returns fail the next check rather
        // than hang the test.
        for (int i = 0; i < 1000 && script.openedAt.size() < 2; ++i) link->Poll();
        ASSERT_EQ(script.openedAt.size(), 2u);
        EXPECT_GE(script.openedAt[1] - closedAt, c.expectedWaitMs);
        EXPECT_LT(script.openedAt[1] - closedAt, c.expectedWaitMs + LinkSupervisor::kDownPollWaitMs + 1);
    }
}

TEST_F(LinkTest, AttemptsAreCountedFromTheLastConnectionThatWorked) {
    auto& l = Make();
    // Start takes the first refusal and the polls the second. The third opening succeeds, and the
    // last refusal is left for the reset.
    script.opens = {false, false, true, false};
    EXPECT_FALSE(l.Start());
    while (!l.IsUp()) l.Poll();
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
    // The x is what starts the count again. Without it the drop would itself be a failed attempt,
    // the third in the same series.
    script.reads = {"x", "!"};
    unsigned char b = 0;
    ASSERT_EQ(l.ReadByte(b), 0);
    ASSERT_EQ(l.ReadByte(b), -99);
    ASSERT_EQ(l.Poll(), -1);
    l.Reset();
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 1})) << "a new outage starts counting again";
    EXPECT_EQ(retryDelays.back(), LinkSupervisor::kFirstRetryMs);
    EXPECT_EQ(l.FailedAttempts(), 1);
    EXPECT_EQ(l.LastError(), "Connection refused");
}

// --give-up-after: time without a working connection, however the attempts fail; a connection
// that worked starts it again.
TEST_F(LinkTest, GivingUpCountsTimeWithoutAWorkingConnection) {
    struct Case {
        const char* name;
        bool opens;
        // The answer to each read: "!" drops the connection and an empty string is a quiet but
        // living line.
        const char* reads;
        int64_t giveUpMs;
        bool givesUpWithin10s;
    } cases[] = {{"refused", false, "!", 5000, true},
                 {"accepted and closed", true, "!", 5000, true},
                 {"refused, never giving up", false, "!", 0, false},
                 {"a working line", true, "", 5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = LineScript{};
        script.openDefault = c.opens;
        script.readDefault = c.reads;
        driverUp = true;
        gaveUpSaid = 0;
        Make();
        link->SetGiveUpAfterMs(c.giveUpMs);
        const int64_t start = clock.now;
        link->Start();
        // Stops 10 ms short of the limit. With a limit of 0, which means never giving up, the
        // target is already past and no pass runs.
        DriverPassesUntil(start + c.giveUpMs - 10);
        EXPECT_FALSE(link->GaveUp()) << "too early";
        // Passes go on after the limit of 5 s, so the count below also shows that giving up is not
        // said again.
        DriverPassesUntil(start + 10000);
        EXPECT_EQ(link->GaveUp(), c.givesUpWithin10s);
        EXPECT_EQ(gaveUpSaid, c.givesUpWithin10s ? 1 : 0) << "the owner is told once, so that it stops at once";
    }
}

TEST_F(LinkTest, GivingUpWaitsAgainAfterAConnectionThatWorked) {
    auto& l = Make();
    l.SetGiveUpAfterMs(5000);
    // Just the first opening is refused, so the line is back after the first retry and stays quiet
    // for the rest of the 4 s.
    script.opens = {false};
    l.Start();
    DriverPassesUntil(clock.now + 4000);
    ASSERT_TRUE(l.IsUp());
    // The byte proves the connection and sets the give-up time going anew. The line is then lost,
    // and each further opening is refused.
    script.reads = {"x", "!"};
    script.openDefault = false;
    DriverPassesUntil(clock.now + 4000);
    EXPECT_FALSE(l.IsUp());
    EXPECT_FALSE(l.GaveUp()) << "down 4 s, up, down 4 s is no 5 s without the exchange";
    // Nearly 6 s in this second outage by now, which is past the limit of 5 s.
    DriverPassesUntil(clock.now + 2000);
    EXPECT_TRUE(l.GaveUp());
}

TEST_F(LinkTest, ADeadLineIsFatalForReadsAndWritesAndPacesTheDriver) {
    auto& l = Make();
    ASSERT_TRUE(l.Start());
    script.writeOk = false;
    // The failed write takes the line down by itself, before any read has noticed.
    EXPECT_EQ(l.Write("x", 1), -99);
    EXPECT_FALSE(l.IsUp());
    int64_t before = clock.slept;
    unsigned char b = 0;
    EXPECT_EQ(l.ReadByte(b), -99);
    EXPECT_EQ(l.Write("x", 1), -99);
    EXPECT_EQ(l.Poll(), -1);
    // Three calls were made on the dead line, and at least two full waits must have come of them.
    // It looks at slept because no read of the line could have moved the clock.
    EXPECT_GE(clock.slept - before, 2 * LinkSupervisor::kDownPollWaitMs) << "a dead line must not be spun on";
}

TEST_F(LinkTest, AQuietLineWaitsTheByteWaitAndAnswersNoByte) {
    auto& l = Make(25);
    ASSERT_TRUE(l.Start());
    int64_t before = clock.now;
    unsigned char b = 0;
    EXPECT_EQ(l.ReadByte(b), 1);
    // ReadByte answers 0 with a byte, 1 when the wait ran out and -99 on a dead line. The clock
    // shows that the wait was the 25 ms asked for, not the default.
    EXPECT_EQ(clock.now - before, 25);
}

// The line as a LineWake waits on it: the wake's waits move the clock as the line's would.
class IdleLinkTest : public LinkTest {
public:  // the tables' steps work on the fixture
    // Connected and announced at connectedAt, then quiet until the traffic window has passed.
    LinkSupervisor& Idle() {
        Make(10);
        // A handle that is not negative lets the supervisor wait on the wake instead of in the
        // line. FakeWake ignores the number, so no such descriptor has to exist.
        script.handle = 3;
        // Set on each call because the table below replaces the wake, and with it this hook.
        // Without it a wait that runs out would take no time.
        wake.waited = [this](int ms) { clock.now += ms; };
        link->SetWake(&wake);
        EXPECT_TRUE(link->Start());
        EXPECT_EQ(link->Poll(), 1);
        connectedAt = clock.now;
        // Connecting counts as traffic, so the wait stays short until this window has passed.
        clock.now += LinkSupervisor::kTrafficWindowMs;
        return *link;
    }
    // When the driver's own link check falls due if nothing has been heard since connecting. A
    // byte or a cleared alarm counts it from a later time, so this holds just for an otherwise
    // untouched line.
    int64_t LinkCheckDue() const {
        return connectedAt + LinkSupervisor::kDriverLinkCheckMs + LinkSupervisor::kLinkCheckMarginMs;
    }
    pbxtoolstest::FakeWake wake;
    int64_t connectedAt = 0;
};

TEST_F(IdleLinkTest, TheByteWaitGrowsWhenIdleAndIsTheOneAskedForWhileTrafficFlows) {
    using L = LinkSupervisor;
    const struct Case {
        const char* name;
        // Brings the line from the idle state that Idle leaves into the one the case is named for.
        std::function<void(IdleLinkTest&)> then;
        int wait;
        bool watched = true;  // the wait watches the database (where a wake waits)
    } cases[] = {
        {"idle", [](IdleLinkTest&) {}, L::kIdleByteWaitMs},
        {"just connected", [](IdleLinkTest& t) { t.clock.now = t.connectedAt; }, 10, false},
        {"a byte read just now",
         [](IdleLinkTest& t) {
             // The flags of a wait's answer are, in order: the line has bytes, the database was
             // written, the wake was called. A scripted answer does not move the clock, so the
             // byte is read at this very moment.
             t.wake.results = {{true, false, false}};
             t.script.reads = {"x"};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), 0);
         },
         10, false},
        {"a byte read the traffic window ago",
         [](IdleLinkTest& t) {
             t.wake.results = {{true, false, false}};
             t.script.reads = {"x"};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), 0);
             t.clock.now += L::kTrafficWindowMs;
         },
         L::kIdleByteWaitMs},
        {"a message written just now", [](IdleLinkTest& t) { ASSERT_EQ(t.link->Write("x\r\n", 3), 0); }, 10, false},
        {"an answer awaited for 9 s",
         [](IdleLinkTest& t) {
             ASSERT_EQ(t.link->Write("x\r\n", 3), 0);
             t.link->SetAnswerAwaited(true);
             // Well past the traffic window, as the next case shows, so it is the awaited answer
             // alone that keeps the wait short.
             t.clock.now += 9000;
         },
         10, false},
        {"no answer awaited any more",
         [](IdleLinkTest& t) {
             ASSERT_EQ(t.link->Write("x\r\n", 3), 0);
             t.link->SetAnswerAwaited(true);
             t.clock.now += 9000;
             t.link->SetAnswerAwaited(false);
         },
         L::kIdleByteWaitMs},
        {"the database written by another program just now",
         [](IdleLinkTest& t) {
             t.wake.results = {{false, true, false}};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), 1);
             // One millisecond before the settling time ends the wait is still the short one; the
             // next case stands exactly at its end and is idle again.
             t.clock.now += L::kDatabaseSettleMs - 1;
         },
         10},
        {"the database written the settling time ago",
         [](IdleLinkTest& t) {
             t.wake.results = {{false, true, false}};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), 1);
             t.clock.now += L::kDatabaseSettleMs;
         },
         L::kIdleByteWaitMs},
        {"a wake that does not watch the database", [](IdleLinkTest& t) { t.wake.watches = false; },
         L::kUnwatchedIdleByteWaitMs, false},
        {"no wake", [](IdleLinkTest& t) { t.link->SetWake(nullptr); }, L::kUnwatchedIdleByteWaitMs},
        {"a line that waits itself", [](IdleLinkTest& t) { t.script.handle = -1; }, L::kUnwatchedIdleByteWaitMs},
        {"the driver's link check due in 300 ms", [](IdleLinkTest& t) { t.clock.now = t.LinkCheckDue() - 300; }, 300},
        {"the driver's link check due in 3 ms, less than the wait asked for",
         [](IdleLinkTest& t) { t.clock.now = t.LinkCheckDue() - 3; }, 10},
        {"the driver's link check past", [](IdleLinkTest& t) { t.clock.now = t.LinkCheckDue(); }, L::kIdleByteWaitMs},
        {"the alarm cleared just before the link check",
         [](IdleLinkTest& t) {
             t.clock.now = t.LinkCheckDue() - 300;
             // The check is now counted from this moment, so the 300 ms no longer shorten the
             // wait.
             t.link->AlarmCleared();
         },
         L::kIdleByteWaitMs},
        {"the link check 300 ms after a byte",
         [](IdleLinkTest& t) {
             t.wake.results = {{true, false, false}};
             t.script.reads = {"x"};
             unsigned char b = 0;
             ASSERT_EQ(t.link->ReadByte(b), 0);
             // Counted from the byte and not from connecting, the check is again 300 ms away. From
             // connecting it would already be past, and the wait would be the idle one.
             t.clock.now += L::kDriverLinkCheckMs + L::kLinkCheckMarginMs - 300;
         },
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = LineScript{};
        // Before Idle, which puts its hook and the handle into the new objects; the other way
        // round they would be wiped.
        wake = pbxtoolstest::FakeWake{};
        Idle();
        c.then(*this);
        // Asked before the read, since the read moves the clock and with it the answer.
        EXPECT_EQ(link->ByteWaitMs(), c.wait);
        // The read waits what was worked out: on the wake when it may, else in the line.
        const size_t wakeWaits = wake.waits.size(), lineWaits = script.waits.size();
        // No byte may come, or the read would answer 0 instead of waiting its time out.
        script.reads = {""};
        unsigned char b = 0;
        EXPECT_EQ(link->ReadByte(b), 1);
        if (wake.waits.size() > wakeWaits) {
            EXPECT_EQ(wake.waits.back(), c.wait);
            EXPECT_EQ(wake.watched.back(), c.watched) << "a wait watches the database unless the line is busy";
        } else if (script.waits.size() > lineWaits)
            EXPECT_EQ(script.waits.back(), c.wait);
        else
            ADD_FAILURE() << "nothing waited";
    }
}

TEST_F(IdleLinkTest, AnIdleLineMakesAFewPassesASecondAndTrafficAHundred) {
    auto& l = Idle();
    int passes = 0;
    for (const int64_t end = clock.now + 10000; clock.now < end; ++passes) DriverPass();
    // One pass for each idle wait in 10 s, and one more for a wait that runs over the end.
    EXPECT_LE(passes, 10 * 1000 / LinkSupervisor::kIdleByteWaitMs + 1) << "over 10 s of quiet";
    // The exchange sends a message: the passes come at the wait asked for again.
    wake.results = {{true, false, false}};
    script.reads = {"x"};
    DriverPass();
    // The pass that took the byte is not counted: its wait was scripted and took no time.
    passes = 0;
    for (const int64_t end = clock.now + 1000; clock.now < end; ++passes) DriverPass();
    // 1000 ms at 10 ms a pass. All hundred waits begin within the traffic window of that byte, the
    // last one 990 ms after it.
    EXPECT_EQ(passes, 100) << "over the second after it";
    EXPECT_TRUE(l.IsUp());
}

TEST_F(IdleLinkTest, TheQueueIsLookedAtOnlyWhenAWaitCouldHaveMissedAChange) {
    auto& l = Idle();
    unsigned char b = 0;
    // A change made before the first watched wait could have gone unseen, so the answer is yes at
    // the start.
    EXPECT_TRUE(l.QueueMayHaveChanged()) << "no wait has watched the database yet";
    EXPECT_EQ(l.ReadByte(b), 1);
    EXPECT_FALSE(l.QueueMayHaveChanged()) << "a watched wait ran out";
    // Asked twice to show that a no stays no until something happens.
    EXPECT_FALSE(l.QueueMayHaveChanged());
    // Another program wrote the database: every pass looks until its commit must be visible.
    wake.results = {{false, true, false}};
    EXPECT_EQ(l.ReadByte(b), 1);
    EXPECT_TRUE(l.QueueMayHaveChanged());
    clock.now += LinkSupervisor::kDatabaseSettleMs - 1;
    // Here asking does not use the answer up: until the settling time is over, each pass gets a
    // yes.
    EXPECT_TRUE(l.QueueMayHaveChanged());
    clock.now += 1;
    EXPECT_FALSE(l.QueueMayHaveChanged());
    // A wait that could not watch: the host must look.
    script.handle = -1;
    EXPECT_EQ(l.ReadByte(b), 1);
    // The handle is back before the question, so the yes below comes from the unwatched wait that
    // has been, not from how the line stands now.
    script.handle = 3;
    EXPECT_TRUE(l.QueueMayHaveChanged());
    // One look makes up for the unwatched wait, so the yes is given once.
    EXPECT_FALSE(l.QueueMayHaveChanged());
    // Without a watch of the database it always may.
    wake.watches = false;
    EXPECT_TRUE(l.QueueMayHaveChanged());
    EXPECT_TRUE(l.QueueMayHaveChanged());
}

TEST_F(IdleLinkTest, AWakeOrAStopEndsTheWaitWithoutAByte) {
    auto& l = Idle();
    wake.results = {{false, false, true}};
    unsigned char b = 0;
    // The same answer as for a wait that ran out, so the driver goes on with its pass and the line
    // stays up.
    EXPECT_EQ(l.ReadByte(b), 1);
    EXPECT_EQ(script.readCalls, 0) << "the line is not read when only the wake came";
    l.Wake();
    EXPECT_EQ(wake.wakes, 1);
    EXPECT_TRUE(l.IsUp());
}

TEST_F(IdleLinkTest, ADownLineIsPolledWhenTheNextAttemptIsDueAndAtMostEveryDownWait) {
    // Idle is not used here because it expects the line to connect.
    Make(10);
    wake.waited = [this](int ms) { clock.now += ms; };
    link->SetWake(&wake);
    script.openDefault = false;
    ASSERT_FALSE(link->Start());
    int polls = 0;
    for (const int64_t end = clock.now + 10000; clock.now < end; ++polls) DriverPass();
    // One poll for each full down wait, one for each attempt, whose wait is cut short to end when
    // it is due, and one over the end.
    EXPECT_LE(polls, 10000 / LinkSupervisor::kDownWaitMs + static_cast<int>(script.openedAt.size()) + 1)
        << "not one every " << LinkSupervisor::kDownPollWaitMs << " ms";
    // The attempts keep their backoff to the millisecond.
    const std::vector<int64_t> expected = {100, 200, 400, 800, 1600, 2000, 2000, 2000};
    const auto gaps = OpenGaps();
    ASSERT_GE(gaps.size(), expected.size());
    // Exact, where the polled line was allowed to be late: the wake's wait ends at the very
    // millisecond the attempt is due.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gaps[i], expected[i]) << i;
    for (size_t i = 0; i < wake.waits.size(); ++i) {
        EXPECT_LE(wake.waits[i], LinkSupervisor::kDownWaitMs) << i;
        // While the line is down no wait watches the database, so a write to it cannot cut the
        // wait short.
        EXPECT_FALSE(wake.watched[i]) << i;
    }
    EXPECT_EQ(clock.slept, 0) << "the wake waited, not the clock";
}

}  // namespace
