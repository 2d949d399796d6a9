// SPDX-License-Identifier: MIT
// The replay's event loop: the listening socket, the host's connection, the host's database and
// the clock, around the engine that decides what comes next.
#include "exchange/replay.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/console_text.h"
#include "common/cp1250.h"
#include "common/progress_line.h"
#include "exchange/host_queue.h"
#include "exchange/pty_line.h"
#include "exchange/replay_engine.h"
#include "exchange/trace_reader.h"
#include "exchange/wire.h"

namespace pbxsim {
namespace {

// Plays recorded exchange lines against a live host: one loop polls the listening socket or the
// pseudo-terminal, the host's connection and the clock, and hands what happens to a ReplayEngine.
// The engine holds no descriptors; Advance returns actions, and the loop carries them out in their
// order as writes, queued requests, or closings and openings of the line. Bytes from the host go
// through a LineSplitter into the engine's DriverLine, and the loop tells the engine of
// connections through Connected and ClosedByHost. Reports are taken and printed after each of
// these steps, so they appear in the order in which things happened.
std::atomic<bool> g_stop{false};
// Runs inside a signal, so it does no more than set a flag. The signal also interrupts poll, which
// brings the loop back to its check of the flag.
void OnStop(int) { g_stop.store(true); }

// A steady clock, so that setting the system's time neither shortens nor stretches the replay's
// waits.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The flush matters when standard output is a pipe: a script waiting for the "listening" line
// would otherwise see it only once the buffer fills.
void Say(const std::string& cp1250) {
    std::printf("%s\n", pbxtools::Cp1250ToUtf8(cp1250).c_str());
    std::fflush(stdout);
}

// A listening socket on the host's address; the port stays the same when it is opened again.
class Listener {
public:
    ~Listener() { Close(); }
    // The port goes in as asked and comes out as bound: 0 lets the system choose, and the number
    // written back is what a later Open passes to get the same port again. Call it only while no
    // socket is held.
    bool Open(const std::string& host, uint16_t& port, std::string& error) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (rc != 0) {
            error = gai_strerror(rc);
            return false;
        }
        error = "no address";
        // The host's name may stand for several addresses of either family; the first one that can
        // be bound and listened on is kept, and an error is returned only if none can.
        for (addrinfo* ai = found; ai && fd_ < 0; ai = ai->ai_next) {
            int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) continue;
            int one = 1;
            // Without this, binding the same port again after an outage could fail while
            // connections closed a moment ago still linger in the system.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
                fd_ = fd;
            } else {
                error = std::strerror(errno);
                ::close(fd);
            }
        }
        freeaddrinfo(found);
        if (fd_ < 0) return false;
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
        char serv[NI_MAXSERV] = "";
        // Asking for the numeric service gives the port without telling IPv4 and IPv6 address
        // structures apart.
        getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, nullptr, 0, serv, sizeof serv, NI_NUMERICSERV);
        port = static_cast<uint16_t>(std::atoi(serv));
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 makes a second Close harmless and tells the event loop that nothing is listened
        // to.
        fd_ = -1;
    }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Writes to a socket or a pseudo-terminal's master.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    // Stalls are counted over the whole call; progress between them does not set the count back.
    for (int stalls = 0; done < bytes.size();) {
        // With MSG_NOSIGNAL a connection closed by its peer gives an error instead of a signal. A
        // pseudo-terminal's master is no socket, so send refuses it and write takes the same
        // bytes.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN) && ++stalls < 100) {
            // A pseudo-terminal whose host reads nothing fills up: ten seconds, then the frame is lost.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// The options are in seconds and the engine counts milliseconds: 1.5 becomes 1500. Rounding keeps
// a product that falls just below a whole number from losing a millisecond.
ReplayConfig ReplayConfigOf(const SimOptions& o) {
    ReplayConfig config;
    config.speed = o.speed;
    // Without a database path the engine only notes a request and returns no QueueRequest action,
    // so the loop never opens a queue on an empty path.
    config.canQueue = !o.hostDb.empty();
    config.answerWaitMs = static_cast<int64_t>(std::llround(o.answerWait * 1000));
    config.connectWaitMs = static_cast<int64_t>(std::llround(o.connectWait * 1000));
    config.resetWaitMs = static_cast<int64_t>(std::llround(o.resetWait * 1000));
    config.settleMs = static_cast<int64_t>(std::llround(o.settleWait * 1000));
    return config;
}

int RunReplay(const SimOptions& o) {
    std::vector<TraceLine> lines;
    std::vector<std::string> problems;
    std::string error;
    if (!ReadTraceFiles(o.replayFiles, lines, problems, error)) {
        std::fprintf(stderr, "pbxlink-exchange: %s\n", error.c_str());
        return 2;
    }
    // Parts that could not be read are told and counted, but the lines that could be are still
    // played.
    for (const auto& p : problems) std::fprintf(stderr, "pbxlink-exchange: %s\n", p.c_str());
    if (lines.empty()) {
        std::fprintf(stderr, "pbxlink-exchange: the trace files hold no line to play\n");
        return 2;
    }
    // The host's run creates its database, and may well be started after the replay: a database
    // that is not there yet is opened when the first request is queued.
    std::unique_ptr<HostQueue> queue;
    std::error_code exists;
    // The form with an error code does not throw; a check that fails counts as no database yet,
    // and opening it is tried at the first request.
    if (!o.hostDb.empty() && std::filesystem::exists(o.hostDb, exists)) {
        queue = HostQueue::Open(o.hostDb, error);
        if (!queue) {
            std::fprintf(stderr, "pbxlink-exchange: %s\n", error.c_str());
            return 2;
        }
    }
    const ReplayConfig config = ReplayConfigOf(o);
    // Taken before the lines are moved into the engine.
    const size_t lineCount = lines.size();
    ReplayEngine engine(std::move(lines), config);

    struct sigaction sa {};
    sa.sa_handler = &OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a reader that has gone then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Over TCP the host connects to the listener; over a pseudo-terminal it opens the device,
    // and an outage the replay makes is a time in which the line is not listened to.
    Listener listener;
    PtyLine pty;
    uint16_t port = o.listenPort;
    if (o.pty) {
        if (!pty.Create(error)) {
            std::fprintf(stderr, "pbxlink-exchange: cannot create a pseudo-terminal: %s\n", error.c_str());
            return 1;
        }
        Say("pty " + pty.Device());
    } else {
        if (!listener.Open(o.listenHost, port, error)) {
            std::fprintf(stderr, "pbxlink-exchange: cannot listen on %s:%u: %s\n", o.listenHost.c_str(),
                         static_cast<unsigned>(o.listenPort), error.c_str());
            return 1;
        }
        Say("listening " + o.listenHost + ":" + std::to_string(port));
    }
    Say("replay: " + std::to_string(lineCount) + " recorded lines from " + std::to_string(o.replayFiles.size()) +
        " file(s)" + (problems.empty() ? "" : ", " + std::to_string(problems.size()) + " part(s) unreadable"));

    pbxtools::ProgressLine progress(stderr, pbxtools::IsTerminal(stderr));
    const auto progressText = [&](const char* what) {
        return std::string("replay") + what + ": " + std::to_string(engine.Played()) + " of " +
               std::to_string(engine.Total()) + " recorded lines played, at " +
               RecordedTimeText(engine.RecordedTime()) + ", " + std::to_string(engine.Counts().differences) +
               " difference(s)";
    };
    const auto report = [&](const std::vector<ReplayReport>& reports) {
        // Returning before Clear leaves the progress line alone when there is nothing to print.
        if (reports.empty()) return;
        progress.Clear();
        for (const auto& r : reports) Say(r.Line());
    };

    // The TCP connection, -1 for none. It stays -1 over a pseudo-terminal, where ptyConnected
    // takes its part.
    int client = -1;
    bool ptyListened = true;  // the replay has the pseudo-terminal's line up (no outage of its own)
    bool ptyConnected = false;
    uint64_t ptyOpenings = 0;
    LineSplitter split;
    bool interrupted = false;
    // Does not tell the engine: a Drop comes from the engine itself, and where the host ended the
    // connection the caller reports it. The splitter is emptied so that half a line from the old
    // connection is not joined to the first bytes of the next. A pseudo-terminal's master stays
    // open, so its device keeps its name.
    auto closeClient = [&] {
        if (client >= 0) ::close(client);
        client = -1;
        ptyConnected = false;
        split.Clear();
    };
    auto driverBytes = [&](std::string_view bytes) {
        // A read may end within a line or bring several; the unfinished rest waits in the splitter
        // for the next read.
        split.Feed(bytes);
        while (auto line = split.Next())
            if (!line->empty()) engine.DriverLine(*line, NowMs());
    };
    // The host's opening and closing of the pseudo-terminal's device, as connections.
    auto lookAtPty = [&] {
        std::string data;
        pty.Look(NowMs(), data);
        // The count shows a close and reopen that Open() alone hides. If it goes from 1 to 2 while
        // the device is open, the engine is told of a close first and, once the line is ready, of
        // a new connection.
        const bool reopened = pty.Openings() != ptyOpenings;
        ptyOpenings = pty.Openings();
        if (ptyConnected && (reopened || !pty.Open())) {
            closeClient();
            engine.ClosedByHost(NowMs());
        }
        if (!ptyConnected && ptyListened && pty.Ready(NowMs())) {
            ptyConnected = true;
            split.Clear();
            engine.Connected(NowMs());
        }
        // What the host writes while the replay has the line down is not heard.
        if (ptyConnected && !data.empty()) driverBytes(data);
    };
    while (!engine.Done()) {
        if (g_stop.load()) {
            interrupted = true;
            break;
        }
        // Looked at before Advance, so that the engine decides with the host's latest lines and
        // connection known.
        if (o.pty) lookAtPty();
        const int64_t now = NowMs();
        for (auto& a : engine.Advance(now)) {
            switch (a.kind) {
                case ReplayAction::Kind::SendFrame:
                    // A failed write shows as the connection's end at the next read.
                    if (client >= 0) WriteAll(client, a.frame);
                    if (ptyConnected) WriteAll(pty.Fd(), a.frame);
                    break;
                case ReplayAction::Kind::QueueRequest:
                    if (!queue) queue = HostQueue::Open(o.hostDb, error);
                    if (!queue || !queue->Queue(a.request, error))
                        std::fprintf(stderr, "pbxlink-exchange: %s\n", error.c_str());
                    break;
                // Over a pseudo-terminal the device may still be open; unless the line is down,
                // the next look then counts it as a new connection.
                case ReplayAction::Kind::Drop: closeClient(); break;
                case ReplayAction::Kind::CloseListener:
                    listener.Close();
                    ptyListened = false;
                    break;
                case ReplayAction::Kind::OpenListener:
                    ptyListened = true;
                    // A listener that is already open is kept. After an outage the port is the one
                    // bound at first, so the host finds it again.
                    if (!o.pty && listener.Fd() < 0 && !listener.Open(o.listenHost, port, error))
                        std::fprintf(stderr, "pbxlink-exchange: cannot listen again on port %u: %s\n",
                                     static_cast<unsigned>(port), error.c_str());
                    break;
            }
        }
        report(engine.TakeReports());
        if (engine.Done()) break;
        if (progress.Due(NowMs())) progress.Update(NowMs(), progressText(""));

        // Two places are enough: a listener and a client exist only over TCP, the master only over
        // a pseudo-terminal.
        pollfd fds[2];
        int count = 0, listenAt = -1, clientAt = -1;
        if (listener.Fd() >= 0) fds[listenAt = count++] = {listener.Fd(), POLLIN, 0};
        if (client >= 0) fds[clientAt = count++] = {client, POLLIN, 0};
        // A pseudo-terminal nobody has open reports its hang-up at once: it is looked at instead.
        if (o.pty && pty.Open()) fds[count++] = {pty.Fd(), POLLIN | POLLPRI, 0};
        // The engine's wake time can shorten the wait but not lengthen it beyond 200 ms; a time
        // already past gives 0.
        int wait = 200;
        if (auto wake = engine.WakeAtMs()) wait = static_cast<int>(std::clamp<int64_t>(*wake - NowMs(), 0, 200));
        if (o.pty) wait = pty.WaitLimitMs(wait);
        if (progress.Shown()) wait = std::min<int>(wait, static_cast<int>(pbxtools::ProgressLine::kIntervalMs));
        // A timeout or a signal starts the next round. Events on the pseudo-terminal need no
        // handling below, as the look at the top of the loop reads them.
        if (::poll(fds, static_cast<nfds_t>(count), wait) <= 0) continue;
        if (listenAt >= 0 && (fds[listenAt].revents & POLLIN)) {
            int fd = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // The newest connection wins. The engine hears of the old one's end before the new
                // one's start.
                if (client >= 0) {
                    closeClient();
                    engine.ClosedByHost(NowMs());
                }
                int one = 1;
                // Sends each frame at once instead of holding a small one back to join it with the
                // next.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                client = fd;
                engine.Connected(NowMs());
            }
        }
        // The accept above may have replaced the client. The new descriptor was made while the old
        // one was still open, so the numbers differ and the old one's events are not taken for the
        // new one's.
        if (clientAt >= 0 && client >= 0 && fds[clientAt].fd == client &&
            (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n > 0) {
                driverBytes(std::string_view(buffer, static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeClient();
                engine.ClosedByHost(NowMs());
            }
        }
        report(engine.TakeReports());
    }
    closeClient();
    report(engine.TakeReports());
    progress.Finish(progressText(interrupted ? " stopped" : " done"));
    const ReplayCounts& c = engine.Counts();
    Say(std::string("replay ") + (interrupted ? "stopped before the end" : "done") + ": " +
        std::to_string(c.framesSent) + " frames sent, " + std::to_string(c.compared) + " driver lines compared, " +
        std::to_string(c.requestsQueued) + " requests queued, " + std::to_string(c.drops) + " connections closed, " +
        std::to_string(c.differences) + " difference(s)");
    // Notes leave the result at 0; only differences and an early stop give 1.
    return interrupted || c.differences > 0 ? 1 : 0;
}

}  // namespace pbxsim
