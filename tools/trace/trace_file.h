// SPDX-License-Identifier: MIT
// Reading one trace file as the driver writes it: its name (installation and local day), its
// lines cut by the dump rule, and what in it is damaged, said once per kind and file.
//
// This is the layer a program that plays a site's recorded conversation back builds on: it knows
// the trace format only, nothing of the driver's internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/civil_date.h"

namespace pbxtrace {

// A local calendar day and time of day, as the trace file's name and lines carry them.
struct Civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Civil&) const = default;
};

// Days since 1970-01-01 of a Gregorian date (proleptic); seconds of a civil time on that scale.
using pbxtools::DaysFromCivil;
int64_t CivilSeconds(const Civil& c);
Civil CivilFromSeconds(int64_t seconds);

// "<YYYYMMDD>-<TraceTag>-<TraceNumber>.trace", the directory cut at the last '/' or '\', so that a
// path copied from a Windows site reads as well as a Linux one. The tag may itself hold '-'; the
// number is the text after the last '-' but one when it is negative ("Front--12").
struct TraceFileName {
    int year = 0, month = 0, day = 0;
    std::string tag;
    int32_t number = 0;
};
std::optional<TraceFileName> ParseTraceFileName(std::string_view path);
std::string BaseName(std::string_view path);

enum class LineKind { State, Received, Sent };

// One line of the file: "HH:MM:SS <text>" or "HH:MM:SS RX: <text> (<dump>)" / "TX: ...".
struct TraceLine {
    int hour = 0, minute = 0, second = 0;
    LineKind kind = LineKind::State;
    std::string text;     // Windows-1250 bytes; for traffic exactly the dumped bytes
    size_t number = 0;    // physical line of the file where it starts (1-based)
    bool cutOff = false;  // the file ends inside this line: the text is what could be recovered
};

// Oddities of the input, each kind said once per file with the first line where it occurs and
// how often it occurred in all.
class Notes {
public:
    void Add(const std::string& file, size_t line, const std::string& kind, const std::string& text);
    // Another's notes, as if they had been added here after these.
    void Merge(const Notes& later);
    struct Note {
        std::string file;
        size_t line = 0;
        std::string text;  // UTF-8
        size_t count = 1;
        // As given to Add. From SplitTraceLines: "stamp" and "dump" for a part skipped, "cut",
        // "lf", "cp1250" and "control" for a line read.
        std::string kind;
    };
    // In the order they were first seen.
    std::vector<Note> All() const;
    bool Empty() const { return order_.empty(); }

private:
    std::map<std::pair<std::string, std::string>, size_t> index_;  // (file, kind) -> order_
    std::vector<Note> order_;
};

// Cuts a file's bytes into its lines. A traffic line ends at the CR LF that the dump fixes: for a
// text of n bytes, 4n + 3 bytes after the text began, where " (", 3n characters that are the
// text's bytes in hexadecimal and ")" stand. A physical line that starts without a time is noted
// and skipped to the next line that starts with one; a line ended by a bare LF (a file that went
// through a text-mode copy) is read and noted, and in such a copy a traffic text's own CR LF,
// now LF, is taken back from the dump; a last line cut off by the end of the file gives what can
// be recovered of it.
std::vector<TraceLine> SplitTraceLines(std::string_view bytes, const std::string& file, Notes& notes);

// A line as the splitter finds it, its text not copied: in the bytes cut, or (for a traffic text
// taken back from the dump of a text-mode copy) in the splitter's own scratch. Valid during the
// call it is handed to.
struct TraceLineView {
    int hour = 0, minute = 0, second = 0;
    LineKind kind = LineKind::State;
    std::string_view text;
    size_t number = 0;
    bool cutOff = false;
};

// The same cut over a file read piece by piece, for a file too large to hold whole: a line is
// handed out once the bytes after it decide where it ends, and only the bytes of the line not yet
// decided are kept (at most some 4 MiB for a traffic line, or the rest of a damaged file that no
// line with a time follows). Pieces of any size give the lines and notes of SplitTraceLines.
class TraceLineSplitter {
public:
    TraceLineSplitter(std::string file, Notes& notes) : file_(std::move(file)), notes_(notes) {}
    // The next bytes of the file; the lines they complete are appended to out.
    void Feed(std::string_view bytes, std::vector<TraceLine>& out);
    // The file's last bytes (or none) and its end: the rest of the lines, a cut-off one included.
    void Finish(std::string_view last, std::vector<TraceLine>& out);

    // The same without copies, for a reader that keeps the bytes itself: cuts the lines that
    // data decides (all of them when end is true), hands each to take(context, line), and says
    // how many bytes from the start of data it used. The caller gives the rest again, followed
    // by the next bytes of the file, in the next call; pieces so given yield what Feed yields.
    using Take = void (*)(void* context, const TraceLineView& line);
    size_t Cut(std::string_view data, bool end, Take take, void* context);

private:
    // Where the line at the start of pending_ stands: at its time, looking for the end of a
    // traffic line by its dump, for the next line with a time after a traffic line that has none,
    // for the end of a state line; or skipping bytes to the next line with a time.
    enum class Phase { Start, TrafficEnd, TrafficResync, StateEnd, Skip };
    std::string file_;
    Notes& notes_;
    std::string pending_;  // bytes fed and not yet used (Feed and Finish only)
    std::string copied_;   // the text of a line taken back from its dump
    Phase phase_ = Phase::Start;
    size_t scan_ = 0;  // where that search goes on, from the start of pending_
    size_t line_ = 1;  // the physical line at the start of pending_
    bool done_ = false;
};

// Windows-1250 to UTF-8 by table; the five bytes the code page leaves undefined become U+FFFD.
std::string ToUtf8(std::string_view cp1250);
// The same appended to out.
void AppendUtf8(std::string& out, std::string_view cp1250);
// True for the bytes Windows-1250 leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98).
bool UndefinedInCp1250(unsigned char byte);

}  // namespace pbxtrace
