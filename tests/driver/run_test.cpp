// SPDX-License-Identifier: MIT
// The supervision loop through RunDriver with the scripted host and an injected clock.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/driver_fixture.h"
#include "support/fake_platform.h"
#include "support/scripted_host.h"

namespace {

using Texts = std::vector<std::string>;

class SupervisionLoop : public ::testing::Test {
protected:
    int32_t Run() { return pbx::RunDriver(host.Record(), state, os); }
    Texts TraceTexts() {
        Texts texts;
        for (const auto& line : os.TraceLines("20240131")) texts.push_back(line.substr(9));  // drop the time
        return texts;
    }
    int Count(const std::string& entry) const {
        return static_cast<int>(std::count(host.journal.begin(), host.journal.end(), entry));
    }
    // The journal without the StopRequested calls that end every pass.
    Texts Calls() const {
        Texts calls;
        for (const auto& e : host.journal)
            if (e != "StopRequested") calls.push_back(e);
        return calls;
    }

    pbxtest::ScriptedHost host;
    pbxtest::FakePlatform os;
    pbx::DriverState state;
};

TEST_F(SupervisionLoop, StopAtTheFirstCallWritesTheStartLineOnly) {
    host.stopAtCall = 1;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.pollCalls, 0);
    EXPECT_EQ(host.journal, Texts{"StopRequested"});
    EXPECT_EQ(TraceTexts(), Texts{"Pokretanje komunikacije"});
}

TEST_F(SupervisionLoop, LongOutageIsReportedOnce) {
    host.pollDefault = -1;
    host.stopAtCall = 200;
    state.numbering = pbx::Numbering(17);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.pollCalls, 199);
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(host.alarms, std::vector<int32_t>{1});
    EXPECT_EQ(host.EventTexts(), Texts{"Prekinuta je veza sa telefonskom centralom"});
    EXPECT_EQ(TraceTexts(), (Texts{"Pokretanje komunikacije", "Detektiran je prekid komunikacije"}));
    EXPECT_EQ(state.numbering.Next(), 17) << "the numbering goes on after an outage";
    // While down a pass costs PollLink and StopRequested only.
    EXPECT_EQ(host.readCalls, 0);
    EXPECT_EQ(host.fetchCalls, 0);
    EXPECT_EQ(Calls()[0], "PollLink");
    EXPECT_EQ(Calls()[1], "ResetLink");
    EXPECT_EQ(Calls()[2], "LogEvent Prekinuta je veza sa telefonskom centralom");
    EXPECT_EQ(Calls()[3], "SetLinkAlarm 1");
}

TEST_F(SupervisionLoop, OtherPollAnswersServeTheLinkWithoutEndingTheOutage) {
    host.pollAnswers = {-1, 2, -1, 7, -1};
    host.stopWhen = [&] { return host.pollCalls >= 5; };
    Run();
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(host.alarms, std::vector<int32_t>{1});
    EXPECT_EQ(host.EventTexts().size(), 1u);
    EXPECT_EQ(host.fetchCalls, 2);  // the passes answered 2 and 7 serve requests and read
    EXPECT_GE(host.readCalls, 2);
}

TEST_F(SupervisionLoop, OutageThenRecoveryIsReportedOnceEachAndClearsThePartialText) {
    host.pollAnswers = {-1, -1, -1, 1, 0, -1};
    host.stopWhen = [&] { return host.pollCalls >= 6; };
    // A queued message, the start of another in an open frame, one byte after an STX to skip.
    pbxtest::Preload(state.reader,
                     "\x02"
                     "00<Msg Command=\"RoomStatus\" Sequence=\"7\"></Msg><Msg Command=\"half\x02"
                     "0");
    ASSERT_EQ(state.reader.Pending(), "<Msg Command=\"half");
    ASSERT_EQ(state.reader.Queued(), 1u);
    ASSERT_TRUE(state.reader.InFrame());
    ASSERT_EQ(state.reader.FrameBytesToSkip(), 1);
    state.inbound.Saw(41);
    state.numbering = pbx::Numbering(12);
    Run();
    // The message received before the outage is still answered, in the pass after the recovery;
    // the one the outage cut short is dropped unanswered, so that the exchange sends it again.
    EXPECT_EQ(
        host.EventTexts(),
        (Texts{"Prekinuta je veza sa telefonskom centralom", "Ponovo je uspostavljena veza sa telefonskom centralom",
               "Odba\xE8"
               "en je o\x9Ate\xE6"
               "eni paket bez odgovora: <Msg Command=\"half",
               "Primljena je poruka RoomStatus", "Prekinuta je veza sa telefonskom centralom"}));
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(7)});
    EXPECT_EQ(host.alarms, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(host.resets, 2);
    const Texts traces = TraceTexts();
    ASSERT_EQ(traces.size(), 6u);
    EXPECT_EQ(traces[2], "Komunikacija je ponovo uspostavljena");
    EXPECT_EQ(traces[3],
              "O\x9Ate\xE6"
              "eni paket je odba\xE8"
              "en bez odgovora");
    EXPECT_EQ(traces[4].rfind("TX: ", 0), 0u);
    EXPECT_EQ(traces[5], "Detektiran je prekid komunikacije");
    EXPECT_TRUE(state.reader.Pending().empty());
    EXPECT_FALSE(state.reader.InFrame());
    EXPECT_EQ(state.reader.FrameBytesToSkip(), 0);
    EXPECT_TRUE((state.reader.Queued() == 0));
    EXPECT_EQ(state.inbound.LastSequence(), 7);
    EXPECT_EQ(state.numbering.Next(), 12) << "the numbering never starts again at 0";
}

