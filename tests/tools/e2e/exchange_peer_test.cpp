// SPDX-License-Identifier: MIT
// The simulator as the driver's peer: an answer it holds back belongs to the connection its
// request came on, an answer the host recorded as not taken is a problem of the summary, an
// Acknowledgment it sends calls for none, and its log is its owner's alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <set>

#include <fstream>

#include "chain.h"
#include "host/store.h"

namespace pbxtoolstest {
namespace {

std::vector<pbxhost::StoredRequest> Requests(const std::string& db) {
    std::string error;
    auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Existing, error);
    return store ? store->Requests() : std::vector<pbxhost::StoredRequest>{};
}

bool AllCompleted(const std::string& db, size_t count) {
    auto requests = Requests(db);
    if (requests.size() != count) return false;
    for (const auto& r : requests)
        if (!r.completed) return false;
    return true;
}

std::string Tcp(const std::string& port) { return "tcp:127.0.0.1:" + port; }

TEST_F(ChainTest, AHostRestartAmongLateAnswersLeavesOnlyTheAwaitedCheckInUnanswered) {
    // Well inside the driver's wait, and longer than the host takes to come back.
    std::string port = StartExchange({"--ack", "late:3", "--host-outcomes", Database()});
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    constexpr int kGuests = 6;
    for (int i = 0; i < kGuests; ++i) {
        const std::string room = std::to_string(101 + i);
        Finished f = Cli({"checkin", room, "--guest", std::to_string(7 + i), "--first", "Ana", "--last", "Gost"});
        ASSERT_EQ(f.status, 0) << f.err;
    }
    // The driver waits for the second check-in's answer, which the exchange holds back: the host
    // stops in that wait and comes back on a new connection.
    ASSERT_EQ(Control("wait-message CheckIn 2 20"), "ok wait-message: 2");
    EXPECT_EQ(StopHost(SIGTERM), 0);
    StartHost(Tcp(port));
    ASSERT_TRUE(WaitFor([&] { return AllCompleted(Database(), kGuests); }, std::chrono::seconds(60)))
        << "requests left in the queue";
    EXPECT_EQ(StopHost(SIGTERM), 0);

    // The check-in in the driver's wait when the host stopped ends without an answer (the driver
    // says it stopped waiting, and the exchange drops the answer it held for that connection);
    // every other one is accepted.
    int accepted = 0;
    for (const auto& r : Requests(Database())) {
        if (r.outcome == pbxhost::RequestOutcome::NoAnswer) {
            EXPECT_EQ(r.room, "102") << "request " << r.id << " for room " << r.room << " was not in the wait";
        }
        accepted += r.outcome == pbxhost::RequestOutcome::Accepted ? 1 : 0;
    }
    EXPECT_GE(accepted, kGuests - 1);

    // Every answer the exchange wrote went out on the connection its check-in came on.
    std::map<std::string, std::set<std::string>> receivedOn;  // Sequence -> connections
    int received = 0, written = 0, dropped = 0;
    for (const auto& l : ExchangeLog()) {
        if (l.Get("dir") == "rx" && l.Get("command") == "CheckIn") {
            ++received;
            receivedOn[l.Get("sequence")].insert(l.Get("connection"));
        }
        if (l.Get("event") == "late answer written") {
            ++written;
            EXPECT_EQ(receivedOn[l.Get("sequence")].count(l.Get("connection")), 1u)
                << "the answer to Sequence " << l.Get("sequence") << " went out on connection " << l.Get("connection");
        }
        if (l.Get("event") == "late answer dropped") ++dropped;
    }
    EXPECT_EQ(written, accepted);
    EXPECT_EQ(dropped, 1) << "the answer held back when the host stopped";
    EXPECT_EQ(written + dropped, received) << "each check-in's answer is written once or dropped";

    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "lost_confirmations"), 0) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;
}

// The test plays the driver on a socket; the host's database says the exchange's answer to its
// check-in was never taken.
TEST_F(ChainTest, AnAnswerTheHostRecordedAsUnansweredIsAProblemAndFailsAStrictRun) {
    std::string error;
    auto store = pbxhost::Store::Open(Database(), pbxhost::Store::Mode::Create, error);
    ASSERT_TRUE(store) << error;
    int64_t taken = 0, notTaken = 0;
    ASSERT_EQ(store->CheckIn({"101", "7", "Ana", "Kos", "HR"}, taken), pbxhost::Store::DeskResult::Queued);
    ASSERT_EQ(store->CheckIn({"102", "8", "Ivo", "Kos", "HR"}, notTaken), pbxhost::Store::DeskResult::Queued);

    std::string port = StartExchange({"--host-outcomes", Database(), "--strict"});
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string lines =
        "<Msg Command=\"CheckIn\" Sequence=\"0\"><Data Field=\"Room\" Value=\"101\"/></Msg>\r\n"
        "<Msg Command=\"CheckIn\" Sequence=\"1\"><Data Field=\"Room\" Value=\"102\"/></Msg>\r\n";
    ASSERT_EQ(::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(Control("wait-message CheckIn 2 10"), "ok wait-message: 2");

    store->SetRequestOutcome(taken, pbxhost::RequestOutcome::Accepted, "");
    store->CompleteRequest(taken);
    store->SetRequestOutcome(notTaken, pbxhost::RequestOutcome::NoAnswer, "");
    store->CompleteRequest(notTaken);
    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "lost_confirmations"), 1) << summary;
    EXPECT_NE(summary.find("CheckIn for room 102: the exchange answered 1 (Sequence 1), the host recorded 0 accepted "
                           "or refused and NO ANSWER for request " +
                           std::to_string(notTaken)),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("room 101"), std::string::npos) << summary;

    exchange->CloseInput();
    EXPECT_EQ(exchange->Wait(std::chrono::seconds(10)), 1) << "--strict: a lost confirmation is a failed run";
    ::close(fd);
}

