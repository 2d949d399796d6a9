// SPDX-License-Identifier: MIT
// A platform for tests: a clock and a local time the test controls, an executable in a
// directory of the test's own, and the real shared append (and held file) underneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pbxtest {

class FakePlatform : public pbx::Platform {
public:
    // Creates a fresh temporary directory with an executable path "<dir>/host" in it.
    FakePlatform();
    ~FakePlatform() override;

    int64_t MonotonicMs() override {
        int64_t reading = clockMs;
        clockMs += clockStepMs;
        return reading;
    }
    pbx::LocalDateTime LocalNow() override { return localTime; }
    bool ExecutablePath(std::string& path) override;
    char PathSeparator() const override { return '/'; }
    pbx::AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override;
    pbx::AppendResult AppendHeld(pbx::HeldFile& held, const std::string& path, std::string_view bytes,
                                 uint64_t limit) override;
    uint64_t TraceFileLimit() override { return traceFileLimit; }

    // The lines of one day's trace file of the given tag and number, read back from disk.
    std::vector<std::string> TraceLines(const std::string& stamp, const std::string& tag = "test",
                                        int number = 1) const;
    // The whole file, bytes as written.
    std::string ReadFile(const std::string& path) const;

    int64_t clockMs = 1000000;  // the next clock reading
    int64_t clockStepMs = 0;    // added after every reading
    pbx::LocalDateTime localTime{2024, 1, 31, 10, 15, 30};
    std::string directory;       // the executable's directory
    std::string executablePath;  // empty: the path cannot be obtained
    uint64_t traceFileLimit = pbx::kTraceFileLimit;
};

// "%Y%m%d" of a date, as trace file names carry it.
std::string Stamp(const pbx::LocalDateTime& t);

}  // namespace pbxtest
