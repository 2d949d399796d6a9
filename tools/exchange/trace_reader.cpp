// SPDX-License-Identifier: MIT
// The trace file as the replay takes it, read through pbxtrace_core: each line's recorded time on
// the file's date, and a skipped part named by its byte offset.
#include "exchange/trace_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "trace/trace_file.h"

namespace pbxsim {
namespace {

// The byte offsets of physical lines, asked for in ascending order.
class LineOffsets {
public:
    explicit LineOffsets(std::string_view data) : data_(data) {}
    size_t Of(size_t number) {
        while (line_ < number) {
            const size_t lf = data_.find('\n', offset_);
            if (lf == std::string_view::npos) break;
            offset_ = lf + 1;
            ++line_;
        }
        return offset_;
    }

private:
    std::string_view data_;
    size_t line_ = 1, offset_ = 0;
};

std::string At(const std::string& file, size_t offset) { return file + ": byte " + std::to_string(offset) + ": "; }

}  // namespace

std::string RecordedTimeText(int64_t at) {
    const pbxtrace::Civil c = pbxtrace::CivilFromSeconds(at);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

std::optional<int64_t> TraceFileDate(std::string_view path) {
    const auto name = pbxtrace::ParseTraceFileName(path);
    if (!name) return std::nullopt;
    return pbxtrace::DaysFromCivil(name->year, name->month, name->day) * 86400;
}

std::vector<TraceLine> ReadTraceBytes(std::string_view data, int64_t date, const std::string& file,
                                      std::vector<std::string>& problems) {
    pbxtrace::Notes notes;
    std::vector<pbxtrace::TraceLine> split = pbxtrace::SplitTraceLines(data, file, notes);
    // Only what was skipped is unreadable; a line ended by LF alone or an odd byte is played as read.
    LineOffsets noteOffsets(data);
    for (const auto& n : notes.All()) {
        if (n.kind != "stamp" && n.kind != "dump") continue;
        problems.push_back(At(file, noteOffsets.Of(n.line)) + n.text +
                           (n.count > 1 ? " (" + std::to_string(n.count) + " times in the file)" : ""));
    }
    std::vector<TraceLine> lines;
    lines.reserve(split.size());
    LineOffsets offsets(data);
    for (auto& l : split) {
        const size_t offset = offsets.Of(l.number);
        // What the end of the file cut off a frame or a message is not played: the recovered part
        // is no frame the exchange sent, nor a line the driver wrote.
        if (l.cutOff && l.kind != pbxtrace::LineKind::State) {
            problems.push_back(At(file, offset) + "a traffic line that the end of the file cuts off; skipped");
            continue;
        }
        TraceLine line;
        line.kind = l.kind == pbxtrace::LineKind::Received ? TraceLine::Kind::Received
                    : l.kind == pbxtrace::LineKind::Sent   ? TraceLine::Kind::Sent
                                                           : TraceLine::Kind::State;
        line.at = date + l.hour * 3600 + l.minute * 60 + l.second;
        line.text = std::move(l.text);
        line.file = file;
        line.offset = offset;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool ReadTraceFiles(const std::vector<std::string>& paths, std::vector<TraceLine>& lines,
                    std::vector<std::string>& problems, std::string& error) {
    struct File {
        std::string path;
        int64_t date;
    };
    std::vector<File> files;
    for (const auto& path : paths) {
        auto date = TraceFileDate(path);
        if (!date) {
            error = path +
                    ": the name does not begin with the trace file's date, or is otherwise not "
                    "YYYYMMDD-TAG-NUMBER.trace";
            return false;
        }
        files.push_back({path, *date});
    }
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.date < b.date; });
    for (const auto& f : files) {
        errno = 0;
        std::ifstream in(f.path, std::ios::binary);
        struct stat st {};
        if (!in || (stat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            // A directory opens, and reads as nothing.
            error = "cannot read " + f.path + ": " + std::strerror(in ? EISDIR : errno != 0 ? errno : ENOENT);
            return false;
        }
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto more = ReadTraceBytes(bytes.str(), f.date, pbxtrace::BaseName(f.path), problems);
        lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return true;
}

}  // namespace pbxsim
