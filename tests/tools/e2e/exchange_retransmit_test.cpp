// SPDX-License-Identifier: MIT
// The simulator as an exchange that sends unacknowledged charges again: first against a test that
// plays the driver on a loopback socket and answers as it likes, then against the real host and
// driver over a line that loses the first acknowledgement.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "chain.h"
#include "common/cp1250.h"

namespace pbxtoolstest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Used by the tests of the simulator alone and by the one with the real host. The first word is
// the verb that Control waits for as "ok charge", and the chain test looks for the same values in
// the stored row, so a change here needs the same change in its expected text.
const char* kCharge = "charge 101 0123456 75 1.50 3 2017-05-22 07:09:12";

// Builds the bare message; SendLine adds the line end. A negative answer carries code 99 and the
// text Unknown, which the simulator's output and summary are expected to repeat as "negative 99
// 'Unknown'".
std::string Ack(const std::string& sequence, bool positive) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + sequence + "\"><Data Field=\"Success\" Value=\"" +
           (positive ? "TRUE" : "FALSE") + "\"/><Data Field=\"ErrorCode\" Value=\"" + (positive ? "0" : "99") +
           "\"/><Data Field=\"ErrorMsg\" Value=\"" + (positive ? "OK" : "Unknown") + "\"/></Msg>";
}

// Takes the first Sequence attribute made of digits only. Without one the result is empty, which
// no longer equals the "0" the first test asserts.
std::string SequenceOf(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("Sequence=\"([0-9]+)\"")) ? std::string(m[1]) : "";
}

// The simulator on its own, with the test on the far end of its socket.
class ExchangeAloneTest : public ::testing::Test {
protected:
    // Sockets still open are closed first, then the end of its input tells the simulator to
    // finish, with up to five seconds to do so. The pointer is null when Start was never reached.
    void TearDown() override {
        for (int fd : sockets_) ::close(fd);
        if (exchange && exchange->Running()) {
            exchange->CloseInput();
            exchange->Wait(std::chrono::seconds(5));
        }
    }

