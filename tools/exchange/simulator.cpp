// SPDX-License-Identifier: MIT
// The simulator's event loop over the listening socket (or pseudo-terminal), the connection,
// the control channel and its timers.
#include "exchange/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/cp1250.h"
#include "common/local_time.h"
#include "exchange/log_file.h"

namespace pbxsim {
namespace {

using pbxtools::Cp1250ToUtf8;
using pbxtools::Utf8ToCp1250;

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler. Run's loop tests it once per pass, so a stopped run still ends with its summary.
std::atomic<bool> g_signalled{false};
void OnSignal(int) { g_signalled.store(true); }

const char* ExpectationText(Expectation e) {
    switch (e) {
        case Expectation::Positive: return "positive";
        case Expectation::Refused: return "negative 99";
    }
    return "?";
}

// Seconds and milliseconds come from one reading of the clock; two readings could pair a new
// second with the old milliseconds. A count of 1700000000123 ms since the epoch gives ".123".
std::string WallClock() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d",
                  static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
    // With its offset from UTC (RFC 3339): the autumn's repeated hour is told apart.
    return std::string(text) + ms + pbxtools::OffsetText(pbxtools::UtcOffsetOf(t));
}

// Takes any strftime format, so the charges use it for the time of day as well as the date. The
// result has to fit in 32 bytes with its terminator.
std::string Today(const char* format) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Fields are held in Windows-1250 and the log is UTF-8, so names and values are both converted.
// They keep the message's order, and a repeated field is written each time it occurs.
std::string JsonFields(const Fields& fields) {
    std::string out = "{";
    for (const auto& [f, v] : fields) {
        if (out.size() > 1) out += ",";
        out += JsonString(Cp1250ToUtf8(f)) + ":" + JsonString(Cp1250ToUtf8(v));
    }
    return out + "}";
}

}  // namespace

// The ledger counts in milliseconds: 2.5 seconds become 2500. The seed fixes the stray bytes, the
// cuts of split frames and the random charges, so a run can be repeated with the same choices.
Simulator::Simulator(SimOptions options)
    : o_(std::move(options)), ledger_(static_cast<int64_t>(o_.retransmitSeconds * 1000)), random_(o_.seed) {
    // Zero point of the "ms" member that Log writes on each line.
    startMs_ = NowMs();
}

// In pseudo-terminal mode clientFd_ is only a copy of the descriptor held by pty_, so it is not
// closed here.
Simulator::~Simulator() {
    if (clientFd_ >= 0 && !o_.pty) ::close(clientFd_);
    CloseListener();
    if (log_) std::fclose(log_);
}

// Timers run on the steady clock, which a change of the system time does not move. Its values mean
// something only when compared with each other; WallClock gives the time of day.
int64_t Simulator::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The body is a list of ready JSON members without braces. It must not be empty, because a comma
// precedes it, and callers pass their own text through JsonString. Each line is flushed, so the
// file is complete up to the last event even if the process is killed.
void Simulator::Log(const std::string& body) {
    if (!log_) return;
    std::fprintf(log_, "{\"t\":\"%s\",\"ms\":%lld,%s}\n", WallClock().c_str(),
                 static_cast<long long>(NowMs() - startMs_), body.c_str());
    std::fflush(log_);
}

