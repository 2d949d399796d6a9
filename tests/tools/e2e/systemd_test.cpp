// SPDX-License-Identifier: MIT
// The real host as a systemd service sees it: readiness, the watchdog's keep-alive in every state
// of the driver (connected, waiting for an acknowledgement, reconnecting) and the stop, on a
// notification socket of the test's own; and its standard error as the journal, each line with
// its priority.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <regex>
#include <sstream>

#include "chain.h"
#include "notify_socket.h"

namespace pbxtoolstest {
namespace {

class SystemdTest : public ChainTest {
protected:
    // Waits for condition while taking the datagrams as they come, so that their times are theirs.
    bool WaitCollecting(NotifySocket& socket, const std::function<bool()>& condition,
                        std::chrono::seconds timeout = std::chrono::seconds(40)) {
        return WaitFor(
            [&] {
                socket.Collect();
                return condition();
            },
            timeout);
    }
};

TEST_F(SystemdTest, ReadyThenKeepAliveInEveryStateOfTheDriverThenStopping) {
    NotifySocket socket(dir.File("notify"));
    ASSERT_TRUE(socket.Bound());
    hostEnvironment.set = {"NOTIFY_SOCKET=" + dir.File("notify"), "WATCHDOG_USEC=10000000"};
    const std::string port = StartExchange({"--ack", "none"});
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_TRUE(WaitCollecting(socket, [&] { return socket.Has("WATCHDOG=1"); })) << host->Stderr();
    ASSERT_FALSE(socket.got.empty());
    EXPECT_EQ(socket.got.front().text.rfind("READY=1\nSTATUS=", 0), 0u)
        << "READY=1 comes first: " << socket.got.front().text;
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");

    // Connected and idle.
    const auto idle = Clock::now();
    WaitCollecting(socket, [&] { return Clock::now() - idle > std::chrono::seconds(3); });
    EXPECT_LE(socket.LongestKeepAliveGap(idle, Clock::now()), std::chrono::milliseconds(2500));
    EXPECT_GE(socket.KeepAlives(idle, Clock::now()), 2u);

    // An acknowledgement wait of 11 s, which asks StopRequested but not PollLink.
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    const auto waiting = Clock::now();
    ASSERT_TRUE(WaitCollecting(socket, [&] {
        auto events = EventTexts();
        return std::find(events.begin(), events.end(), "Istek vremena za odgovor: Telefonska Centrala se ne odaziva") !=
               events.end();
    })) << host->Stderr();
    const auto timedOut = Clock::now();
    EXPECT_GE(timedOut - waiting, std::chrono::seconds(9)) << "the wait was not the driver's";
    EXPECT_LE(socket.LongestKeepAliveGap(waiting, timedOut), std::chrono::milliseconds(2500));

    // Reconnecting: the exchange refuses connections for 3 s.
    ASSERT_EQ(Control("drop 3"), "ok drop");
    const auto dropped = Clock::now();
    ASSERT_TRUE(WaitCollecting(socket, [&] { return socket.Has("STATUS=outage"); })) << host->Stderr();
    ASSERT_TRUE(WaitCollecting(socket, [&] {
        return Clock::now() - dropped > std::chrono::seconds(2) &&
               std::any_of(socket.got.begin(), socket.got.end(), [&](const auto& d) {
                   return d.at > dropped + std::chrono::seconds(2) && d.text.rfind("STATUS=connected", 0) == 0;
               });
    })) << host->Stderr();
    EXPECT_LE(socket.LongestKeepAliveGap(dropped, Clock::now()), std::chrono::milliseconds(2500));

    EXPECT_EQ(StopHost(SIGTERM), 0) << host->Stderr();
    socket.Collect();
    ASSERT_FALSE(socket.got.empty());
    EXPECT_EQ(socket.got.back().text, "STOPPING=1\nSTATUS=stopping");
    // Nothing but the protocol's own lines, each a KEY=VALUE.
    for (const auto& d : socket.got) EXPECT_TRUE(std::regex_match(d.text, std::regex("([A-Z]+=[^\n]*\n?)+"))) << d.text;
}

// A watchdog meant for another process (the one that started this one) is left to it.
TEST_F(SystemdTest, AWatchdogOfAnotherProcessGetsNoKeepAlive) {
    NotifySocket socket(dir.File("notify"));
    ASSERT_TRUE(socket.Bound());
    hostEnvironment.set = {"NOTIFY_SOCKET=" + dir.File("notify"), "WATCHDOG_USEC=10000000",
                           "WATCHDOG_PID=" + std::to_string(::getpid())};
    const std::string port = StartExchange();
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_TRUE(WaitCollecting(socket, [&] { return socket.Has("READY=1"); })) << host->Stderr();
    const auto from = Clock::now();
    WaitCollecting(socket, [&] { return Clock::now() - from > std::chrono::milliseconds(2500); });
    EXPECT_FALSE(socket.Has("WATCHDOG=1"));
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// Standard error as the journal: every line with its priority, the driver's events among them
// (a timeout a warning, the outage an error, the recovery a notice), --quiet notwithstanding.
TEST_F(SystemdTest, StandardErrorAsTheJournalCarriesEachLinesPriority) {
    hostEnvironment.stderrIsJournal = true;
    const std::string port = StartExchange({"--ack", "none"});
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    ASSERT_TRUE(WaitForEvent("Istek vremena za odgovor: Telefonska Centrala se ne odaziva")) << host->Stderr();
    ASSERT_EQ(Control("drop 1"), "ok drop");
    ASSERT_TRUE(WaitFor([&] {
        const std::string err = host->Stderr();
        const size_t outage = err.find("  Prekinuta je veza sa telefonskom centralom");
        return outage != std::string::npos &&
               err.find("  Ponovo je uspostavljena veza sa telefonskom centralom", outage) != std::string::npos;
    })) << host->Stderr();
    EXPECT_EQ(StopHost(SIGTERM), 0);

    const std::string err = host->Stderr();
    EXPECT_TRUE(std::regex_search(
        err, std::regex("\n<4>pbxlink-host: event [0-9-]+ [0-9:]+  Istek vremena za odgovor: Telefonska Centrala se "
                        "ne odaziva\n")))
        << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex("\n<3>pbxlink-host: event [0-9-]+ [0-9:]+  Prekinuta je veza sa telefonskom centralom\n")))
        << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex(
                 "\n<5>pbxlink-host: event [0-9-]+ [0-9:]+  Ponovo je uspostavljena veza sa telefonskom centralom\n")))
        << err;
    EXPECT_TRUE(std::regex_search(err, std::regex("\n<6>pbxlink-host: event [0-9-]+ [0-9:]+  Poslano je: Prijava za  "
                                                  "Ana Horvat, za telefon 101\n")))
        << err;
    EXPECT_NE(err.find("\n<3>pbxlink-host: line to the exchange lost: "), std::string::npos) << err;
    EXPECT_NE(err.find("<5>pbxlink-host: connected to the exchange at tcp:127.0.0.1:" + port + "\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("\n<4>pbxlink-host: link alarm on"), std::string::npos) << err;
    EXPECT_NE(err.find("\n<5>pbxlink-host: stopping\n"), std::string::npos) << err;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, std::regex("<[3-7]>pbxlink-host: .*"))) << line;
    EXPECT_EQ(host->Stdout(), "") << "--quiet: no echo";
}

// Without $JOURNAL_STREAM standard error is as it always was: no priorities, no events.
TEST_F(SystemdTest, WithoutTheJournalStandardErrorIsAsBefore) {
    const std::string port = StartExchange();
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_TRUE(WaitFor([&] { return host->Stderr().find("connected to the exchange") != std::string::npos; }));
    EXPECT_EQ(StopHost(SIGTERM), 0);
    const std::string err = host->Stderr();
    EXPECT_EQ(err.rfind("pbxlink-host: driver ", 0), 0u) << err;
    EXPECT_EQ(err.find('<'), std::string::npos) << err;
    EXPECT_EQ(err.find(" event "), std::string::npos) << err;
}

}  // namespace
}  // namespace pbxtoolstest
