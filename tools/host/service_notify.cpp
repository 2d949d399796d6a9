// SPDX-License-Identifier: MIT
// The notification socket: AF_UNIX, SOCK_DGRAM, one datagram per message, sent without waiting.
#include "host/service_notify.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/diagnostics.h"

#ifndef _WIN32
#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace pbxhost {

// Tells the service manager over a datagram socket that the program is ready, what it is doing,
// that it is stopping and that it is still alive. FromEnvironment reads the socket's address and
// the watchdog settings, and the constructor prepares the address and descriptor once. Ready,
// Status, Stopping and KeepAlive then build their text and pass it to Send, which returns false
// when there is no socket. Status stays silent until Ready was called. On Windows the same calls
// work but send nothing.
int64_t ServiceNotifier::WatchdogUsec(const char* usec, const char* watchdogPid, int64_t pid) {
    if (!usec || !*usec) return 0;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(usec, &end, 10);
    // Zero means no watchdog. Trailing characters ("30s"), a number too large for long long (errno
    // is ERANGE) and values of 0 or less all end here.
    if (errno != 0 || *end != '\0' || value <= 0) return 0;
    if (watchdogPid && *watchdogPid) {
        const long long owner = std::strtoll(watchdogPid, &end, 10);
        if (*end != '\0' || owner != pid) return 0;
    }
    return value;
}

#ifndef _WIN32

ServiceNotifier::ServiceNotifier(const std::string& socket, int64_t watchdogUsec) : watchdogUsec_(watchdogUsec) {
    if (socket.empty() || (socket[0] != '/' && socket[0] != '@')) return;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A name as long as sun_path is refused too, which leaves room for the zero byte that ends a
    // path; the zeroed struct supplies it.
    if (socket.size() >= sizeof a.sun_path) return;
    std::memcpy(a.sun_path, socket.data(), socket.size());
    // An abstract socket's name starts with a zero byte and is as long as the address says.
    if (socket[0] == '@') a.sun_path[0] = '\0';
    // A path counts its closing zero byte, an abstract name must not, as it would become part of
    // the name. With sun_path at offset 2, /run/n gives 2 + 6 + 1 = 9 and @abc gives 2 + 4 = 6.
    const size_t length = offsetof(sockaddr_un, sun_path) + socket.size() + (socket[0] == '/' ? 1 : 0);
    address_.assign(reinterpret_cast<const char*>(&a), length);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

ServiceNotifier::~ServiceNotifier() {
    if (fd_ >= 0) ::close(fd_);
}

ServiceNotifier ServiceNotifier::FromEnvironment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // Built directly in the caller's object, so no temporary's destructor closes the descriptor.
    return ServiceNotifier(socket ? socket : "",
                           WatchdogUsec(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid()));
}

bool ServiceNotifier::Send(const std::string& state) {
    if (fd_ < 0) return false;
    ssize_t sent;
    do {
        // A signal only repeats the call. A full queue fails at once, as the socket does not
        // block, and that message is dropped.
        sent = ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(address_.data()), static_cast<socklen_t>(address_.size()));
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(state.size())) return true;
    // exchange returns the old value, so only the first failure is warned about, even with several
    // threads sending.
    if (!failureSaid_.exchange(true))
        Warn("cannot tell the service manager " + state.substr(0, state.find('\n')) + " through " +
             (address_.size() > offsetof(sockaddr_un, sun_path) + 1
                  ? address_.substr(offsetof(sockaddr_un, sun_path) + 1)
                  : std::string()) +
             ": " + std::strerror(errno));
    return false;
}

#else

ServiceNotifier::ServiceNotifier(const std::string&, int64_t watchdogUsec) : watchdogUsec_(watchdogUsec) {}
ServiceNotifier::~ServiceNotifier() = default;
ServiceNotifier ServiceNotifier::FromEnvironment() { return ServiceNotifier("", 0); }
bool ServiceNotifier::Send(const std::string&) { return false; }

#endif

namespace {

// A status is one line of the datagram: a line feed in it would start another assignment.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

void ServiceNotifier::Ready(const std::string& status) {
    // Set even if the send fails, so later Status calls still try.
    ready_.store(true);
    Send("READY=1\nSTATUS=" + OneLine(status));
}

void ServiceNotifier::Status(const std::string& status) {
    if (ready_.load()) Send("STATUS=" + OneLine(status));
}

void ServiceNotifier::Stopping(const std::string& status) { Send("STOPPING=1\nSTATUS=" + OneLine(status)); }

bool ServiceNotifier::KeepAlive(int64_t nowMs) {
    if (!WatchdogEnabled()) return false;
    const int64_t last = lastKeepAliveMs_.load();
    // INT64_MIN marks that none was sent yet; testing it first also keeps the subtraction from
    // overflowing.
    if (last != INT64_MIN && nowMs - last < kKeepAliveIntervalMs) return false;
    // Stored before sending, so a failed message also waits out the interval.
    lastKeepAliveMs_.store(nowMs);
    return Send("WATCHDOG=1");
}

}  // namespace pbxhost
