// SPDX-License-Identifier: MIT
// The driver's daily trace files beside the executable: whether they can be made there, and
// removing this host's own old ones so that years of service do not fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pbxhost {

// Days since 1970-01-01 of a proleptic Gregorian date; nothing when it is not a date.
std::optional<int64_t> CivilDay(int year, int month, int day);

// The day of a trace file of this tag and number: the name must be exactly
// "<YYYYMMDD>-<tag>-<number>.trace" with a real date; anything else is not ours.
std::optional<int64_t> TraceFileDay(const std::string& name, const std::string& tag, int32_t number);

struct TraceSweep {
    std::vector<std::string> removed;  // file names
    std::vector<std::string> errors;   // what could not be removed or read, in words
};

// Removes the regular files of this tag and number in dir dated more than keepDays days before
// today (a CivilDay): the file of keepDays days ago stays.
TraceSweep RemoveOldTraceFiles(const std::filesystem::path& dir, const std::string& tag, int32_t number, int keepDays,
                               int64_t today);

// Creates and removes a probe file in dir, the way the driver will create its trace file;
// empty when that worked, else why not.
std::string CheckTraceDirectory(const std::filesystem::path& dir);

// The trace file of this tag and number for the day (a CivilDay): "<YYYYMMDD>-<tag>-<number>.trace".
std::string TraceFileName(const std::string& tag, int32_t number, int64_t day);

// The driver makes a new trace file owner-only but appends to one that is there as it finds it:
// a warning naming the day's file and its mode when others than its owner may use it, else
// empty. (Windows keeps no such modes: always empty there.)
std::string LooseTraceFileWarning(const std::filesystem::path& dir, const std::string& tag, int32_t number,
                                  int64_t day);
// The same on standard error, for the start check; true when something was said.
bool WarnOfLooseTraceFile(const std::filesystem::path& dir, const std::string& tag, int32_t number, int64_t day);

// Today as the local calendar sees it, so that a test can move the date.
class DayClock {
public:
    virtual ~DayClock() = default;
    virtual int64_t Today() = 0;  // a CivilDay
};
DayClock& LocalDayClock();

// The sweep at start and then once per local day.
class TraceFileKeeper {
public:
    TraceFileKeeper(std::filesystem::path dir, std::string tag, int32_t number, int keepDays, DayClock& clock);
    // Sweeps on the first call and whenever the day has changed since the last sweep.
    std::optional<TraceSweep> SweepIfNewDay();

private:
    std::filesystem::path dir_;
    std::string tag_;
    int32_t number_;
    int keepDays_;
    DayClock& clock_;
    std::optional<int64_t> lastSweepDay_;
};

}  // namespace pbxhost
