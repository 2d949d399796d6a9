// SPDX-License-Identifier: MIT
// A datagram socket bound to a path, as the service manager's notification socket, for the
// end-to-end tests of the host as a service: each datagram with the time it came.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pbxtoolstest {

using Clock = std::chrono::steady_clock;

// A datagram socket bound to a path, as the service manager's notification socket.
class NotifySocket {
public:
    struct Datagram {
        std::string text;
        Clock::time_point at;
    };
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() {
        StopListening();
        if (fd_ >= 0) ::close(fd_);
    }
    bool Bound() const { return bound_; }
    // Takes what has come, each datagram with the time it was taken.
    void Collect() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            got.push_back({std::string(buffer, static_cast<size_t>(n)), Clock::now()});
    }
    // From now on a thread of its own takes each datagram as it comes (for a test that waits
    // elsewhere meanwhile); until StopListening, read got only through Snapshot.
    void Listen() {
        listening_ = true;
        listener_ = std::thread([this] {
            while (listening_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                Collect();
            }
        });
    }
    void StopListening() {
        listening_ = false;
        if (listener_.joinable()) listener_.join();
        Collect();
    }
    std::vector<Datagram> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got;
    }
    bool Has(const std::string& start) {
        Collect();
        return std::any_of(got.begin(), got.end(), [&](const auto& d) { return d.text.rfind(start, 0) == 0; });
    }
    // The longest time between two keep-alives taken within [from, to].
    std::chrono::milliseconds LongestKeepAliveGap(Clock::time_point from, Clock::time_point to) const {
        std::optional<Clock::time_point> last;
        std::chrono::milliseconds longest{0};
        for (const auto& d : got) {
            if (d.text != "WATCHDOG=1" || d.at < from || d.at > to) continue;
            if (last) longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(d.at - *last));
            last = d.at;
        }
        return longest;
    }
    size_t KeepAlives(Clock::time_point from, Clock::time_point to) const {
        return std::count_if(got.begin(), got.end(),
                             [&](const auto& d) { return d.text == "WATCHDOG=1" && d.at >= from && d.at <= to; });
    }
    std::vector<Datagram> got;

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> listening_{false};
    std::thread listener_;
    std::mutex mutex_;
};

}  // namespace pbxtoolstest
