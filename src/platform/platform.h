// SPDX-License-Identifier: MIT
// The operating-system seam: everything the driver needs from the platform, behind one
// interface, so tests can substitute a clock, a local time and a directory of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pbx {

// A local calendar date and time of day, whole seconds.
struct LocalDateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const LocalDateTime&) const = default;
};

enum class AppendResult {
    kWritten,
    kOverLimit,  // opened, nothing written: the line would take the file past the limit
    kNotOpened,
};

// A day's trace file holds at most this much; a flood of traffic cannot fill the disk.
constexpr uint64_t kTraceFileLimit = uint64_t{512} * 1024 * 1024;
// The driver's state changes take this much more, beyond the traffic lines' limit: a line
// flapping between down and up cannot fill the disk either.
constexpr uint64_t kTraceStateAllowance = uint64_t{16} * 1024 * 1024;
// For lines that are written whatever the file's size.
constexpr uint64_t kNoLimit = ~uint64_t{0};

// True when a line of that many bytes, with its carriage return and line feed, still fits into a
// file of that size under the limit (without overflow, whatever the limit).
inline bool LineFits(uint64_t fileSize, size_t lineBytes, uint64_t limit) {
    const uint64_t line = uint64_t{lineBytes} + 2;
    return fileSize <= limit && line <= limit - fileSize;
}

// A file the platform opened for appending and keeps open for its holder: from a pass's first
// trace line to the pass's end, so that the lines in between cost a write each instead of an
// open, a write and a close. Closed by Close or when the holder goes; the closing function is the
// platform's own, so a holder may outlive the platform object that opened it.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HeldFile(HeldFile&& other) noexcept : handle_(other.handle_), close_(other.close_) { other.close_ = nullptr; }
    HeldFile& operator=(HeldFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            close_ = other.close_;
            other.close_ = nullptr;
        }
        return *this;
    }
    ~HeldFile() { Close(); }

    bool IsOpen() const { return close_ != nullptr; }
    void Close() noexcept {
        if (close_ == nullptr) return;
        void (*close)(intptr_t) = close_;
        close_ = nullptr;
        close(handle_);
    }

    // For the platform that opens it: its handle (a descriptor, a HANDLE) and how to close it.
    void Hold(intptr_t handle, void (*close)(intptr_t)) noexcept {
        Close();
        handle_ = handle;
        close_ = close;
    }
    intptr_t Handle() const { return handle_; }

private:
    intptr_t handle_ = -1;
    void (*close_)(intptr_t) = nullptr;  // null: nothing held
};

class Platform {
public:
    virtual ~Platform() = default;
    // Monotonic milliseconds with 64-bit readings: never wraps in the driver's lifetime.
    virtual int64_t MonotonicMs() = 0;
    // The current local date and time.
    virtual LocalDateTime LocalNow() = 0;
    // The full path of the host process's executable, in the platform's form of paths (see
    // Utf8Paths); false when it cannot be obtained.
    virtual bool ExecutablePath(std::string& path) = 0;
    // The separator between a directory and a file name.
    virtual char PathSeparator() const = 0;
    // How a path of this platform carries its letters: false when it is the bytes the file system
    // keeps (POSIX), true when it is UTF-8 that the platform turns into the system's own form
    // (Win32: UTF-16 for the wide API, so that no letter depends on the ANSI code page).
    virtual bool Utf8Paths() const { return false; }
    // Opens the file at path (in the platform's form) for appending (created when missing,
    // owner-only where the system has permissions, contents kept), shared with every other
    // opener for reading and writing, and, when the file with the line and its carriage return
    // and line feed stays within limit bytes, writes them in one write at the end of the file as
    // it is at that write, so that another process appending to the same file cannot come
    // between them; then closes it. Failures after the open are ignored.
    virtual AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) = 0;
    // Appends as AppendLine does, but through held, which holds the file at path or nothing (the
    // caller closes it before it names another file): opened on the first line and left open for
    // the next ones, each line written to the system before this returns, the limit checked
    // against the size of the open file as it is at that moment. A file another program deletes
    // or renames while it is held goes on taking the lines until the holder closes it. A file
    // that cannot be opened is not held. By default nothing is held: every line is an AppendLine.
    virtual AppendResult AppendHeld(HeldFile& held, const std::string& path, std::string_view bytes, uint64_t limit) {
        (void)held;
        return AppendLine(path, bytes, limit);
    }
    // The size at which a day's trace file stops taking traffic lines.
    virtual uint64_t TraceFileLimit() { return kTraceFileLimit; }
    // How far past that size a day's file still takes state-change lines.
    virtual uint64_t TraceStateAllowance() { return kTraceStateAllowance; }
};

// The platform the library runs on (POSIX or Win32), one instance for the process.
Platform& SystemPlatform();

}  // namespace pbx