// The driver never answers an Acknowledgment: one the exchange sends leaves nothing to wait for,
// neither while it is on its way (the summary so far counts what is pending as unanswered) nor
// after.
TEST_F(ChainTest, ARawAcknowledgmentCallsForNoAnswer) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(
        Control("raw <Msg Command=\"Acknowledgment\" Sequence=\"3\"><Data Field=\"Success\" Value=\"TRUE\"/></Msg>"),
        "ok raw");
    const std::string pending = Summary();
    EXPECT_EQ(SummaryCount(pending, "unanswered"), 0) << pending;
    ASSERT_EQ(Control("send acknowledgment Success=TRUE"), "ok send");
    ASSERT_TRUE(WaitFor([&] {
        auto events = EventTexts();
        int packets = 0;
        for (const auto& e : events) packets += e.rfind("Primljen je paket: ", 0) == 0 ? 1 : 0;
        return packets == 2;
    })) << "the driver did not read both";
    EXPECT_EQ(Control("settle 5"), "ok settle");
    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "unanswered"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "stray_acks"), 0) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// raw sends the rest of its line: double quotes as they stand, any byte as \xHH, a backslash
// and a double quote escaped. The driver answers the charge written with double quotes, and the
// bytes that went out are the ones asked for.
TEST_F(ChainTest, RawSendsTheRestOfItsLineWithEscapedBytes) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Control("raw <Msg Command=\"PostCharge\" Sequence=\"0\"><Data Field=\"CallingNumber\" Value=\"103\"/>"
                      "<Data Field=\"CalledNumber\" Value=\"0123\"/><Data Field=\"Duration\" Value=\"60\"/>"
                      "<Data Field=\"Charge\" Value=\"2.00\"/><Data Field=\"Impulses\" Value=\"2\"/>"
                      "<Data Field=\"Date\" Value=\"2017-05-22\"/><Data Field=\"Time\" Value=\"09:00:00\"/></Msg>"),
              "ok raw");
    ASSERT_EQ(Control("settle 10"), "ok settle");
    ASSERT_EQ(Control("raw \\x01<x a=\\\"b\\\"/>\\\\ # not a comment"), "ok raw");
    const std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 1) << summary;
    EXPECT_EQ(SummaryCount(summary, "unanswered"), 0) << summary;
    ASSERT_TRUE(WaitFor([&] {
        auto store = Cli({"charges"});
        return store.out.find("103") != std::string::npos;
    })) << "the charge sent raw was not stored";
    std::vector<std::string> texts;
    for (const auto& l : ExchangeLog())
        if (l.Get("raw") == "true" || !l.Get("text").empty()) texts.push_back(l.Get("text"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "\x01<x a=\"b\"/>\\ # not a comment"), texts.end());
    // A backslash before anything else is refused, before anything is sent.
    EXPECT_EQ(Control("raw a\\qb").rfind("error", 0), 0u);
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// The log's times are local with their offset from UTC (RFC 3339), so that the autumn's repeated
// hour reads as two: in zones without clock changes the offset is known in advance.
TEST(ExchangeLog, WritesItsTimesWithTheirOffsetFromUtc) {
    TempDir dir;
    const std::string scenario = dir.File("quit.scenario");
    { std::ofstream(scenario) << "quit\n"; }
    const struct {
        const char* zone;
        const char* offset;
    } zones[] = {{"UTC", "+00:00"}, {"Asia/Kathmandu", "+05:45"}, {"America/Caracas", "-04:00"}};
    for (const auto& z : zones) {
        const std::string log = dir.File(std::string("log-") + std::to_string(&z - zones) + ".jsonl");
        ChildEnvironment environment;
        environment.set.push_back(std::string("TZ=") + z.zone);
        Process exchange(PBXLINK_EXCHANGE_EXE, {"--scenario", scenario, "--log", log}, false, environment);
        ASSERT_EQ(exchange.Wait(std::chrono::seconds(20)), 0) << exchange.Stderr();
        std::ifstream in(log);
        int lines = 0;
        for (std::string line; std::getline(in, line); ++lines) {
            const LogLine l = ParseLogLine(line);
            EXPECT_TRUE(std::regex_match(l.Get("t"), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                                "\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}")))
                << line;
            EXPECT_EQ(l.Get("t").substr(23), z.offset) << z.zone << ": " << line;
        }
        EXPECT_GT(lines, 0) << z.zone;
    }
}

// Check-ins in the log carry guests' names: under umask 000 too, and over a file an earlier run
// left readable by all.
TEST(ExchangeLog, IsTheOwnersAloneWhateverTheUmask) {
    TempDir dir;
    const std::string fresh = dir.File("fresh.jsonl"), loose = dir.File("loose.jsonl");
    { std::ofstream(loose) << "{}\n"; }
    ASSERT_EQ(::chmod(loose.c_str(), 0666), 0);
    const std::string scenario = dir.File("quit.scenario");
    { std::ofstream(scenario) << "quit\n"; }
    const mode_t before = ::umask(0);
    Finished first = RunToEnd(PBXLINK_EXCHANGE_EXE, {"--scenario", scenario, "--log", fresh});
    Finished second = RunToEnd(PBXLINK_EXCHANGE_EXE, {"--scenario", scenario, "--log", loose});
    ::umask(before);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    for (const auto& path : {fresh, loose}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path << ": " << std::oct << (st.st_mode & 0777);
    }
    EXPECT_EQ(first.err, "");
    EXPECT_NE(
        second.err.find("the log " + loose + " was open to others (mode 0666); it holds guests' names and is now 0600"),
        std::string::npos)
        << second.err;
}

}  // namespace
}  // namespace pbxtoolstest