// Called at the start and again when an outage ends. On failure it has already told stderr why, so
// the caller only needs the false.
bool Simulator::Listen() {
    if (o_.pty) {
        std::string error;
        if (!pty_.Create(error)) {
            std::fprintf(stderr, "pbxlink-exchange: cannot create a pseudo-terminal: %s\n", error.c_str());
            return false;
        }
        // The pseudo-terminal takes the place of the client socket, so the writing code serves
        // both. It also means that clientFd_ is set before the host has opened the device; where
        // that matters, pty_ is asked instead.
        clientFd_ = pty_.Fd();
        // The host's closing and reopening the device is no new connection: the line stays.
        connection_ = 1;
        console_.Line("pty " + pty_.Device());
        Log("\"event\":\"pty\",\"device\":" + JsonString(pty_.Device()));
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string port = std::to_string(o_.listenPort);
    int rc = getaddrinfo(o_.listenHost.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        std::fprintf(stderr, "pbxlink-exchange: cannot listen on %s: %s\n", o_.listenHost.c_str(), gai_strerror(rc));
        return false;
    }
    std::string lastError = "no address";
    // The first address that can be bound wins; setting listenFd_ ends the loop. A name that
    // resolves to several addresses is therefore listened to on one of them only.
    for (addrinfo* ai = found; ai && listenFd_ < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        // After an outage the same port is bound again while the dropped connection may still
        // linger in the TIME_WAIT state; without this option bind would fail with "address in
        // use".
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
            listenFd_ = fd;
        } else {
            // Read before the close below, which may overwrite errno.
            lastError = std::strerror(errno);
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) {
        std::fprintf(stderr, "pbxlink-exchange: cannot listen on %s:%u: %s\n", o_.listenHost.c_str(),
                     static_cast<unsigned>(o_.listenPort), lastError.c_str());
        return false;
    }
    // With port 0 the kernel picks a free port. Asking the socket for its real one lets Run report
    // a port the host can connect to.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    // Later reopenings after an outage use the same port.
    o_.listenPort = static_cast<uint16_t>(std::atoi(serv));
    return true;
}

void Simulator::CloseListener() {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

// There is one connection at a time, and the newest wins. The old one is dropped before
// connection_ goes up, so its log line and its held answers still carry the old number.
void Simulator::Accept() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    // A peer may give up between poll and accept; the loop simply goes on.
    if (fd < 0) return;
    if (clientFd_ >= 0) Drop("replaced by a new connection", 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // split frames really go out in pieces
    clientFd_ = fd;
    ++connection_;
    // Half a line left by the previous connection must not be joined to the first bytes of this
    // one.
    lines_.Clear();
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    Log("\"event\":\"connected\",\"connection\":" + std::to_string(connection_) +
        ",\"peer\":" + JsonString(std::string(host) + ":" + serv));
    Say(std::string("connection opened ") + host + ":" + serv);
    // A real exchange repeats on a new connection whatever the last one left unacknowledged.
    Resend(ledger_.Unacknowledged());
}

// The one way a connection ends, whoever ends it. It also runs with no client, where it still
// empties the batch and can start an outage. connection_ keeps the number of the closed connection
// until Accept raises it. On a pseudo-terminal it does nothing.
void Simulator::Drop(const std::string& reason, double outageSeconds) {
    if (o_.pty) return;
    if (clientFd_ >= 0) {
        ::close(clientFd_);
        clientFd_ = -1;
        Log("\"event\":\"disconnected\",\"connection\":" + std::to_string(connection_) +
            ",\"reason\":" + JsonString(reason));
        Say("connection closed: " + reason);
    }
    // The driver that waited for them is gone with the connection; on the next one they would
    // answer another message's Sequence.
    DropAnswers(held_.Closed(connection_), "connection closed: " + reason);
    // The batch was never written. Messages that call for an answer are already in the ledger with
    // their text, so Resend can bring them to the next connection; the others are gone.
    batch_.clear();
    batchSequences_.clear();
    ledger_.ConnectionLost();
    // With 0 seconds the listener stays open and the host may reconnect at once. Otherwise new
    // connections are refused until Run's loop reaches reopenAtMs_: an outage of 1.5 seconds sets
    // it 1500 ms ahead.
    if (outageSeconds > 0) {
        CloseListener();
        reopenAtMs_ = NowMs() + static_cast<int64_t>(outageSeconds * 1000);
        Log("\"event\":\"outage\",\"seconds\":" + std::to_string(outageSeconds));
    }
}

// One read per wake-up is enough, since poll reports the socket again while bytes remain. Zero
// bytes mean that the host closed; EAGAIN and EINTR mean only that there is nothing to read now.
void Simulator::ReadClient() {
    if (o_.pty) {
        ReadPty();
        return;
    }
    char buffer[4096];
    ssize_t n = ::read(clientFd_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Drop(n == 0 ? "closed by the host" : std::strerror(errno), 0);
        return;
    }
    if (n < 0) return;
    lines_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    while (auto line = lines_.Next()) OnLine(*line);
}

// The state of the line is compared before and after the look, and the changes are reported in the
// order they happened: old opening closed, new one opened, data, closed.
void Simulator::ReadPty() {
    const bool wasOpen = pty_.Open();
    const uint64_t openings = pty_.Openings();
    std::string data;
    pty_.Look(NowMs(), data);
    // The counter shows a close and reopen that both fell between two looks, when Open() would say
    // true before and after. With openings going from 3 to 4 and wasOpen true, both events are
    // logged.
    if (pty_.Openings() != openings) {
        if (wasOpen) {
            Log("\"event\":\"line closed\",\"device\":" + JsonString(pty_.Device()));
            Say("line closed by the host");
        }
        // What the driver was cutting into lines went with its last opening.
        lines_.Clear();
        Log("\"event\":\"line opened\",\"device\":" + JsonString(pty_.Device()));
        Say("line opened by the host " + pty_.Device());
    }
    if (!data.empty()) {
        lines_.Feed(data);
        while (auto line = lines_.Next()) OnLine(*line);
    }
    // Comes after the data because the host may write its last line and close before the next
    // look; that line is still handled.
    if (wasOpen && !pty_.Open()) {
        Log("\"event\":\"line closed\",\"device\":" + JsonString(pty_.Device()));
        Say("line closed by the host");
    }
}

// Empty lines are skipped without a trace. Acknowledgments settle the simulator's own messages in
// the ledger; other well-formed messages are requests and go to AnswerDriver.
void Simulator::OnLine(const std::string& line) {
    if (line.empty()) return;
    std::string error;
    auto m = ParseMessage(line, error);
    if (!m) {
        Log("\"dir\":\"rx\",\"text\":" + JsonString(Cp1250ToUtf8(line)) + ",\"error\":" + JsonString(error));
        // The driver owes every message well-formed XML; one that is not counts as a wrong answer.
        ledger_.Unreadable("unreadable line from the driver (" + error + "): " + Cp1250ToUtf8(line));
        Say("received a line that is not well-formed XML: " + error);
        return;
    }
    Log("\"dir\":\"rx\",\"connection\":" + std::to_string(connection_) +
        ",\"command\":" + JsonString(Cp1250ToUtf8(m->command)) + ",\"sequence\":" + std::to_string(m->sequence) +
        ",\"fields\":" + JsonFields(m->fields) + ",\"text\":" + JsonString(Cp1250ToUtf8(line)));
    std::string said = "received " + Cp1250ToUtf8(m->command) + " Sequence " +
                       (m->hasSequence ? std::to_string(m->sequence) : std::string("(none)"));
    if (m->command == "Acknowledgment") {
        auto success = m->Field("Success").value_or("");
        // Any other spelling, and a missing field, counts as negative. OnAcknowledgment makes the
        // same test for the ledger; if the two differ, the console contradicts the summary.
        bool positive = success == "TRUE" || success == "True" || success == "true";
        Say(said + (positive ? " positive"
                             : " negative " + m->Field("ErrorCode").value_or("") + " '" +
                                   Cp1250ToUtf8(m->Field("ErrorMsg").value_or("")) + "'"));
        OnAcknowledgment(*m);
    } else {
        Say(said);
        AnswerDriver(*m);
    }
}

// The command is counted before it is judged, so wait-message sees it whatever answer it gets.
// Commands other than CheckIn and CheckOut are put down as a problem and get no answer.
void Simulator::AnswerDriver(const Message& m) {
    ledger_.Received(m.command);
    if (m.command != "CheckIn" && m.command != "CheckOut") {
        ledger_.Problem("the driver sent an unexpected command '" + Cp1250ToUtf8(m.command) + "'");
        return;
    }
    AckMode mode = o_.ack;
    // Each request uses up one override, even when its mode is to stay silent. With two overrides
    // queued, the third request is back to o_.ack.
    if (!ackOverrides_.empty()) {
        mode = ackOverrides_.front();
        ackOverrides_.pop_front();
    }
    // Filled in for every mode, as an answer may be written now or held. The connection number
    // ties a held one to the connection that asked.
    HeldAnswer answer;
    answer.connection = connection_;
    answer.command = Cp1250ToUtf8(m.command);
    answer.sequence = m.sequence;
    answer.room = Cp1250ToUtf8(m.Field("Room").value_or(""));
    const std::string logged = "\"event\":\"answer\",\"connection\":" + std::to_string(connection_) +
                               ",\"to\":" + JsonString(answer.command) + ",\"sequence\":" + std::to_string(m.sequence) +
                               ",\"mode\":" + JsonString(mode.Text());
    switch (mode.kind) {
        case AckMode::Kind::Positive:
            answer.text = ComposeAcknowledgment(m.sequence, true, "0", "OK");
            WriteAnswer(answer);
            break;
        case AckMode::Kind::Negative:
            answer.positive = false;
            answer.text = ComposeAcknowledgment(m.sequence, false, "1", "Refused by the exchange");
            WriteAnswer(answer);
            break;
        case AckMode::Kind::WrongSequence:
            // No answer to this request: the driver must take it for another message's.
            WriteFrame({ComposeAcknowledgment(m.sequence + 1, true, "0", "OK")});
            break;
        case AckMode::Kind::Late:
            // The answer is only put aside here; Run's loop writes it once this time has come, so
            // the simulator goes on working meanwhile. A delay of 2.5 seconds is 2500 ms.
            answer.dueMs = NowMs() + static_cast<int64_t>(mode.lateSeconds * 1000);
            answer.text = ComposeAcknowledgment(m.sequence, true, "0", "OK");
            held_.Hold(std::move(answer));
            break;
        case AckMode::Kind::None: break;
    }
    Log(logged);
}

bool Simulator::WriteAnswer(const HeldAnswer& a) {
    if (!WriteFrame({a.text})) return false;
    confirmations_.push_back({a.command, a.room, a.sequence});
    return true;
}

// Only reports. The callers have already had these answers taken out of held_.
void Simulator::DropAnswers(const std::vector<HeldAnswer>& answers, const std::string& why) {
    for (const auto& a : answers) {
        Log("\"event\":\"late answer dropped\",\"connection\":" + std::to_string(a.connection) + ",\"to\":" +
            JsonString(a.command) + ",\"sequence\":" + std::to_string(a.sequence) + ",\"reason\":" + JsonString(why));
        Say("dropped the late answer to " + a.command + " Sequence " + std::to_string(a.sequence) + ": " + why);
    }
}

// hasSequence goes along because 0 is a genuine Sequence, reached when the numbers wrap; the value
// alone could not tell it from a missing one.
void Simulator::OnAcknowledgment(const Message& m) {
    Answer a;
    auto success = m.Field("Success").value_or("");
    a.success = success == "TRUE" || success == "True" || success == "true";
    a.errorCode = m.Field("ErrorCode").value_or("");
    a.errorMessage = Cp1250ToUtf8(m.Field("ErrorMsg").value_or(""));
    ledger_.Acknowledged(m.sequence, m.hasSequence, a);
}

// Stops at the first message that cannot be written. The rest stay in the ledger, and Accept asks
// for them again on the next connection.
void Simulator::Resend(const std::vector<int64_t>& sequences) {
    for (int64_t seq : sequences) {
        const SentMessage* s = ledger_.Find(seq);
        if (clientFd_ < 0 || !s) return;
        // Messages still waiting in the batch go out first, so that a repeat does not overtake
        // them.
        FlushBatch();
        if (!WriteFrame({s->text})) return;
        // Noted before the lines below read s->copies. A count of 1 is told as "sent held", a
        // message first written after waiting for a connection; 2 or more as "resent".
        ledger_.Written(seq, NowMs());
        Log("\"dir\":\"tx\",\"copy\":" + std::to_string(s->copies) + ",\"command\":" + JsonString(s->command) +
            ",\"sequence\":" + std::to_string(seq) + ",\"text\":" + JsonString(Cp1250ToUtf8(s->text)));
        Say((s->copies > 1 ? "resent " : "sent held ") + s->command + " Sequence " + std::to_string(seq) + " (copy " +
            std::to_string(s->copies) + ")");
    }
}

// Progress lines for whoever drives the control channel. Without one they are left out, while Log
// records events in either case.
void Simulator::Say(const std::string& line) {
    if (!o_.control) return;
    console_.Line(line, true);
}

// Composes, records and logs the message, then leaves the writing to FlushBatch. It works without
// a connection too: the Sequence is used up and the ledger keeps the text until Resend can write
// it.
void Simulator::SendMessage(const std::string& command, const Fields& fields) {
    const int64_t seq = nextSequence_;
    // Sequences run from 0 to 32767 and start over: 32766, 32767, 0.
    nextSequence_ = nextSequence_ >= 32767 ? 0 : nextSequence_ + 1;
    Message m;
    m.command = command;
    m.sequence = seq;
    m.hasSequence = true;
    m.fields = fields;
    const std::string utf8Command = Cp1250ToUtf8(command);
    const Expectation expectation = ExpectedAnswer(m);
    std::string text = ComposeMessage(command, seq, fields);
    const bool answered = CallsForAnswer(m);
    // Recorded before any write, so that an answer finds its message and a failed write loses
    // nothing. Messages that call for no answer are not recorded and so are never resent.
    if (answered) ledger_.Record(seq, utf8Command, expectation, text);
    Log("\"dir\":\"tx\",\"command\":" + JsonString(utf8Command) + ",\"sequence\":" + std::to_string(seq) +
        ",\"fields\":" + JsonFields(fields) +
        ",\"expect\":" + JsonString(answered ? ExpectationText(expectation) : "nothing") +
        ",\"text\":" + JsonString(Cp1250ToUtf8(text)));
    batch_.push_back(text);
    if (answered) batchSequences_.push_back(seq);
    // With a batch of 3 the third message sends all three in one frame. An incomplete batch does
    // not wait for more; Pump flushes it.
    if (static_cast<int>(batch_.size()) >= o_.batch) FlushBatch();
    ++ownMessagesSent_;
    // Only messages from this method count, not raw texts or repeats. The flag makes the drop
    // happen once, and the flush ahead of it lets the counted messages reach the host before the
    // connection closes.
    if (o_.dropAfter > 0 && !dropAfterDone_ && ownMessagesSent_ >= o_.dropAfter) {
        FlushBatch();
        dropAfterDone_ = true;
        Drop("after " + std::to_string(o_.dropAfter) + " messages", o_.dropOutage);
    }
}

// The text goes out as given and does not advance nextSequence_. If no Sequence can be read from
// it, it is still sent, but the ledger expects no answer.
void Simulator::SendRawText(const std::string& text) {
    std::string error;
    // A raw text may be malformed on purpose: the lenient reader finds the Sequence the driver
    // is likely to answer with.
    auto m = ReadRawMessage(text, error);
    const bool answered = m && m->hasSequence && CallsForAnswer(*m);
    if (answered) ledger_.Record(m->sequence, Cp1250ToUtf8(m->command), ExpectedAnswer(*m), text);
    Log("\"dir\":\"tx\",\"raw\":true,\"text\":" + JsonString(Cp1250ToUtf8(text)));
    // Keeps the order of the commands: messages sent earlier leave before the raw text.
    FlushBatch();
    if (WriteFrame({text}) && answered) ledger_.Written(m->sequence, NowMs());
}

// Both lists are emptied before the write, so a batch that fails is not written again from here;
// its recorded messages come back through Resend. They are marked as written only if the whole
// frame went out.
void Simulator::FlushBatch() {
    if (batch_.empty()) return;
    std::vector<std::string> texts;
    std::vector<int64_t> sequences;
    texts.swap(batch_);
    sequences.swap(batchSequences_);
    if (!WriteFrame(texts)) return;
    const int64_t now = NowMs();
    for (int64_t seq : sequences) ledger_.Written(seq, now);
}

// All texts share one frame. WriteBytes returns nothing, so a socket failure is recognised by
// clientFd_, which Drop has set to -1.
bool Simulator::WriteFrame(const std::vector<std::string>& texts) {
    if (clientFd_ < 0) return false;
    std::string frame = Frame(texts, frameCounter_++);
    if (o_.garbage) {
        // Stray bytes outside any frame: letters, markup, a lone ETX, line ends, high bytes; never STX.
        static const char pool[] = "xyz<Msg >/\x03\r\n\x80\x9a\xff 0123";
        // The array also holds the terminating zero byte; minus 2 gives the index of the last real
        // character, so the terminator is never picked.
        std::uniform_int_distribution<int> len(1, 12), pick(0, sizeof pool - 2);
        std::string junk;
        for (int i = len(random_); i > 0; --i) junk += pool[pick(random_)];
        frame = junk + frame;
    }
    // Two cuts make three pieces. Cuts 7 and 3 in a frame of 10 bytes are put in order and give 3,
    // 4 and 3 bytes. Equal cuts leave the middle piece empty, and it is skipped. Stray bytes added
    // above are cut along with the frame.
    if (o_.split && frame.size() > 3) {
        std::uniform_int_distribution<size_t> cut(1, frame.size() - 1);
        size_t a = cut(random_), b = cut(random_);
        if (a > b) std::swap(a, b);
        std::string pieces[] = {frame.substr(0, a), frame.substr(a, b - a), frame.substr(b)};
        for (const auto& piece : pieces) {
            if (piece.empty()) continue;
            WriteBytes(piece);
            // The whole event loop stands still during the gap, which also follows the last piece:
            // three pieces with 20 ms hold it for 60 ms.
            if (o_.splitGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.splitGapMs));
        }
        return clientFd_ >= 0;
    }
    WriteBytes(frame);
    return clientFd_ >= 0;
}

// The kernel may take only part of the bytes, so the loop goes on from where it stopped. When
// there is no room it waits up to 100 ms at a time. A pseudo-terminal is not a socket, hence write
// in place of send.
void Simulator::WriteBytes(const std::string& bytes) {
    size_t done = 0;
    while (clientFd_ >= 0 && done < bytes.size()) {
        ssize_t n = o_.pty ? ::write(clientFd_, bytes.data() + done, bytes.size() - done)
                           : ::send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{clientFd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            Drop(std::string("write failed: ") + std::strerror(errno), 0);
        }
    }
}

// o_.rooms must hold at least one room, as its size less one is the upper bound of the draw. The
// charge is drawn in hundredths: 1234 becomes "12.34" and 10 becomes "0.10".
Fields Simulator::RandomCharge() {
    std::uniform_int_distribution<size_t> room(0, o_.rooms.size() - 1);
    std::uniform_int_distribution<int> seconds(5, 1800), digits(1000000, 9999999), cents(10, 2500);
    int duration = seconds(random_);
    int charge = cents(random_);
    char money[32];
    std::snprintf(money, sizeof money, "%d.%02d", charge / 100, charge % 100);
    // The elements of a braced list are evaluated from left to right, so the room is always drawn
    // before the digits and a seed gives the same charges. Impulses are one plus the full minutes:
    // 125 seconds give 3, 60 give 2.
    return {{"CallingNumber", o_.rooms[room(random_)]},
            {"CalledNumber", "0" + std::to_string(digits(random_))},
            {"Duration", std::to_string(duration)},
            {"Charge", money},
            {"Impulses", std::to_string(1 + duration / 60)},
            {"Date", Today("%Y-%m-%d")},
            {"Time", Today("%H:%M:%S")}};
}

// A control command is answered either way. A scenario command speaks only when it fails, on
// stderr with its line number; the scenario then goes on, but Run will return 1.
void Simulator::Reply(const Running& r, bool ok, const std::string& detail) {
    if (r.fromControl) {
        console_.Line((ok ? "ok " : "error ") + r.command.verb + (detail.empty() ? "" : ": ") + detail);
    } else if (!ok) {
        std::fprintf(stderr, "pbxlink-exchange: scenario line %d (%s): %s\n", r.command.line, r.command.Text().c_str(),
                     detail.c_str());
        scenarioFailed_ = true;
    }
}

// True means that the command is finished, even if it failed; false means that it has to wait and
// is to be called again on the next pass. The Run... handlers of the verbs follow this rule and
// must not block.
bool Simulator::Step(Running& r) {
    const Verb* verb = FindVerb(r.command.verb);
    if (!verb) {
        Reply(r, false, "unknown command");
        return true;
    }
    return (this->*verb->run)(r);
}

// The fallback stands in for a missing argument only; text that is not a number reads as 0.
// RunCharges also uses it for its rate.
double Simulator::Seconds(const Command& c, size_t i, double fallback) {
    return i < c.args.size() ? std::strtod(c.args[i].c_str(), nullptr) : fallback;
}

// Measured from the command's first step, which Pump notes in startedMs. The comparison is strict,
// so a limit of 0 expires one millisecond later.
bool Simulator::Expired(const Running& r, double limit) const {
    return NowMs() - r.startedMs > static_cast<int64_t>(limit * 1000);
}

// On failure the reply has already been given and out is unchanged, so the caller just returns
// true to end its command.
bool Simulator::CodePage(const Running& r, const std::string& utf8, std::string& out) {
    std::string bad;
    auto converted = Utf8ToCp1250(utf8, &bad);
    if (!converted) {
        Reply(r, false, "'" + utf8 + "' cannot be written in Windows-1250 (" + bad + ")");
        return false;
    }
    out = *converted;
    return true;
}

// Everything is converted before anything is sent: one field that does not fit the code page stops
// the whole message, and no Sequence is used up.
bool Simulator::RunSend(Running& r) {
    const Command& c = r.command;
    std::string command;
    if (!CodePage(r, c.args[0], command)) return true;
    Fields fields;
    for (size_t i = 1; i < c.args.size(); ++i) {
        // Split at the first equals sign, so a value may contain more of them: "Note=a=b" is the
        // field "Note" with the value "a=b".
        size_t eq = c.args[i].find('=');
        std::string field, value;
        if (!CodePage(r, c.args[i].substr(0, eq), field) || !CodePage(r, c.args[i].substr(eq + 1), value)) return true;
        fields.emplace_back(field, value);
    }
    SendMessage(command, fields);
    // "ok" says that the message was taken on, not that it was written or answered; settle waits
    // for the answers.
    Reply(r, true);
    return true;
}

// The first five arguments are needed. Date and time may be left out, and then the present local
// ones are used.
bool Simulator::RunCharge(Running& r) {
    const Command& c = r.command;
    std::string date = c.args.size() > 5 ? c.args[5] : Today("%Y-%m-%d");
    std::string time = c.args.size() > 6 ? c.args[6] : Today("%H:%M:%S");
    SendMessage("PostCharge", {{"CallingNumber", c.args[0]},
                               {"CalledNumber", c.args[1]},
                               {"Duration", c.args[2]},
                               {"Charge", c.args[3]},
                               {"Impulses", c.args[4]},
                               {"Date", date},
                               {"Time", time}});
    Reply(r, true);
    return true;
}

// Called once per pass until the last charge is sent; the count and the next due time are kept in
// r between the calls.
bool Simulator::RunCharges(Running& r) {
    const Command& c = r.command;
    const int64_t now = NowMs();
    // Both are zero only on the first call. Once nextMs holds a time the count is not loaded
    // again, so the command ends when remaining reaches 0.
    if (r.remaining == 0 && r.nextMs == 0) {
        r.remaining = std::atoi(c.args[0].c_str());
        r.nextMs = now;
    }
    const double rate = Seconds(c, 1, 10.0);
    // A rate of 10 gives 100 ms and a rate of 3 gives 333. Zero, a negative rate or one above 1000
    // gives 0, and then all charges go out in a single pass.
    const int64_t interval = rate > 0 ? static_cast<int64_t>(1000.0 / rate) : 0;
    // The due time moves on by the interval and not from now, so a late pass catches up. With 100
    // ms and a start at 0, a pass at 250 sends the charges due at 0, 100 and 200, and the next is
    // due at 300.
    while (r.remaining > 0 && now >= r.nextMs) {
        SendMessage("PostCharge", RandomCharge());
        --r.remaining;
        r.nextMs += interval;
    }
    if (r.remaining > 0) return false;
    Reply(r, true);
    return true;
}

bool Simulator::RunRaw(Running& r) {
    std::string text, error;
    if (!DecodeRawText(r.command.args[0], text, error)) return Reply(r, false, error), true;
    SendRawText(text);
    Reply(r, true);
    return true;
}

// Only the queue waits here. The event loop keeps answering the driver and repeating messages
// while the command sleeps.
bool Simulator::RunSleep(Running& r) {
    if (!Expired(r, Seconds(r.command, 0, 0))) return false;
    Reply(r, true);
    return true;
}

bool Simulator::RunWaitConnect(Running& r) {
    // A pseudo-terminal is there from the start: the host has the line once it opened it.
    if (o_.pty ? pty_.Ready(NowMs()) : clientFd_ >= 0) return Reply(r, true), true;
    if (Expired(r, Seconds(r.command, 0, 30))) return Reply(r, false, "no connection"), true;
    return false;
}

// No starting count is remembered, so messages received before this command count as well: waiting
// for 2 when 2 have already come ends at once.
bool Simulator::RunWaitMessage(Running& r) {
    const Command& c = r.command;
    int have = ledger_.ReceivedCount(c.args[0]);
    if (have >= std::atoi(c.args[1].c_str())) return Reply(r, true, std::to_string(have)), true;
    if (Expired(r, Seconds(c, 2, 30))) return Reply(r, false, "timeout with " + std::to_string(have)), true;
    return false;
}

// Waits until the ledger has nothing pending, 15 seconds unless told otherwise. The batch is
// flushed first, since a message still in it cannot be answered.
bool Simulator::RunSettle(Running& r) {
    FlushBatch();
    const int pending = ledger_.Pending();
    if (pending == 0) return Reply(r, true), true;
    if (Expired(r, Seconds(r.command, 0, 15)))
        return Reply(r, false, std::to_string(pending) + " message(s) unanswered"), true;
    return false;
}

// With a count, the mode is queued behind the overrides already waiting and used for that many
// requests. Without one it becomes the standing mode, and the waiting overrides are discarded so
// that it applies from the next request.
bool Simulator::RunAck(Running& r) {
    const Command& c = r.command;
    AckMode mode = *ParseAckMode(c.args[0]);
    if (c.args.size() > 1) {
        for (int i = std::atoi(c.args[1].c_str()); i > 0; --i) ackOverrides_.push_back(mode);
    } else {
        o_.ack = mode;
        ackOverrides_.clear();
    }
    Reply(r, true);
    return true;
}

bool Simulator::RunDrop(Running& r) {
    if (o_.pty) return Reply(r, false, "a pseudo-terminal cannot be dropped"), true;
    // Messages sent before the drop must leave first; Drop throws away whatever is still in the
    // batch.
    FlushBatch();
    Drop("on request", Seconds(r.command, 0, 0));
    Reply(r, true);
    return true;
}

bool Simulator::RunFault(Running& r) {
    const std::string& f = r.command.args[0];
    const std::string& v = r.command.args[1];
    if (f == "garbage")
        o_.garbage = v == "on";
    else if (f == "split")
        o_.split = v == "on";
    else if (f == "batch") {
        // Messages gathered under the old size go out before it changes. Sizes below 1 are raised
        // to 1, which means one message per frame.
        FlushBatch();
        o_.batch = std::max(1, std::atoi(v.c_str()));
    } else if (f == "drop-after") {
        // Counted from now, while SendMessage compares with the running total: after 7 messages, a
        // value of 3 sets 10. Clearing the flag lets the drop happen again after an earlier one.
        o_.dropAfter = ownMessagesSent_ + std::atoi(v.c_str());
        dropAfterDone_ = false;
    }
    Reply(r, true);
    return true;
}

bool Simulator::RunStats(Running& r) {
    console_.Line("summary " + SummaryJson(Summary()));
    if (!r.fromControl) return true;
    Reply(r, true);
    return true;
}

bool Simulator::RunEcho(Running& r) {
    std::string t;
    for (const auto& a : r.command.args) t += (t.empty() ? "" : " ") + a;
    console_.Line(t);
    return true;
}

// Sets quit_, which makes Pump stop and return false, so commands queued behind this one are not
// run. Run then goes on to the summary.
bool Simulator::RunQuit(Running& r) {
    FlushBatch();
    quit_ = true;
    Reply(r, true);
    return true;
}

// Works through the queue in order until a command has to wait. That one stays at the front with
// its counters, and the rest wait behind it. False tells Run to leave its loop.
bool Simulator::Pump() {
    while (!queue_.empty() && !quit_) {
        Running& r = queue_.front();
        // The time starts with the first step and not with the queuing, so a timeout does not run
        // down while earlier commands are busy.
        if (r.startedMs == 0) r.startedMs = NowMs();
        if (!Step(r)) {
            // Nothing stays in the batch while the loop waits: charges that come due one per pass
            // go out singly even with a batch of 3.
            FlushBatch();
            return true;
        }
        queue_.pop_front();
    }
    FlushBatch();
    return !quit_;
}

void Simulator::ReadControl() {
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return;
        // The controller is gone: finish what it asked for, then stop.
        stdinOpen_ = false;
        // Queued at the back, so commands already read are run first. It is marked as not from
        // control, so no "ok" is printed for it.
        Command quit;
        quit.verb = "quit";
        queue_.push_back({quit, 0, 0, 0, false});
        return;
    }
    // A read may end in the middle of a line; the rest stays in the buffer until its line end
    // arrives.
    controlBuffer_.append(buffer, static_cast<size_t>(n));
    size_t lf;
    while ((lf = controlBuffer_.find('\n')) != std::string::npos) {
        std::string line = controlBuffer_.substr(0, lf);
        controlBuffer_.erase(0, lf + 1);
        std::string error;
        auto c = ParseCommand(line, 0, error);
        if (c)
            queue_.push_back({*c, 0, 0, 0, true});
        else if (!error.empty()) {
            console_.Line("error " + error);
        }
    }
}

