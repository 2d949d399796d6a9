// SPDX-License-Identifier: MIT
// The replay's command line: what goes with --replay, and what it carries.
#include <gtest/gtest.h>

#include "exchange/options.h"
#include "exchange/replay.h"

namespace pbxsim {
namespace {

// Each case goes through ParseSimArguments on its own and passes when the expected words occur
// anywhere in r.error, so a fragment such as "takes no --ack" is enough, while an accepted command
// line leaves no match and fails. Conflicts are found whichever option comes first, as the --ack
// case shows, and "-1" after a wait is taken as its value and not as another option.
TEST(ReplayOptions, RefusesWhatDoesNotGoWithAReplay) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--replay"}, "--replay takes one or more trace files"},
        {{"--replay", "--speed", "2"}, "--replay takes one or more trace files"},
        {{"--speed", "2"}, "--speed goes with --replay"},
        {{"--host-db", "hotel.db"}, "--host-db goes with --replay"},
        {{"--replay", "a.trace", "--scenario", "day.scenario"}, "takes no --scenario"},
        {{"--ack", "none", "--replay", "a.trace"}, "takes no --ack"},
        {{"--replay", "a.trace", "--speed", "0"}, "--speed takes a factor above 0"},
        {{"--replay", "a.trace", "--speed", "fast"}, "--speed takes a factor above 0"},
        {{"--replay", "a.trace", "--host-db"}, "--host-db needs a value"},
        {{"--answer-wait", "2"}, "--answer-wait goes with --replay"},
        {{"--replay", "a.trace", "--answer-wait", "0"}, "--answer-wait takes seconds, more than 0"},
        {{"--replay", "a.trace", "--connect-wait", "-1"}, "--connect-wait takes seconds, more than 0"},
        {{"--replay", "a.trace", "--reset-wait", "soon"}, "--reset-wait takes seconds, more than 0"},
        {{"--replay", "a.trace", "--settle-wait", "-0.5"}, "--settle-wait takes seconds"},
    };
    for (const auto& c : cases) {
        auto r = ParseSimArguments(c.args);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.args[0] << ": " << r.error;
    }
}

// The files after --replay run up to the next option and keep the order they were given in.
TEST(ReplayOptions, CarryTheFilesTheSpeedAndTheDatabase) {
    auto r = ParseSimArguments({"--listen", ":4001", "--replay", "20261223-a-1.trace", "20261224-a-1.trace", "--speed",
                                "max", "--host-db", "replay.db"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.replayFiles, (std::vector<std::string>{"20261223-a-1.trace", "20261224-a-1.trace"}));
    // A typed "0" is refused, so a speed of 0 in the options can only come from "max".
    EXPECT_EQ(r.options.speed, 0) << "max: as fast as the driver answers";
    EXPECT_EQ(r.options.hostDb, "replay.db");
    EXPECT_EQ(r.options.listenPort, 4001);
    r = ParseSimArguments({"--replay", "x.trace", "--speed", "2.5"});
    ASSERT_EQ(r.error, "");
    EXPECT_DOUBLE_EQ(r.options.speed, 2.5);
    // Without --speed the factor is 1.
    EXPECT_DOUBLE_EQ(ParseSimArguments({"--replay", "x.trace"}).options.speed, 1);
}

// The waits of the replay, each its own option, today's limits when not given; over a
// pseudo-terminal as well as TCP.
TEST(ReplayOptions, SetTheReplaysWaitsAndItsLine) {
    // The defaults are checked twice: against a default-built ReplayConfig, so that the command
    // line and the engine agree, and against fixed numbers, so that changing both together still
    // fails here.
    const ReplayConfig defaults = ReplayConfigOf(ParseSimArguments({"--replay", "x.trace"}).options);
    const ReplayConfig engine;
    EXPECT_EQ(defaults.answerWaitMs, engine.answerWaitMs);
    EXPECT_EQ(defaults.connectWaitMs, engine.connectWaitMs);
    EXPECT_EQ(defaults.resetWaitMs, engine.resetWaitMs);
    EXPECT_EQ(defaults.settleMs, engine.settleMs);
    EXPECT_EQ(defaults.answerWaitMs, 5000);
    EXPECT_EQ(defaults.connectWaitMs, 30000);
    EXPECT_EQ(defaults.resetWaitMs, 15000);
    EXPECT_EQ(defaults.settleMs, 1000);
    // The options take seconds, fractions included, and the config holds milliseconds: 2.5 becomes
    // 2500 and 120 becomes 120000. Zero is valid for --settle-wait alone of the four; the other
    // three must be above it.
    auto r = ParseSimArguments({"--replay", "x.trace", "--pty", "--answer-wait", "2.5", "--connect-wait", "120",
                                "--reset-wait", "20", "--settle-wait", "0"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.options.pty);
    const ReplayConfig set = ReplayConfigOf(r.options);
    EXPECT_EQ(set.answerWaitMs, 2500);
    EXPECT_EQ(set.connectWaitMs, 120000);
    EXPECT_EQ(set.resetWaitMs, 20000);
    EXPECT_EQ(set.settleMs, 0);
}

}  // namespace
}  // namespace pbxsim
