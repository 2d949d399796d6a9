// SPDX-License-Identifier: MIT
// The service manager's notification protocol, spoken directly: datagrams of "KEY=VALUE" lines
// to the socket $NOTIFY_SOCKET names (a path, or an abstract socket written with a leading '@').
// `run` says READY=1 once it serves, STATUS= on link changes, STOPPING=1 when it stops, and
// WATCHDOG=1 while the driver calls back, so that a driver that stops calling back is restarted.
// Without $NOTIFY_SOCKET (and on Windows) nothing is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace pbxhost {

class ServiceNotifier {
public:
    // The keep-alive is sent at most this often, however often the driver calls back.
    static constexpr int64_t kKeepAliveIntervalMs = 1000;

    // socket as $NOTIFY_SOCKET writes it (empty: inactive); watchdogUsec from $WATCHDOG_USEC
    // (0: no watchdog).
    ServiceNotifier(const std::string& socket, int64_t watchdogUsec);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // $NOTIFY_SOCKET, and the watchdog when $WATCHDOG_USEC is set and $WATCHDOG_PID is unset or
    // this process. The environment is left as it is.
    static ServiceNotifier FromEnvironment();
    // The watchdog's period from $WATCHDOG_USEC and $WATCHDOG_PID, for the process pid; 0 when
    // the watchdog is not this process's.
    static int64_t WatchdogUsec(const char* usec, const char* watchdogPid, int64_t pid);

    bool Active() const { return fd_ >= 0; }
    bool WatchdogEnabled() const { return Active() && watchdogUsec_ > 0; }

    // One datagram; false when it could not be sent (said once on standard error).
    bool Send(const std::string& state);
    // READY=1 with its status; a status told before it (the first connection) waits for it, so
    // that READY=1 is the first word the service manager hears.
    void Ready(const std::string& status);
    void Status(const std::string& status);
    void Stopping(const std::string& status);
    // WATCHDOG=1 when the watchdog is on and kKeepAliveIntervalMs have passed since the last
    // one (nowMs: the host's clock); true when one was sent.
    bool KeepAlive(int64_t nowMs);

private:
    int fd_ = -1;
    std::string address_;  // the sockaddr_un's bytes
    int64_t watchdogUsec_ = 0;
    std::atomic<int64_t> lastKeepAliveMs_{INT64_MIN};
    std::atomic<bool> failureSaid_{false};
    std::atomic<bool> ready_{false};
};

}  // namespace pbxhost
