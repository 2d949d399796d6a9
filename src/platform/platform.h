// The operating-system seam: everything the driver needs from the platform, behind one
// interface, so tests can substitute a clock, a local time and a directory of their own.
#pragma once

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

class Platform {
public:
    virtual ~Platform() = default;
    // Monotonic milliseconds with 64-bit readings: never wraps in the driver's lifetime.
    virtual int64_t MonotonicMs() = 0;
    // The current local date and time.
    virtual LocalDateTime LocalNow() = 0;
    // The full path of the host process's executable; false when it cannot be obtained.
    virtual bool ExecutablePath(std::string& path) = 0;
    // The separator between a directory and a file name.
    virtual char PathSeparator() const = 0;
    // Opens the file for reading and writing (created when missing, contents kept), shared with
    // every other opener for reading and writing, moves to its end, writes the bytes and then
    // carriage return and line feed, and closes it. False when it cannot be opened; failures
    // after the open are ignored.
    virtual bool AppendLine(const std::string& path, std::string_view bytes) = 0;
};

// The platform the library runs on (POSIX or Win32), one instance for the process.
Platform& SystemPlatform();

}  // namespace pbx
