// SPDX-License-Identifier: MIT
// Trace file names, the dump rule that ends each line (over a whole file or piece by piece), and
// the table from Windows-1250 to UTF-8.
#include "trace/trace_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/cp1250.h"
#include "pbxlink/texts.h"

namespace pbxtrace {

int64_t CivilSeconds(const Civil& c) {
    return DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

Civil CivilFromSeconds(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t rest = seconds - days * 86400;
    const pbxtools::CivilDate date = pbxtools::CivilFromDays(days);
    Civil c;
    c.year = static_cast<int>(date.year);
    c.month = date.month;
    c.day = date.day;
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

std::string BaseName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::optional<TraceFileName> ParseTraceFileName(std::string_view path) {
    const std::string name = BaseName(path);
    constexpr std::string_view kSuffix = ".trace";
    if (name.size() < 8 + 2 + 1 + kSuffix.size()) return std::nullopt;
    // Windows does not keep letter case apart: a copy from a site may say ".TRACE".
    for (size_t i = 0; i < kSuffix.size(); ++i) {
        char c = name[name.size() - kSuffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kSuffix[i]) return std::nullopt;
    }
    const std::string_view stem(name.data(), name.size() - kSuffix.size());
    for (size_t i = 0; i < 8; ++i)
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    if (stem[8] != '-') return std::nullopt;
    TraceFileName out;
    out.year = (stem[0] - '0') * 1000 + (stem[1] - '0') * 100 + (stem[2] - '0') * 10 + (stem[3] - '0');
    out.month = (stem[4] - '0') * 10 + (stem[5] - '0');
    out.day = (stem[6] - '0') * 10 + (stem[7] - '0');
    if (out.month < 1 || out.month > 12 || out.day < 1 || out.day > 31) return std::nullopt;
    const Civil back = CivilFromSeconds(DaysFromCivil(out.year, out.month, out.day) * 86400);
    if (back.day != out.day) return std::nullopt;  // 31 April
    // The number is the digits at the end, with the '-' before them a sign when another '-' precedes it.
    size_t digits = stem.size();
    while (digits > 9 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
    if (digits == stem.size() || stem[digits - 1] != '-' || digits - 1 < 9) return std::nullopt;
    size_t numberStart = digits;
    size_t tagEnd = digits - 1;
    if (tagEnd > 9 && stem[tagEnd - 1] == '-') {  // "Front--12": the tag "Front", the number -12
        numberStart = digits - 1;
        tagEnd -= 1;
    }
    std::string_view number = stem.substr(numberStart);
    const bool negative = numberStart != digits;
    int64_t value = 0;
    auto r = std::from_chars(number.data() + (negative ? 1 : 0), number.data() + number.size(), value);
    if (r.ec != std::errc() || value > 2147483648LL || (!negative && value > 2147483647LL)) return std::nullopt;
    out.number = static_cast<int32_t>(negative ? -value : value);
    out.tag = std::string(stem.substr(9, tagEnd - 9));
    return out;
}

void Notes::Add(const std::string& file, size_t line, const std::string& kind, const std::string& text) {
    auto [it, fresh] = index_.try_emplace({file, kind}, order_.size());
    if (!fresh) {
        ++order_[it->second].count;
        return;
    }
    order_.push_back({file, line, text, 1, kind});
}

void Notes::Merge(const Notes& later) {
    for (const Note& n : later.order_) {
        auto [it, fresh] = index_.try_emplace({n.file, n.kind}, order_.size());
        if (fresh)
            order_.push_back(n);
        else
            order_[it->second].count += n.count;
    }
}

std::vector<Notes::Note> Notes::All() const { return order_; }

namespace {

const std::array<std::string, 256>& Utf8Table() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        for (int b = 0; b < 256; ++b) t[b] = pbxtools::Cp1250ToUtf8(std::string(1, static_cast<char>(b)));
        return t;
    }();
    return table;
}

// What follows the time on a traffic line: a received frame or a written message. The line's text
// starts at the same place after either.
constexpr std::string_view kReceivedMark = PBX_TRACE_RECEIVED, kSentMark = PBX_TRACE_SENT;
static_assert(kReceivedMark.size() == kSentMark.size(), "both traffic marks are as long");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS " at pos, with hours 00-23 and minutes and seconds 00-59.
bool StampAt(std::string_view data, size_t pos, TraceLineView& line) {
    if (pos + 9 > data.size()) return false;
    const char* s = data.data() + pos;
    if (!IsDigit(s[0]) || !IsDigit(s[1]) || s[2] != ':' || !IsDigit(s[3]) || !IsDigit(s[4]) || s[5] != ':' ||
        !IsDigit(s[6]) || !IsDigit(s[7]) || s[8] != ' ')
        return false;
    line.hour = (s[0] - '0') * 10 + (s[1] - '0');
    line.minute = (s[3] - '0') * 10 + (s[4] - '0');
    line.second = (s[6] - '0') * 10 + (s[7] - '0');
    return line.hour < 24 && line.minute < 60 && line.second < 60;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each byte's three characters in a dump, "3C ", as one number: the first in the low byte.
uint32_t DumpWord(const char* d) {
    return static_cast<unsigned char>(d[0]) | static_cast<uint32_t>(static_cast<unsigned char>(d[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[2])) << 16;
}

const std::array<uint32_t, 256>& DumpWords() {
    static const std::array<uint32_t, 256> words = [] {
        std::array<uint32_t, 256> w{};
        for (int b = 0; b < 256; ++b) {
            const char d[3] = {"0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 15], ' '};
            w[b] = DumpWord(d);
        }
        return w;
    }();
    return words;
}

// The dump is exactly the text's bytes, each as two upper-case hexadecimal digits and a blank.
// The dump the text gives is drawn a block at a time and compared whole.
bool DumpMatches(std::string_view text, std::string_view dump) {
    if (dump.size() != text.size() * 3) return false;
    const auto& words = DumpWords();
    constexpr size_t kBlock = 128;
    char expected[kBlock * 3 + 1];  // each word is stored as four bytes, the fourth overwritten
    for (size_t at = 0; at < text.size(); at += kBlock) {
        const size_t n = std::min(kBlock, text.size() - at);
        const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data()) + at;
        for (size_t i = 0; i < n; ++i) std::memcpy(expected + 3 * i, &words[t[i]], 4);
        if (std::memcmp(expected, dump.data() + 3 * at, 3 * n) != 0) return false;
    }
    return true;
}

// A traffic line's content (what follows "RX: " or "TX: " up to its line end) of 4n + 3 bytes: the
// text of n bytes when " (", the text's dump and ")" follow it.
std::optional<std::string_view> TextByDump(std::string_view content) {
    if (content.size() < 3 || (content.size() - 3) % 4 != 0) return std::nullopt;
    const size_t n = (content.size() - 3) / 4;
    if (content.substr(n, 2) != " (" || content.back() != ')') return std::nullopt;
    if (!DumpMatches(content.substr(0, n), content.substr(n + 2, 3 * n))) return std::nullopt;
    return content.substr(0, n);
}

// The same content in a copy whose line ends were converted to LF, where the text's own CR LF
// reads as LF, so the length no longer says where the dump begins: the dumped bytes, when the text
// before the dump is they with each CR LF as LF.
std::optional<std::string> ConvertedCopyText(std::string_view content) {
    if (content.empty() || content.back() != ')') return std::nullopt;
    // A dump holds digits and blanks only, so the '(' that opens it is the first other byte back.
    size_t open = content.size() - 1;
    while (open > 0 && (HexValue(content[open - 1]) >= 0 || content[open - 1] == ' ')) --open;
    if (open < 2 || content[open - 1] != '(' || content[open - 2] != ' ') return std::nullopt;
    const std::string_view dump = content.substr(open, content.size() - 1 - open), text = content.substr(0, open - 2);
    if (dump.size() % 3 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(dump.size() / 3);
    for (size_t i = 0; i < dump.size(); i += 3) {
        const int hi = HexValue(dump[i]), lo = HexValue(dump[i + 1]);
        if (hi < 0 || lo < 0 || dump[i + 2] != ' ') return std::nullopt;
        bytes += static_cast<char>(hi << 4 | lo);
    }
    size_t t = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (t == text.size() || text[t] != bytes[i]) return std::nullopt;
        ++t;
    }
    if (t != text.size()) return std::nullopt;
    return bytes;
}

// The part of a dump that the end of the file cut short agrees with the text so far.
bool DumpPrefixMatches(std::string_view text, std::string_view dump) {
    if (dump.size() > text.size() * 3) return false;
    for (size_t i = 0; i < dump.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i / 3]);
        const char expected = i % 3 == 0   ? "0123456789ABCDEF"[byte >> 4]
                              : i % 3 == 1 ? "0123456789ABCDEF"[byte & 15]
                                           : ' ';
        if (dump[i] != expected) return false;
    }
    return true;
}

// A traffic line is at most a read of 64 KiB of frame text, or a message of the driver: a dump
// that ends further away than this is not looked for, so damage costs no quadratic search.
constexpr size_t kLongestTrafficText = size_t{1} << 20;

// The physical line number of a position; positions only grow, so counting goes on from the last.
size_t CountLines(std::string_view data, size_t to, size_t& countedPos, size_t& countedLine) {
    const char* p = data.data() + countedPos;
    const char* const end = data.data() + to;
    while (p < end && (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
        ++countedLine;
        ++p;
    }
    countedPos = to;
    return countedLine;
}

void CheckBytes(const TraceLineView& line, const std::string& file, Notes& notes) {
    // Most lines are ASCII alone (a traffic line's control bytes are its own): nothing to say.
    const bool state = line.kind == LineKind::State;
    if (!state) {
        // Eight bytes at a time: none with its high bit.
        const char* p = line.text.data();
        size_t n = line.text.size();
        uint64_t high = 0;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            high |= w;
        }
        for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
        if ((high & 0x8080808080808080ull) == 0) return;
    } else if (std::all_of(line.text.begin(), line.text.end(),
                           [&](char c) { return (c & 0x80) == 0 && (c >= 0x20 || c == '\t'); })) {
        return;
    }
    for (unsigned char c : line.text) {
        if (UndefinedInCp1250(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            notes.Add(file, line.number, "cp1250",
                      std::string("byte ") + hex + " is not a Windows-1250 character (shown as U+FFFD)");
            return;
        }
        if (line.kind == LineKind::State && c < 0x20 && c != '\t') {
            notes.Add(file, line.number, "control", "a control byte in a state line");
            return;
        }
    }
}

// The file ends inside a traffic line whose dump was not found: the longest text whose dump so
// far agrees, or all that is left.
std::string_view CutOffText(std::string_view rest) {
    size_t best = 0;
    long bestDump = -1;
    for (size_t at = rest.find(" ("); at != std::string_view::npos; at = rest.find(" (", at + 1)) {
        std::string_view dump = rest.substr(at + 2);
        while (!dump.empty() && (dump.back() == '\r' || dump.back() == '\n')) dump.remove_suffix(1);
        if (DumpPrefixMatches(rest.substr(0, at), dump) && static_cast<long>(dump.size()) > bestDump) {
            best = at;
            bestDump = static_cast<long>(dump.size());
        }
    }
    return bestDump >= 0 ? rest.substr(0, best) : rest;
}

}  // namespace

bool UndefinedInCp1250(unsigned char b) { return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98; }

std::string ToUtf8(std::string_view cp1250) {
    std::string out;
    out.reserve(cp1250.size() + cp1250.size() / 8);
    AppendUtf8(out, cp1250);
    return out;
}

void AppendUtf8(std::string& out, std::string_view cp1250) {
    const auto& table = Utf8Table();
    size_t plain = 0;  // ASCII before the first other byte: appended in one
    while (plain < cp1250.size() && (static_cast<unsigned char>(cp1250[plain]) & 0x80) == 0) ++plain;
    out.append(cp1250.data(), plain);
    for (size_t i = plain; i < cp1250.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(cp1250[i]);
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += table[c];
    }
}

std::vector<TraceLine> SplitTraceLines(std::string_view data, const std::string& file, Notes& notes) {
    std::vector<TraceLine> lines;
    TraceLineSplitter(file, notes).Finish(data, lines);
    return lines;
}

namespace {

void Append(void* context, const TraceLineView& v) {
    TraceLine line;
    line.hour = v.hour;
    line.minute = v.minute;
    line.second = v.second;
    line.kind = v.kind;
    line.text.assign(v.text);
    line.number = v.number;
    line.cutOff = v.cutOff;
    static_cast<std::vector<TraceLine>*>(context)->push_back(std::move(line));
}

}  // namespace

void TraceLineSplitter::Feed(std::string_view bytes, std::vector<TraceLine>& out) {
    if (done_) return;
    if (pending_.empty()) {
        pending_.assign(bytes.substr(Cut(bytes, false, &Append, &out)));
        return;
    }
    pending_.append(bytes);
    pending_.erase(0, Cut(pending_, false, &Append, &out));
}

void TraceLineSplitter::Finish(std::string_view last, std::vector<TraceLine>& out) {
    if (done_) return;
    if (pending_.empty()) {
        Cut(last, true, &Append, &out);
        return;
    }
    pending_.append(last);
    Cut(pending_, true, &Append, &out);
    std::string().swap(pending_);
}

size_t TraceLineSplitter::Cut(std::string_view data, bool end, Take take, void* context) {
    constexpr size_t npos = std::string_view::npos;
    if (done_) return data.size();
    if (end) done_ = true;
    size_t pos = 0, scan = scan_;
    size_t countedPos = 0, countedLine = line_;
    const auto lineAt = [&](size_t at) { return CountLines(data, at, countedPos, countedLine); };
    // Keeps the bytes from `at` for the next piece, the search to go on at `resume`.
    const auto hold = [&](size_t at, size_t resume) {
        line_ = lineAt(at);
        scan_ = resume - at;
        return at;
    };
    const auto emit = [&](const TraceLineView& line) {
        CheckBytes(line, file_, notes_);
        take(context, line);
    };
    // The start of the next physical line at or after `from` that begins with a time; at the end
    // of the file data.size() when there is none. npos when the bytes so far do not tell, with
    // `from` where the search goes on.
    const auto resync = [&](size_t& from) {
        TraceLineView probe;
        for (size_t lf = data.find('\n', from); lf != npos; lf = data.find('\n', lf + 1)) {
            if (!end && lf + 10 > data.size()) {
                from = lf;
                return npos;
            }
            if (StampAt(data, lf + 1, probe)) return lf + 1;
        }
        if (end) return data.size();
        from = data.size();
        return npos;
    };
    for (;;) {
        if (phase_ == Phase::Skip) {
            const size_t next = resync(scan);
            if (next == npos) return hold(scan, scan);  // the skipped bytes are not kept
            pos = next;
            phase_ = Phase::Start;
        }
        if (pos == data.size() || (!end && data.size() - pos < 13)) return hold(pos, pos);
        TraceLineView line;
        if (!StampAt(data, pos, line)) {
            notes_.Add(file_, lineAt(pos), "stamp", "a line that does not start with a time HH:MM:SS: skipped");
            phase_ = Phase::Skip;
            scan = pos;
            continue;
        }
        line.number = lineAt(pos);
        // A traffic line's mark starts with the blank after the time.
        const std::string_view kind = data.substr(pos + 8, kReceivedMark.size());
        if (kind == kReceivedMark || kind == kSentMark) {
            line.kind = kind == kReceivedMark ? LineKind::Received : LineKind::Sent;
            const size_t start = pos + 8 + kReceivedMark.size();
            if (phase_ == Phase::Start) {
                phase_ = Phase::TrafficEnd;
                scan = start;
            }
            size_t lineEnd = npos;  // the LF that ends the line
            bool bareLf = false;
            if (phase_ == Phase::TrafficEnd) {
                const size_t reach = start + 4 * kLongestTrafficText + 8;
                const size_t limit = std::min(data.size(), reach);
                for (size_t lf = data.find('\n', scan); lf != npos && lf < limit; lf = data.find('\n', lf + 1)) {
                    const bool cr = lf > start && data[lf - 1] == '\r';
                    const size_t contentEnd = cr ? lf - 1 : lf;
                    const std::string_view content = data.substr(start, contentEnd - start);
                    if (auto text = TextByDump(content)) {
                        line.text = *text;
                    } else if (auto copied = cr ? std::nullopt : ConvertedCopyText(content)) {
                        copied_ = std::move(*copied);
                        line.text = copied_;
                    } else {
                        continue;
                    }
                    lineEnd = lf;
                    bareLf = !cr;
                    break;
                }
                if (lineEnd == npos) {
                    if (!end && data.size() < reach) return hold(pos, data.size());
                    phase_ = Phase::TrafficResync;
                    scan = start;
                }
            }
            if (phase_ == Phase::TrafficResync) {
                const size_t next = resync(scan);
                if (next == npos) return hold(pos, scan);
                phase_ = Phase::Start;
                if (next == data.size()) {
                    line.cutOff = true;
                    line.text = CutOffText(data.substr(start));
                    notes_.Add(file_, line.number, "cut", "the file ends inside this line: it is cut off");
                    emit(line);
                    return data.size();
                }
                notes_.Add(file_, line.number, "dump",
                           "a traffic line whose hexadecimal dump does not match its text: skipped");
                pos = next;
                continue;
            }
            if (bareLf) notes_.Add(file_, line.number, "lf", "a line ended by LF alone, not CR LF");
            pos = lineEnd + 1;
        } else {
            line.kind = LineKind::State;
            if (phase_ == Phase::Start) {
                phase_ = Phase::StateEnd;
                scan = pos + 9;
            }
            const size_t lf = data.find('\n', scan);
            if (lf == npos) {
                if (!end) return hold(pos, data.size());
                phase_ = Phase::Start;
                line.text = data.substr(pos + 9);
                line.cutOff = true;
                notes_.Add(file_, line.number, "cut", "the file ends inside this line: it is cut off");
                emit(line);
                return data.size();
            }
            const bool cr = lf > pos + 9 && data[lf - 1] == '\r';
            line.text = data.substr(pos + 9, (cr ? lf - 1 : lf) - (pos + 9));
            if (!cr) notes_.Add(file_, line.number, "lf", "a line ended by LF alone, not CR LF");
            pos = lf + 1;
        }
        phase_ = Phase::Start;
        emit(line);
    }
}

}  // namespace pbxtrace