// Opens the log and the line, fills the queue, then loops until quit or a signal and sums up. The
// result is the exit status: 0, or 1 if the start or the scenario failed, or in strict mode if
// there were problems.
int Simulator::Run(std::vector<Command> scenario) {
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to an output whose reader has gone then returns an error and does not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Opened before Listen so that the first events are in it. A log that cannot be opened ends
    // the run; a warning does not.
    if (!o_.logFile.empty()) {
        std::string warning, error;
        log_ = OpenPrivateLog(o_.logFile, warning, error);
        if (!log_) {
            std::fprintf(stderr, "pbxlink-exchange: %s\n", error.c_str());
            return 1;
        }
        if (!warning.empty()) std::fprintf(stderr, "pbxlink-exchange: %s\n", warning.c_str());
    }
    if (!Listen()) return 1;
    if (!o_.pty) {
        console_.Line("listening " + o_.listenHost + ":" + std::to_string(o_.listenPort));
        Log("\"event\":\"listening\",\"port\":" + std::to_string(o_.listenPort));
    }
    // These go ahead of the scenario. Without the wait, the charges would start before there is a
    // host to take them.
    if (o_.count > 0) {
        Command wait;
        wait.verb = "wait-connect";
        wait.args = {"3600"};
        Command charges;
        charges.verb = "charges";
        charges.args = {std::to_string(o_.count), std::to_string(o_.rate)};
        queue_.push_back({wait, 0, 0, 0, false});
        queue_.push_back({charges, 0, 0, 0, false});
    }
    for (auto& c : scenario) queue_.push_back({c, 0, 0, 0, false});
    // The run ends by itself only when a scenario file is all there is to do. With the control
    // channel or o_.stay, or with o_.count alone, it goes on until quit or a signal.
    const bool endsWithScenario = !o_.scenarioFile.empty() && !o_.control && !o_.stay;
    if (endsWithScenario) {
        Command quit;
        quit.verb = "quit";
        queue_.push_back({quit, 0, 0, 0, false});
    }

    // Each pass runs commands first, then whatever the timers have due, and only then waits in
    // poll, so the waiting time is worked out from the state they left.
    while (!g_signalled.load()) {
        if (!Pump()) break;
        const int64_t now = NowMs();
        std::vector<HeldAnswer> stale;
        // Without a client 0 is passed, because connection_ still names the last closed
        // connection. Answers whose connection has gone come back in stale and are reported, not
        // written.
        for (const auto& a : held_.Due(now, clientFd_ >= 0 ? connection_ : 0, stale)) {
            if (!WriteAnswer(a)) continue;
            Log("\"event\":\"late answer written\",\"connection\":" + std::to_string(a.connection) +
                ",\"to\":" + JsonString(a.command) + ",\"sequence\":" + std::to_string(a.sequence));
        }
        DropAnswers(stale, "its connection is closed");
        if (clientFd_ >= 0) Resend(ledger_.Due(now));
        // A negative time means that no outage is running.
        if (reopenAtMs_ >= 0 && now >= reopenAtMs_) {
            reopenAtMs_ = -1;
            if (Listen()) Log("\"event\":\"listening\",\"port\":" + std::to_string(o_.listenPort));
        }

        pollfd fds[3];
        int count = 0;
        // Which descriptors are polled changes from pass to pass, so their places are noted; -1
        // stands for one left out.
        int listenAt = -1, clientAt = -1, controlAt = -1;
        if (o_.pty) ReadPty();
        if (listenFd_ >= 0) fds[listenAt = count++] = {listenFd_, POLLIN, 0};
        // A pseudo-terminal nobody has open reports its hang-up at once: it is looked at instead.
        if (clientFd_ >= 0 && (!o_.pty || pty_.Open()))
            fds[clientAt = count++] = {clientFd_, static_cast<short>(POLLIN | (o_.pty ? POLLPRI : 0)), 0};
        if (o_.control && stdinOpen_) fds[controlAt = count++] = {STDIN_FILENO, POLLIN, 0};
        int wait = 200;
        // Sleeping commands, held answers and the end of an outage depend on time alone, and no
        // descriptor wakes poll for them, so the loop looks every 5 ms.
        if (!queue_.empty() || !held_.Empty() || reopenAtMs_ >= 0) wait = 5;
        // Shortens the wait to the next repeat: due in 3 ms gives 3 where it would have been 200,
        // and one already overdue gives 0. It never lengthens it.
        if (auto due = ledger_.NextDueMs(); due && clientFd_ >= 0)
            wait = static_cast<int>(std::clamp<int64_t>(*due - NowMs(), 0, wait));
        if (o_.pty) wait = pty_.WaitLimitMs(wait);
        int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
        // Covers a timeout and a poll broken off by a signal; either way the loop test above looks
        // at g_signalled next.
        if (ready <= 0) continue;
        if (listenAt >= 0 && (fds[listenAt].revents & POLLIN)) Accept();
        // Accept may just have replaced the client, and the events noted here belong to the old
        // one. The new descriptor was opened before the old was closed, so the two numbers differ
        // and the comparison is reliable.
        if (clientAt >= 0 && fds[clientAt].fd == clientFd_ &&
            (fds[clientAt].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)))
            ReadClient();
        if (controlAt >= 0 && (fds[controlAt].revents & (POLLIN | POLLHUP))) ReadControl();
    }

    // Whatever is still unanswered now stays unanswered.
    const Tally t = Summary(true);
    const std::string summary = SummaryJson(t);
    console_.Line("summary " + summary);
    console_.Finish();
    Log("\"event\":\"summary\",\"summary\":" + summary);
    // A failed scenario command counts without strict mode; problems in the tally change the exit
    // status only with it.
    if (scenarioFailed_) return 1;
    if (o_.strict && !t.problems.empty()) return 1;
    return 0;
}