    // The simulator's first line of output is the only source of the port, so it is read here,
    // before Said can pass over it, and Connect works only after this.
    void Start(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--control", "--log", dir.File("exchange.jsonl")};
        args.insert(args.end(), extra.begin(), extra.end());
        exchange = std::make_unique<Process>(PBXLINK_EXCHANGE_EXE, args, true);
        auto first = exchange->ReadLine(std::chrono::seconds(10));
        ASSERT_TRUE(first) << exchange->Stderr();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*first, m, std::regex("listening [0-9.]+:([0-9]+)"))) << *first;
        port_ = std::stoi(m[1]);
    }

    // Returns only once the simulator has reported the connection, so that a control command given
    // next finds it open. Output about charges sent on the new connection comes after that line
    // and can still be awaited by the caller.
    int Connect() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sockets_.push_back(fd);
        EXPECT_TRUE(Said("connection opened 127.0.0.1:"));
        return fd;
    }

    void Close(int fd) {
        ::close(fd);
        // Forgetting the descriptor keeps TearDown from closing the same number twice. Waiting for
        // the simulator's report then makes sure that a command given next is handled with the
        // line already down.
        sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
        EXPECT_TRUE(Said("connection closed: closed by the host"));
    }

    // The text of the next message framed on fd (without the frame's counter), or nothing in time.
    std::optional<std::string> NextMessage(int fd, milliseconds timeout) {
        // One deadline covers the whole call: bytes that arrive in pieces shorten the time left
        // and do not start it anew.
        auto deadline = Clock::now() + timeout;
        for (;;) {
            // Bytes kept from earlier reads are looked at before the socket, so two messages that
            // came in one read are returned by two calls. The end mark is searched for only behind
            // a start mark; with no start mark both positions stay npos and more is read.
            size_t stx = pending_[fd].find('\x02');
            size_t etx = stx == std::string::npos ? stx : pending_[fd].find('\x03', stx);
            if (etx != std::string::npos) {
                // Skips the start mark and the two characters of the counter. With the start at 0
                // and the end at 20, the text is the 17 characters from 3 to 19.
                std::string text = pending_[fd].substr(stx + 3, etx - stx - 3);
                // Whatever stood before the start mark goes too; what follows the end mark stays
                // for the next call.
                pending_[fd].erase(0, etx + 1);
                if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
                return text;
            }
            auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted wait goes back to the top, where the deadline decides.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A closed or failed connection gives the same empty result as a timeout.
            if (n <= 0) return std::nullopt;
            pending_[fd].append(buffer, static_cast<size_t>(n));
        }
    }

    // The driver's side sends plain lines ended by CR LF, without the frame that NextMessage takes
    // off. MSG_NOSIGNAL turns a connection closed at the far end into a failed assertion, where
    // SIGPIPE would end the whole test program.
    void SendLine(int fd, const std::string& text) {
        std::string line = text + "\r\n";
        ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    }

    // Waits for a line of the simulator's output that starts with prefix; the lines before it are passed.
    bool Said(const std::string& prefix, milliseconds timeout = std::chrono::seconds(10)) {
        // Lines are consumed: one that was passed or matched cannot be awaited again, so callers
        // must ask in the order of the output, and two equal lines need two calls. The short reads
        // below let the deadline be checked about every 100 ms.
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto line = exchange->ReadLine(milliseconds(100));
            if (!line) continue;
            said_.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return true;
        }
        ADD_FAILURE() << "the simulator did not say '" << prefix << "'; it said:" << Transcript();
        return false;
    }

    // Returns the line that confirmed the command, or the last one seen if the wait failed.
    // Anything the simulator says before the confirmation is passed over and remains only in the
    // transcript.
    std::string Control(const std::string& command) {
        exchange->Write(command + "\n");
        std::string verb = command.substr(0, command.find(' '));
        Said("ok " + verb);
        return said_.empty() ? "" : said_.back();
    }

    std::string Summary() {
        exchange->Write("stats\n");
        Said("summary ");
        // Cuts off the eight characters of "summary ". The confirmation is awaited after this,
        // because Said would change what back() returns.
        std::string summary = said_.back().substr(8);
        Said("ok stats");
        return summary;
    }

    std::string Transcript() const {
        std::string all;
        for (const auto& l : said_) all += "\n  " + l;
        return all;
    }

    TempDir dir;
    std::unique_ptr<Process> exchange;

private:
    int port_ = 0;
    std::vector<int> sockets_;
    // Bytes read but not yet returned, by descriptor: a read may end inside a message or bring
    // several.
    std::map<int, std::string> pending_;
    // Each line Said has taken, matched or not; the latest is at the back, where Control and
    // Summary fetch their result.
    std::vector<std::string> said_;
};

TEST_F(ExchangeAloneTest, AnUnacknowledgedChargeComesAgainWithTheSameTextUntilAnswered) {
    Start({"--retransmit", "0.3"});
    int fd = Connect();
    Control(kCharge);
    auto first = NextMessage(fd, std::chrono::seconds(2));
    auto firstAt = Clock::now();
    ASSERT_TRUE(first);
    auto second = NextMessage(fd, std::chrono::seconds(2));
    auto secondAt = Clock::now();
    ASSERT_TRUE(second) << "no copy after the interval";
    EXPECT_EQ(*second, *first);
    // The times are those of reading, so a first copy read late shortens the measured gap; the
    // bound lies 50 ms under the 300 ms interval to allow for that.
    EXPECT_GE(secondAt - firstAt, milliseconds(250)) << "the copy came before its interval";
    const std::string seq = SequenceOf(*first);
    ASSERT_EQ(seq, "0");
    ASSERT_TRUE(Said("resent PostCharge Sequence 0 (copy 2)"));

    // The driver answers each copy it read, and the copies stop with the first answer.
    SendLine(fd, Ack(seq, true));
    // Two copies were sent, so two positive answers are within the limit of one per copy.
    SendLine(fd, Ack(seq, true));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 0 positive"));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 0 positive"));
    // One second spans three intervals of 0.3 s, so a repetition that had not stopped would show.
    auto third = NextMessage(fd, milliseconds(1000));
    EXPECT_FALSE(third) << "a copy after the answer: " << third.value_or("");
    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 1) << summary;
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "resent"), 1) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;

    // One answer more than the copies sent is one too many.
    SendLine(fd, Ack(seq, true));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 0 positive"));
    // The third answer exceeds the two copies, and the same charge moves from right to wrong: the
    // counts go from 1 and 0 to 0 and 1. They count messages, not single answers.
    summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 1) << summary;
    EXPECT_NE(summary.find("at most one per copy sent (2), got positive then positive then positive"),
              std::string::npos)
        << summary;
}

