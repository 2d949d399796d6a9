// SPDX-License-Identifier: MIT
// The replay's command line: what goes with --replay, and what it carries.
#include <gtest/gtest.h>

#include "exchange/options.h"

namespace pbxsim {
namespace {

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
    };
    for (const auto& c : cases) {
        auto r = ParseSimArguments(c.args);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.args[0] << ": " << r.error;
    }
}

TEST(ReplayOptions, CarryTheFilesTheSpeedAndTheDatabase) {
    auto r = ParseSimArguments({"--listen", ":4001", "--replay", "20261223-a-1.trace", "20261224-a-1.trace", "--speed",
                                "max", "--host-db", "replay.db"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.replayFiles, (std::vector<std::string>{"20261223-a-1.trace", "20261224-a-1.trace"}));
    EXPECT_EQ(r.options.speed, 0) << "max: as fast as the driver answers";
    EXPECT_EQ(r.options.hostDb, "replay.db");
    EXPECT_EQ(r.options.listenPort, 4001);
    r = ParseSimArguments({"--replay", "x.trace", "--speed", "2.5"});
    ASSERT_EQ(r.error, "");
    EXPECT_DOUBLE_EQ(r.options.speed, 2.5);
    EXPECT_DOUBLE_EQ(ParseSimArguments({"--replay", "x.trace"}).options.speed, 1);
}

}  // namespace
}  // namespace pbxsim