TEST_F(SupervisionLoop, RecoveryTwiceInARowIsReportedTwice) {
    host.pollAnswers = {1, 1};
    host.stopAtCall = 3;
    pbxtest::Preload(state.reader,
                     "\x02"
                     "00x");
    host.onPoll = [&] {
        pbxtest::Preload(state.reader,
                         "\x02"
                         "00left over");
    };
    Run();
    EXPECT_EQ(host.EventTexts(), (Texts{"Ponovo je uspostavljena veza sa telefonskom centralom",
                                        "Ponovo je uspostavljena veza sa telefonskom centralom"}));
    EXPECT_EQ(host.alarms, (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(state.reader.Pending().empty());
    EXPECT_EQ(host.fetchCalls, 0);  // a recovery pass ends after its report
}

TEST_F(SupervisionLoop, RecoveryRestartsTheInactivityClock) {
    os.clockMs = 0;
    host.pollAnswers = {1};
    host.stopWhen = [&] { return host.pollCalls >= 2; };
    host.onPoll = [&] { os.clockMs = host.pollCalls == 1 ? 500000 : 620999; };
    Run();
    EXPECT_EQ(host.alarms, std::vector<int32_t>{0});  // the recovery's 0, no inactivity 0 at 120 999 ms
    EXPECT_EQ(state.activity.LastMs(), 500000);
}

// The inactivity rule: the clock reading at each pass, and the alarms that follow.
TEST_F(SupervisionLoop, InactivityRuleFiresAfterMoreThan120WholeSeconds) {
    struct Case {
        std::vector<int64_t> elapsedAtPass;  // milliseconds since Run started, one per pass
        std::vector<int32_t> alarms;
    } cases[] = {
        {{120999}, {}},
        {{121000}, {0}},
        {{60000, 120999, 121000, 241999, 242000}, {0, 0}},  // the second fires 121 s after the first
        {{500000, 500001}, {0}},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbxtest::FakePlatform p;
        pbx::DriverState s;
        p.clockMs = 7000;
        size_t pass = 0;
        h.onPoll = [&] { p.clockMs = 7000 + c.elapsedAtPass[pass++]; };
        // Stop at the end of the last pass, once it has read (each pass reads once, finding nothing).
        h.stopWhen = [&] { return h.readCalls >= static_cast<int>(c.elapsedAtPass.size()); };
        pbx::RunDriver(h.Record(), s, p);
        EXPECT_EQ(h.alarms, c.alarms) << "passes: " << c.elapsedAtPass.size();
    }
}

TEST_F(SupervisionLoop, StopAfterThePassBeganReturnsQuietly) {
    // At the request step's look (2) or at the end of the pass (3).
    for (int call : {2, 3}) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        h.stopAtCall = call;
        EXPECT_EQ(pbx::RunDriver(h.Record(), s, os), 0);
        EXPECT_EQ(h.pollCalls, 1) << call;
        EXPECT_EQ(h.stopCalls, 3) << call << ": the end of the pass still asks";
        EXPECT_TRUE(h.events.empty()) << call;
        EXPECT_TRUE(h.alarms.empty()) << call;
        EXPECT_EQ(h.resets, 0) << call;
    }
}

TEST_F(SupervisionLoop, StateSurvivesIntoTheNextRun) {
    host.stopAtCall = 1;
    state.numbering = pbx::Numbering(9);
    state.inbound.Saw(4);
    Run();
    EXPECT_EQ(state.numbering.Next(), 9);
    EXPECT_EQ(state.inbound.LastSequence(), 4);
}

TEST_F(SupervisionLoop, EventTimesAreTheLocalTimeAtTheEvent) {
    host.pollAnswers = {-1};
    host.stopAtCall = 2;
    os.localTime = {2024, 1, 31, 12, 0, 0};
    Run();
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_DOUBLE_EQ(host.events[0].at.value, 45322.5);
    EXPECT_EQ(host.events[0].at.status, PBX_DATETIME_VALID);
}

}  // namespace

namespace {

int g_stopAnswers = 0;
int32_t PBXLINK_CALL StopOnThirdCall(PbxInstance) { return ++g_stopAnswers >= 3; }

// A host that fills only StopRequested: the empty slots act as callbacks that report nothing.
TEST(SupervisionLoopWithEmptySlots, RunsWithoutTheOtherCallbacks) {
    HostInterface record{};
    record.StopRequested = &StopOnThirdCall;
    pbxtest::FakePlatform os;
    pbx::DriverState state;
    g_stopAnswers = 0;
    EXPECT_EQ(pbx::RunDriver(record, state, os), 0);
    EXPECT_EQ(g_stopAnswers, 3);
}

}  // namespace