// Takes the ledger's tally and, if a host database is named, compares the answers written with the
// requests found there. A database that cannot be read becomes one more problem, and the rest of
// the tally still stands.
Tally Simulator::Summary(bool final) const {
    Tally t = ledger_.Summary(final);
    if (o_.hostOutcomesDb.empty()) return t;
    std::string error;
    auto requests = ReadHostRequests(o_.hostOutcomesDb, error);
    if (!requests) {
        t.problems.push_back(error);
        return t;
    }
    LostConfirmations lost = FindLostConfirmations(confirmations_, *requests);
    t.lostConfirmations = lost.count;
    t.problems.insert(t.problems.end(), lost.problems.begin(), lost.problems.end());
    return t;
}

// Expects UTF-8, since the strings are only quoted here. A negative lostConfirmations leaves its
// member out, so a reader can tell a comparison that was not made from one that found 0.
std::string Simulator::SummaryJson(const Tally& t) {
    auto counts = [](const std::map<std::string, int>& m) {
        std::string out = "{";
        for (const auto& [k, v] : m) {
            if (out.size() > 1) out += ",";
            out += JsonString(k) + ":" + std::to_string(v);
        }
        return out + "}";
    };
    std::string problems = "[";
    for (const auto& p : t.problems) {
        if (problems.size() > 1) problems += ",";
        problems += JsonString(p);
    }
    problems += "]";
    return "{\"sent\":" + counts(t.sent) + ",\"received\":" + counts(t.received) +
           ",\"answered_right\":" + std::to_string(t.answeredRight) +
           ",\"answered_wrong\":" + std::to_string(t.answeredWrong) +
           ",\"unanswered\":" + std::to_string(t.unanswered) + ",\"lost\":" + std::to_string(t.lost) +
           ",\"stray_acks\":" + std::to_string(t.strayAcks) + ",\"unreadable\":" + std::to_string(t.unreadable) +
           ",\"resent\":" + std::to_string(t.resent) +
           (t.lostConfirmations >= 0 ? ",\"lost_confirmations\":" + std::to_string(t.lostConfirmations) : "") +
           ",\"problems\":" + problems + "}";
}

}  // namespace pbxsim