TEST_F(ExchangeAloneTest, ConflictingStrayAndMalformedAnswersAreWrongWithTheirReasons) {
    Start({"--retransmit", "0.3"});
    int fd = Connect();
    Control(kCharge);
    auto first = NextMessage(fd, std::chrono::seconds(2));
    ASSERT_TRUE(first);
    // With both copies out, two answers are allowed by number, so the charge below can be wrong
    // only because its answers contradict each other.
    ASSERT_TRUE(NextMessage(fd, std::chrono::seconds(2))) << "no copy after the interval";
    const std::string seq = SequenceOf(*first);
    SendLine(fd, Ack(seq, true));
    SendLine(fd, Ack(seq, false));
    SendLine(fd, Ack("77", true));
    const std::string malformed =
        "<Msg Command=\"CheckIn\" Sequence=\"5\"><Data Field=\"LastName\" Value=\"Kos & Kos\"/></Msg>";
    SendLine(fd, malformed);  // the parser stops at the blank after the bare '&', column 72
    // Awaited in the order sent, which also makes sure all four lines have been handled before the
    // summary is asked for.
    ASSERT_TRUE(Said("received Acknowledgment Sequence 0 positive"));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 0 negative 99 'Unknown'"));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 77 positive"));
    ASSERT_TRUE(
        Said("received a line that is not well-formed XML: XML parser: not well-formed (invalid token) at "
             "column 72"));

    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 2) << summary;
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "stray_acks"), 1) << summary;
    EXPECT_EQ(SummaryCount(summary, "unreadable"), 1) << summary;
    EXPECT_NE(summary.find("\"received\":{}"), std::string::npos) << "the malformed CheckIn taken for one: " << summary;
    EXPECT_NE(summary.find("Sequence 0 (PostCharge): expected positive, at most one per copy sent (2), got positive "
                           "then negative 99 'Unknown'"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("acknowledgement for Sequence 77, which the exchange did not send"), std::string::npos)
        << summary;
    EXPECT_NE(
        summary.find("unreadable line from the driver (XML parser: not well-formed (invalid token) at column 72)"),
        std::string::npos)
        << summary;
}

