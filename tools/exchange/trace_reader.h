// The driver's daily trace file read back: its lines found by the hexadecimal dump that closes
// every traffic line, the date taken from the file's name, several days' files in date order.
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
// '\'), as seconds since 1970-01-01; nothing when the name does not begin with a valid date.
std::optional<int64_t> TraceFileDate(std::string_view path);

// The lines of one file's bytes. A traffic line ends at the first line end whose preceding
// " (HH HH ... )" decodes to the text before it: CR LF as the driver writes it, or LF alone in a
// copy whose line ends were converted (the text's own CR LF then reads as LF). What cannot be
// read is skipped up to the next physical line and named in problems, with its byte offset.
std::vector<TraceLine> ReadTraceBytes(std::string_view bytes, int64_t date, const std::string& file,
                                      std::vector<std::string>& problems);

// All lines of the files, the files taken in the order of their dates (equal dates in the order
// given). False with error when a file cannot be read or its name carries no date.
bool ReadTraceFiles(const std::vector<std::string>& paths, std::vector<TraceLine>& lines,
                    std::vector<std::string>& problems, std::string& error);

}  // namespace pbxsim
