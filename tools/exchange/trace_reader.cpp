// Reading the trace file: the stamp at the start of each line, the dump rule for traffic lines,
// and the date in the file's name.
#include "exchange/trace_reader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pbxsim {
namespace {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// HH:MM:SS and a blank at pos: the seconds since midnight, or -1.
int Stamp(std::string_view data, size_t pos) {
    if (data.size() < pos + 9) return -1;
    const char* s = data.data() + pos;
    if (!Digit(s[0]) || !Digit(s[1]) || s[2] != ':' || !Digit(s[3]) || !Digit(s[4]) || s[5] != ':' || !Digit(s[6]) ||
        !Digit(s[7]) || s[8] != ' ')
        return -1;
    const int h = (s[0] - '0') * 10 + s[1] - '0', m = (s[3] - '0') * 10 + s[4] - '0', sec = (s[6] - '0') * 10 + s[7] - '0';
    if (h > 23 || m > 59 || sec > 59) return -1;
    return h * 3600 + m * 60 + sec;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "HH HH ... " (each byte two upper-case digits and a blank) decoded, or nothing.
std::optional<std::string> DecodeDump(std::string_view dump) {
    if (dump.size() % 3 != 0) return std::nullopt;
    std::string out;
    out.reserve(dump.size() / 3);
    for (size_t i = 0; i < dump.size(); i += 3) {
        const int hi = HexValue(dump[i]), lo = HexValue(dump[i + 1]);
        if (hi < 0 || lo < 0 || dump[i + 2] != ' ') return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string CrLfAsLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The traffic line's exact text when the line feed at lf ends it.
std::optional<std::string> TrafficEndingAt(std::string_view data, size_t start, size_t lf) {
    size_t close = lf;
    if (close > start && data[close - 1] == '\r') --close;
    if (close <= start || data[close - 1] != ')') return std::nullopt;
    --close;  // at ')'
    // The dump holds only digits and blanks, so the last " (" before ')' is where it opens.
    const std::string_view inside = data.substr(start, close - start);
    const size_t open = inside.rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    auto decoded = DecodeDump(inside.substr(open + 2));
    if (!decoded) return std::nullopt;
    const std::string_view text = inside.substr(0, open);
    if (text == *decoded || text == CrLfAsLf(*decoded)) return decoded;
    return std::nullopt;
}

std::string At(const std::string& file, size_t offset) { return file + ": byte " + std::to_string(offset) + ": "; }

}  // namespace

std::string RecordedTimeText(int64_t at) {
    int64_t days = at >= 0 ? at / 86400 : (at - 86399) / 86400;
    int64_t seconds = at - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::optional<int64_t> TraceFileDate(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() < 9 || name[8] != '-') return std::nullopt;
    for (size_t i = 0; i < 8; ++i)
        if (!Digit(name[i])) return std::nullopt;
    const int y = std::stoi(std::string(name.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(name.substr(4, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(name.substr(6, 2))));
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) return std::nullopt;
    return DaysFromCivil(y, m, d) * 86400;
}

std::vector<TraceLine> ReadTraceBytes(std::string_view data, int64_t date, const std::string& file,
                                      std::vector<std::string>& problems) {
    std::vector<TraceLine> lines;
    size_t pos = 0;
    auto skipLine = [&](size_t from) {
        const size_t lf = data.find('\n', from);
        pos = lf == std::string_view::npos ? data.size() : lf + 1;
    };
    while (pos < data.size()) {
        const int seconds = Stamp(data, pos);
        if (seconds < 0) {
            problems.push_back(At(file, pos) + "a line that does not begin with a time (HH:MM:SS); skipped");
            skipLine(pos);
            continue;
        }
        TraceLine line;
        line.at = date + seconds;
        line.file = file;
        line.offset = pos;
        const std::string_view kind = data.substr(pos + 9, 4);
        if (kind == "RX: " || kind == "TX: ") {
            line.kind = kind == "RX: " ? TraceLine::Kind::Received : TraceLine::Kind::Sent;
            const size_t start = pos + 13;
            std::optional<std::string> text;
            size_t lf = data.find('\n', start);
            for (; lf != std::string_view::npos; lf = data.find('\n', lf + 1))
                if ((text = TrafficEndingAt(data, start, lf))) break;
            if (!text) {
                problems.push_back(At(file, pos) + "a traffic line without its closing hexadecimal dump; skipped");
                skipLine(pos);
                continue;
            }
            line.text = std::move(*text);
            pos = lf + 1;
        } else {
            const size_t lf = data.find('\n', pos);
            const size_t end = lf == std::string_view::npos ? data.size() : lf;
            line.text = std::string(data.substr(pos + 9, end - pos - 9));
            if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
            pos = lf == std::string_view::npos ? data.size() : lf + 1;
        }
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
            error = path + ": the name does not begin with the trace file's date (YYYYMMDD-TAG-NUMBER.trace)";
            return false;
        }
        files.push_back({path, *date});
    }
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.date < b.date; });
    for (const auto& f : files) {
        std::ifstream in(f.path, std::ios::binary);
        if (!in) {
            error = "cannot read " + f.path;
            return false;
        }
        std::stringstream bytes;
        bytes << in.rdbuf();
        const size_t slash = f.path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        auto more = ReadTraceBytes(bytes.str(), f.date, name, problems);
        lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return true;
}

}  // namespace pbxsim
