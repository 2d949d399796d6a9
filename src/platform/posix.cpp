// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "platform/start_path.h"

namespace pbx {

std::string StartPathNamingFile(const char* startPath, const std::string& workingDirectory, const char* running) {
    if (startPath == nullptr || startPath[0] == '\0') return {};
    std::string path;
    if (startPath[0] != '/') {
        if (workingDirectory.empty() || workingDirectory[0] != '/') return {};
        path = workingDirectory;
    }
    for (const char* part = startPath; *part != '\0';) {
        const char* end = part;
        while (*end != '\0' && *end != '/') ++end;
        const size_t length = static_cast<size_t>(end - part);
        if (length > 0 && !(length == 1 && part[0] == '.')) {
            if (path.empty() || path.back() != '/') path += '/';
            path.append(part, length);
        }
        part = *end == '/' ? end + 1 : end;
    }
    struct stat started;
    struct stat executable;
    if (stat(path.c_str(), &started) != 0 || stat(running, &executable) != 0) return {};
    if (started.st_dev != executable.st_dev || started.st_ino != executable.st_ino) return {};
    return path;
}

namespace {

// The working directory as it is now; empty when it cannot be read.
std::string WorkingDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The target of /proc/self/exe: the executable's file, through every link.
std::string RunningExecutable() {
    // The link's target may be any length: grow the buffer until the whole path fits.
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// The executable by the path the process was started through (the exec's file name, which the
// kernel keeps), as Windows names a module: started through a symbolic link, the link's
// directory holds the trace files, so a service may run the installed program through a link
// in a directory of its own. A relative start is taken against the working directory when the
// library is loaded; a name that no longer leads to the running file (the working directory
// moved since the start, the file renamed or replaced) gives way to /proc/self/exe.
std::string ReadExecutablePath() {
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    std::string path = StartPathNamingFile(started, WorkingDirectory(), "/proc/self/exe");
    return path.empty() ? RunningExecutable() : path;
}

// Read when the library is loaded, before the host has a chance to move the working directory
// under a relative start; a process's executable does not change after that.
const std::string kExecutable = ReadExecutablePath();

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
        if (kExecutable.empty()) return false;
        path = kExecutable;
        return true;
    }

    char PathSeparator() const override { return '/'; }

    AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        // Opened, written and closed for the one line.
        const int fd = OpenForAppend(path);
        if (fd < 0) return AppendResult::kNotOpened;
        const AppendResult result = AppendAt(fd, bytes, limit);
        close(fd);
        return result;
    }

    AppendResult AppendHeld(HeldFile& held, const std::string& path, std::string_view bytes, uint64_t limit) override {
        // The held file is kept for the rest of the pass as it is, also when another program
        // deletes or renames it meanwhile: telling would cost a system call a line (fstat for the
        // link count, two and a half times the seek; a lookup of the name for a rename, dearer
        // still) on every line of every pass, for what is at most the rest of one pass. The
        // next pass opens the file by its name again.
        if (!held.IsOpen()) {
            const int fd = OpenForAppend(path);
            if (fd < 0) return AppendResult::kNotOpened;
            held.Hold(fd, &CloseDescriptor);
        }
        return AppendAt(static_cast<int>(held.Handle()), bytes, limit);
    }

private:
    time_t lastSecond_ = -1;
    LocalDateTime lastLocal_;

    // POSIX has no share modes: every opener may read, write, rename and delete the file while it
    // is open. Opened for appending, every write lands at the end of the file as it is at that
    // write, so another process appending to the same file cannot come between a line's bytes.
    // Owner-only: the sent traffic carries guests' names.
    static int OpenForAppend(const std::string& path) {
        int fd;
        do {
            fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    static void CloseDescriptor(intptr_t fd) { close(static_cast<int>(fd)); }

    // The line, when it fits. The size for the limit is the position of the end (cheaper than
    // fstat; on a file opened for appending, the position decides nothing about where the line
    // goes). A pipe has no end and fills no disk: it takes the line as an empty file would.
    static AppendResult AppendAt(int fd, std::string_view bytes, uint64_t limit) {
        off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0 && errno == ESPIPE) end = 0;
        if (end < 0) return AppendResult::kWritten;  // as a failed write: ignored
        if (!LineFits(static_cast<uint64_t>(end), bytes.size(), limit)) return AppendResult::kOverLimit;
        WriteLine(fd, bytes);
        return AppendResult::kWritten;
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
