// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/platform.h"

namespace pbx {
namespace {

class PosixPlatform final : public Platform {
public:
    int64_t MonotonicMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
    }

    LocalDateTime LocalNow() override {
        // Every event and trace line reads the local time, several times a message: the
        // conversion is made once a second.
        const time_t now = time(nullptr);
        if (now == lastSecond_) return lastLocal_;
        tm local{};
        localtime_r(&now, &local);
        LocalDateTime t;
        t.year = local.tm_year + 1900;
        t.month = local.tm_mon + 1;
        t.day = local.tm_mday;
        t.hour = local.tm_hour;
        t.minute = local.tm_min;
        t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
        lastSecond_ = now;
        lastLocal_ = t;
        return t;
    }

    bool ExecutablePath(std::string& path) override {
        // A process's executable does not change: read it once, not for every trace line.
        static const std::string executable = ReadExecutablePath();
        if (executable.empty()) return false;
        path = executable;
        return true;
    }

    char PathSeparator() const override { return '/'; }

    AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        // POSIX has no share modes: every opener may read and write the file at the same time.
        // Opened for appending, every write lands at the end of the file as it is at that write,
        // so another process appending to the same file cannot come between a line's bytes.
        // Owner-only: the sent traffic carries guests' names.
        int fd;
        do {
            fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return AppendResult::kNotOpened;
        AppendResult result = AppendResult::kWritten;
        // The size for the limit is the position of the end (cheaper than fstat; on a file opened
        // for appending, the position decides nothing about where the line goes). A pipe has no
        // end and fills no disk: it takes the line as an empty file would.
        off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0 && errno == ESPIPE) end = 0;
        if (end >= 0) {
            if (!LineFits(static_cast<uint64_t>(end), bytes.size(), limit)) {
                result = AppendResult::kOverLimit;
            } else {
                WriteLine(fd, bytes);
            }
        }
        close(fd);
        return result;
    }

private:
    time_t lastSecond_ = -1;
    LocalDateTime lastLocal_;

    static std::string ReadExecutablePath() {
        // The link's target may be any length: grow the buffer until the whole path fits.
        std::vector<char> buffer(256);
        for (;;) {
            ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return {};
            if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
            buffer.resize(buffer.size() * 2);
        }
    }

    // The line and its carriage return and line feed in one gathering write, without copying
    // the line; a write the system cuts short, or a signal interrupts, is carried on from where
    // it stopped.
    static void WriteLine(int fd, std::string_view bytes) {
        static const char kEnd[] = "\r\n";
        iovec parts[2] = {{const_cast<char*>(bytes.data()), bytes.size()}, {const_cast<char*>(kEnd), 2}};
        iovec* next = parts;
        int count = 2;
        while (count > 0) {
            const ssize_t n = writev(fd, next, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            size_t done = static_cast<size_t>(n);
            while (count > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + done;
                next->iov_len -= done;
            }
        }
    }
};

}  // namespace

Platform& SystemPlatform() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace pbx
