// SPDX-License-Identifier: MIT
// The line's wake on Linux: an eventfd for Wake, and an inotify watch of the database's directory
// for its write-ahead log. The directory is watched, not the log itself: SQLite removes the log
// when the last connection closes and makes a new one, which a watch of the file would lose.
#include "host/wake.h"

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/utf8_path.h"
#include "host/line.h"
#endif

namespace pbxhost {

#ifdef __linux__
namespace {

class LinuxWake final : public LineWake {
public:
    LinuxWake() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~LinuxWake() override {
        for (int fd : {wakeFd_, watchFd_})
            if (fd >= 0) ::close(fd);
    }

    bool Usable() const { return wakeFd_ >= 0; }

    bool Watch(const std::string& dbPath, std::string& warning) {
        const std::filesystem::path path = pbxtools::PathFromUtf8(dbPath);
        const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        logName_ = pbxtools::Utf8FromPath(path.filename()) + "-wal";
        watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watchFd_ < 0) {
            warning = "cannot watch the database for requests (" + SystemErrorText(errno) + ")";
            return false;
        }
        // Every write of a commit's pages, and the close of a connection that wrote: the front desk's
        // command closes after its commit, so that one is seen whole, however the writes fell.
        if (::inotify_add_watch(watchFd_, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
            warning = "cannot watch " + pbxtools::Utf8FromPath(dir) + " for requests (" + SystemErrorText(errno) + ")";
            ::close(watchFd_);
            watchFd_ = -1;
            return false;
        }
        return true;
    }

    void Wake() override {
        const uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);  // a full counter wakes all the same
        (void)ignored;
    }

    bool WatchesDatabase() const override { return watchFd_ >= 0; }

    Woken Wait(int lineHandle, int waitMs, bool watchDatabase) override {
        using Steady = std::chrono::steady_clock;
        const auto deadline = Steady::now() + std::chrono::milliseconds(waitMs);
        Woken w;
        for (;;) {
            pollfd fds[3] = {{lineHandle, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {watchFd_, POLLIN, 0}};
            const int left = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count()));
            const int r = ::poll(fds, watchDatabase && watchFd_ >= 0 ? 3 : 2, left);
            if (r < 0 && errno != EINTR) {
                w.line = true;  // the line's read says what is wrong
                return w;
            }
            if (r > 0) {
                w.line = fds[0].revents != 0;
                if (fds[1].revents != 0) {
                    uint64_t count = 0;
                    ssize_t ignored = ::read(wakeFd_, &count, sizeof count);  // back to 0 for the next wait
                    (void)ignored;
                    w.woken = true;
                }
                if (watchDatabase && watchFd_ >= 0 && fds[2].revents != 0) w.database = DrainWatch();
                if (w.line || w.woken || w.database) return w;
            }
            // Only other files of the directory were written: the wait goes on for what is left.
            if (r == 0 || Steady::now() >= deadline) return w;
        }
    }

private:
    // True when one of the events is the log's, or some were lost (the queue overflowed).
    bool DrainWatch() {
        alignas(inotify_event) char buffer[4096];
        bool log = false;
        for (;;) {
            const ssize_t n = ::read(watchFd_, buffer, sizeof buffer);
            if (n <= 0) return log;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && logName_ == e->name)) log = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    int wakeFd_ = -1;
    int watchFd_ = -1;
    std::string logName_;
};

}  // namespace

std::unique_ptr<LineWake> MakeLineWake(const std::string& dbPath, std::string& warning) {
    auto wake = std::make_unique<LinuxWake>();
    if (!wake->Usable()) {
        warning = "cannot make the line's wake (" + SystemErrorText(errno) + ")";
        return nullptr;
    }
    wake->Watch(dbPath, warning);
    return wake;
}
#else
std::unique_ptr<LineWake> MakeLineWake(const std::string&, std::string&) { return nullptr; }
#endif

}  // namespace pbxhost