TEST_F(ExchangeAloneTest, ANewConnectionGetsTheChargesTheLastOneLeftUnacknowledged) {
    // An interval longer than the test: only the new connections bring copies.
    Start({"--retransmit", "60"});
    int one = Connect();
    Control(kCharge);
    // Takes Sequence 1, which is why the later charge is expected as Sequence 2.
    Control("send RoomStatus Room=101 Status=1");
    auto charge = NextMessage(one, std::chrono::seconds(2));
    ASSERT_TRUE(charge);
    // Reads the status message away before closing, so that both messages have been delivered and
    // neither has been answered.
    ASSERT_TRUE(NextMessage(one, std::chrono::seconds(2)));
    Close(one);

    int two = Connect();
    auto copy = NextMessage(two, std::chrono::seconds(2));
    ASSERT_TRUE(copy) << "the new connection did not get the charge";
    EXPECT_EQ(*copy, *charge);
    EXPECT_TRUE(Said("resent PostCharge Sequence 0 (copy 2)"));
    auto more = NextMessage(two, milliseconds(500));
    EXPECT_FALSE(more) << "the status message is not sent again: " << more.value_or("");
    // Without this answer the charge would come once more on the third connection, ahead of the
    // held one the test expects there.
    SendLine(two, Ack(SequenceOf(*copy), true));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 0 positive"));
    Close(two);

    // A charge made while no one is connected waits for the next connection.
    Control("charge 102 0555 60 0.80 1 2017-05-22 08:00:00");
    int three = Connect();
    auto held = NextMessage(three, std::chrono::seconds(2));
    ASSERT_TRUE(held);
    EXPECT_NE(held->find("Value=\"0555\""), std::string::npos) << *held;
    // A held charge goes out for the first time here, as copy 1, so the summary's count of resent
    // messages stays at the one from the second connection.
    EXPECT_TRUE(Said("sent held PostCharge Sequence 2 (copy 1)"));
    SendLine(three, Ack(SequenceOf(*held), true));
    ASSERT_TRUE(Said("received Acknowledgment Sequence 2 positive"));

    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 2) << summary;
    EXPECT_EQ(SummaryCount(summary, "lost"), 1) << "the unanswered status message: " << summary;
    EXPECT_EQ(SummaryCount(summary, "unanswered"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "resent"), 1) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;
}

// The real host and driver: the exchange closes the line right after the charge, so the driver's
// acknowledgement is lost; the copy on the next connection is acknowledged but not stored again.
TEST_F(ChainTest, AChargeWhoseAcknowledgementTheLineLostIsSentAgainAndStoredOnce) {
    // The line drops after one message, and the interval of one second is the time after which an
    // unanswered charge is due again.
    std::string port = StartExchange({"--retransmit", "1", "--drop-after", "1"});
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Control(kCharge), "ok charge");
    ASSERT_EQ(Control("settle 20"), "ok settle");
    std::string summary = Summary();
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 1) << summary;
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "lost"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "resent"), 1) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;

    std::vector<std::string> copies;
    for (const auto& l : ExchangeLog())
        if (l.Get("dir") == "tx" && l.Get("command") == "PostCharge") copies.push_back(l.Get("text"));
    ASSERT_EQ(copies.size(), 2u);
    // The whole text must match, its Sequence included.
    EXPECT_EQ(copies[0], copies[1]);

    // The row has another order than the command: time, extension, number, 75, then 3 before 1.50.
    // The commas at both ends keep a longer value in the outer fields from matching.
    const std::string stored = ",2017-05-22 07:09:12,101,0123456,75,3,1.50,";
    ASSERT_TRUE(WaitFor(
        [&] {
            return Cli({"charges", "--csv"}).out.find(stored) != std::string::npos;
        },
        std::chrono::seconds(10)));
    Finished csv = Cli({"charges", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    size_t rows = 0;
    // Each search starts one past the last hit, so a second stored copy would give 2.
    for (size_t at = csv.out.find(stored); at != std::string::npos; at = csv.out.find(stored, at + 1)) ++rows;
    EXPECT_EQ(rows, 1u) << csv.out;
    const auto recognised = [&] {
        auto events = EventTexts();
        return std::count_if(events.begin(), events.end(), [](const std::string& e) {
            return e.rfind("Ponovljeni razgovor nije proknjižen dva puta: ", 0) == 0;
        });
    };
    // The event is committed as the driver's pass ends, after the charge itself.
    WaitFor([&] { return recognised() > 0; }, std::chrono::seconds(10));
    // The wait ends at the first such event or after ten seconds, and its result is not used: this
    // comparison fails both when none came and when there are two.
    EXPECT_EQ(recognised(), 1) << "the driver saw the copy and recognised it";
    EXPECT_EQ(StopHost(15), 0);
}

}  // namespace
}  // namespace pbxtoolstest
