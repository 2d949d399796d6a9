// SPDX-License-Identifier: MIT
// The driver's daily trace files as the replay plays them, read by pbxtrace_core: each line with
// its recorded time on the file's date, several days' files in date order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbxsim {

struct TraceLine {
    enum class Kind { State, Received, Sent };
    Kind kind = Kind::State;
    int64_t at = 0;     // recorded local time: seconds since 1970-01-01 of the file's date plus the line's time
    std::string text;   // Windows-1250; traffic exactly as the dump gives it, a state change without its line end
    std::string file;   // the file's name without its directory
    size_t offset = 0;  // of the line's first byte in its file
};

// "2026-12-23 20:56:15" for a recorded time.
std::string RecordedTimeText(int64_t at);

// The date of a trace file from its name (<YYYYMMDD>-<tag>-<number>.trace, after the last '/' or
// '\'), as seconds since 1970-01-01; nothing when it is no trace file's name.
std::optional<int64_t> TraceFileDate(std::string_view path);

// The lines of one file's bytes, cut by pbxtrace::SplitTraceLines: as the driver writes them, or
// in a copy whose line ends were converted to LF. What cannot be read (a line without a time, a
// traffic line whose dump is not its text or that the end of the file cuts off) is skipped and
// named in problems with its byte offset, each kind once per file.
std::vector<TraceLine> ReadTraceBytes(std::string_view bytes, int64_t date, const std::string& file,
                                      std::vector<std::string>& problems);

// All lines of the files, the files taken in the order of their dates (equal dates in the order
// given). False with error when a file cannot be read or its name carries no date.
bool ReadTraceFiles(const std::vector<std::string>& paths, std::vector<TraceLine>& lines,
                    std::vector<std::string>& problems, std::string& error);

}  // namespace pbxsim
