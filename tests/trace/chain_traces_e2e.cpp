// SPDX-License-Identifier: MIT
// The trace file of a real installation on loopback: the reference host runs the driver against
// the exchange simulator, which splits its frames, puts stray bytes between them and several
// messages into one; the trace file read back must hold exactly the conversation the simulator
// logged from its side, paired and marked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain.h"
#include "trace/conversation.h"
#include "trace/render.h"

namespace pbxtoolstest {
namespace {

const char* kTimeout = "Istek vremena za odgovor: Telefonska Centrala se ne odaziva";

pbxtrace::Conversation ReadTraces(const std::filesystem::path& directory) {
    std::vector<pbxtrace::InputFile> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".trace") inputs.push_back({entry.path().string(), std::nullopt});
    return pbxtrace::ReadConversation(inputs);
}

using Key = std::pair<std::string, std::string>;  // command, Sequence

// What the files hold by a plain count of their bytes, beside what the reader made of them: it
// tells a line the driver never wrote from one the reader lost.
std::string RawCounts(const std::filesystem::path& directory) {
    size_t rx = 0, charges = 0, bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".trace") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += text.size();
        for (size_t at = text.find(" RX: "); at != std::string::npos; at = text.find(" RX: ", at + 1)) ++rx;
        for (size_t at = text.find("Command=\"PostCharge\""); at != std::string::npos;
             at = text.find("Command=\"PostCharge\"", at + 1))
            ++charges;
    }
    return "the trace files hold " + std::to_string(bytes) + " bytes, " + std::to_string(rx) + " RX lines and " +
           std::to_string(charges) + " PostCharge texts";
}

class TraceChain : public ChainTest {
protected:
    ::testing::AssertionResult Ok(const std::string& command) {
        const std::string answer = Control(command);
        if (answer.rfind("ok ", 0) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << command << ": " << answer;
    }
};

TEST_F(TraceChain, TheTraceFileHoldsTheConversationTheExchangeHad) {
    const std::string port = StartExchange({"--split", "--garbage", "--batch", "3", "--seed", "7"});
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_TRUE(Ok("wait-connect 10"));
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first",
                   "\xC5\xBD"
                   "arko",
                   "--last",
                   "\xC4\x8C"
                   "a\xC4\x8D"
                   "i\xC4\x87"})
                  .status,
              0);
    ASSERT_TRUE(Ok("wait-message CheckIn 1 20"));
    ASSERT_TRUE(Ok("ack negative 1"));
    ASSERT_EQ(Cli({"checkout", "101"}).status, 0);
    ASSERT_TRUE(Ok("wait-message CheckOut 1 20"));
    ASSERT_TRUE(Ok("ack none 1"));
    ASSERT_EQ(Cli({"checkin", "102", "--guest", "8", "--first", "Ivo", "--last", "Kos"}).status, 0);
    ASSERT_TRUE(WaitForEvent(kTimeout, std::chrono::seconds(25)));
    // The host's second connection, as the simulator saw it: until then "wait-connect" may still
    // find the connection the host is closing, and what it sends there never reaches the driver.
    ASSERT_TRUE(WaitFor(
        [&] {
            int connections = 0;
            for (const auto& l : ExchangeLog()) connections += l.Get("event") == "connected";
            return connections >= 2;
        },
        std::chrono::seconds(25)))
        << "the host did not connect again after the timeout";
    ASSERT_TRUE(Ok("wait-connect 20"));
    ASSERT_TRUE(Ok("charges 60 200"));
    ASSERT_TRUE(Ok("send RoomStatus Room=102 Status=2"));
    ASSERT_TRUE(Ok("send ConferenceBridge Room=103"));
    ASSERT_TRUE(Ok("settle 30"));
    ASSERT_EQ(StopHost(SIGTERM), 0);

    // What the simulator sent and received, by command and Sequence.
    std::multiset<Key> sent, received;
    for (const auto& l : ExchangeLog()) {
        // Its answers to CheckIn and CheckOut are logged as what it did, not as a message.
        if (l.Get("event") == "answer" && l.Get("mode") != "none") sent.insert({"Acknowledgment", l.Get("sequence")});
        if (l.Get("command").empty() || !l.Get("copy").empty()) continue;
        if (l.Get("dir") == "tx") sent.insert({l.Get("command"), l.Get("sequence")});
        if (l.Get("dir") == "rx") received.insert({l.Get("command"), l.Get("sequence")});
    }
    const pbxtrace::Conversation c = ReadTraces(dir.Path());
    std::string notes;
    for (const auto& n : pbxtrace::NoteLines(c.notes)) notes += n + "\n";
    EXPECT_TRUE(c.notes.Empty()) << notes;
    std::multiset<Key> traceRx, traceTx;
    std::map<std::string, long> marks;
    for (const auto& e : c.events) {
        for (const auto& w : pbxtrace::MarkWords(e)) ++marks[w.substr(0, w.find(' '))];
        if (e.direction == pbxtrace::Direction::State) continue;
        ASSERT_TRUE(e.isMessage) << "text without a message: " << e.message.text;
        EXPECT_TRUE(e.message.error.empty()) << e.message.error << ": " << e.message.text;
        const Key key{pbxtrace::ToUtf8(e.message.command), std::to_string(e.message.sequence)};
        (e.direction == pbxtrace::Direction::FromExchange ? traceRx : traceTx).insert(key);
    }
    EXPECT_EQ(traceRx, sent) << RawCounts(dir.Path());
    EXPECT_EQ(traceTx, received);
    EXPECT_GE(sent.size(), 60u + 2 + 2);

    // Pairs and marks: the refused check-out, the check-in left unanswered, the refused command.
    const pbxtrace::Summary s = pbxtrace::Summarize(c, {});
    EXPECT_EQ(s.timeouts, 1);
    EXPECT_EQ(s.unanswered, 1);
    EXPECT_EQ(s.stray, 0);
    EXPECT_EQ(marks["NAK"], 2) << "the exchange's refusal and the driver's 99 Unsupported command";
    EXPECT_EQ(s.driverRoundTrips.size(), 2u);                 // the accepted check-in and the refused check-out
    EXPECT_EQ(s.exchangeRoundTrips.size(), sent.size() - 2);  // every message but the two acknowledgements
    for (const auto& e : c.events) {
        if (e.direction == pbxtrace::Direction::ToExchange && e.message.Is("CheckIn") &&
            e.message.Field("Room") == "101") {
            EXPECT_EQ(e.message.Field("FirstName"), "Zarko");  // the driver's plain letters
            EXPECT_GE(e.answeredBy, 0);
        }
    }
}

}  // namespace
}  // namespace pbxtoolstest
