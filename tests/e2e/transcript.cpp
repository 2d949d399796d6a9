// SPDX-License-Identifier: MIT
// Transcript parser and player: a complete host built on the header alone, the same source for
// the Linux test and the Windows test host, so both builds are held to the same conversation.
#include "transcript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#endif

namespace pbxe2e {
namespace {

// ---------------------------------------------------------------- what the host's machine gives

struct Stamp {
    // Local calendar time with the month counted from 1. The order of the members matters, because
    // LocalNow fills them by position.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Stamp LocalNow() {
    Stamp s;
#ifdef _WIN32
    SYSTEMTIME t{};
    GetLocalTime(&t);
    s = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
#else
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    // The C library counts years from 1900 and months from 0. A leap second would be 60, which
    // MatchPattern does not accept as a time, so it is held at 59.
    s = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec};
#endif
    return s;
}

// Days since 1899-12-30, the epoch of OLE dates.
int64_t OleDay(int year, int month, int day) {
    // The year is taken to begin in March, so January and February belong to the year before and a
    // leap day falls at the very end, where it shifts no other month.
    year -= month <= 2;
    // Rounds down for negative years too, so that the year within the 400-year era stays between 0
    // and 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // Days since 1 March. For 1970-01-01 the year is 1969, the era 4, the year of the era 369 and
    // this value 306. That makes 135080 days into the era, and 4 * 146097 + 135080 - 719468 is 0,
    // so the result is 25569.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569;  // 25569: 1899-12-30 to 1970-01-01
}

int64_t SecondsOf(const Stamp& s) {
    // OleDay returns 64 bits, and the product needs them: day 45322 alone is over 3.9 billion
    // seconds. The result is wall-clock time without a time zone, fit for comparing with other
    // local times only.
    return OleDay(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

// The trace file is looked for beside the running program. The result has no separator at its end
// and is empty when the system does not give the path.
std::string ExecutableDirectory() {
#ifdef _WIN32
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        // A path that does not fit is cut and the call returns the full buffer size, so only a
        // smaller count means a whole path. Otherwise the buffer is doubled and the call repeated.
        if (n < buffer.size()) {
            std::string path(buffer.data(), n);
            return path.substr(0, path.rfind('\\'));
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the length has to come from its result.
    std::string path(buffer.data(), static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
#endif
}

constexpr char kSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// A second opener of the trace file, as a viewer holds it: reading and writing, sharing both.
class HeldFile {
public:
    HeldFile() = default;
    // The object owns its handle. A copy would close the same handle a second time, perhaps after
    // the system has given it to another file.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { Close(); }
    bool Open(const std::string& path) {
        // Lets go of a file held from an earlier call, whose handle would otherwise be lost.
        Close();
#ifdef _WIN32
        // Opens an existing file and never creates one, on either system, so holding the trace
        // works only once the file is there. The sharing flags leave the driver free to go on
        // opening it for reading and writing.
        handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd_ >= 0;
#endif
    }
    void Close() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        // Marks the handle as closed, so that Close may be called again. Play closes the file
        // before the trace is checked, and the destructor then finds nothing to do.
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// ---------------------------------------------------------------- texts

std::string Visible(const std::string& bytes) {
    // The output is in the transcript's own notation: Unescape turns it back into the same bytes,
    // so a text from a failure message can be pasted into a transcript. A tab comes out as \x09.
    std::string out;
    // The bytes are taken as unsigned. As a signed char, 0x8E would be negative and be treated and
    // printed as a different number.
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Returns false for a backslash at the end, an unknown letter after it, or \x without two hex
// digits. What was decoded up to there stays in the output, so a caller must not use it after a
// failure.
bool Unescape(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        switch (in[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                unsigned value = 0;
                // At this point i is on the x, and both digits must lie before the end. For a text
                // of just \x8E the size is 4 and i is 1, so i + 2 is 3 and fits.
                if (i + 2 >= in.size()) return false;
                auto r = std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
                // The conversion stops quietly at the first character that is no hex digit, so
                // \x4G would pass as 4 without the check of the end pointer. Exactly two digits
                // are used, so text may follow directly, as in \x8Earko.
                if (r.ec != std::errc() || r.ptr != in.data() + i + 3) return false;
                out += static_cast<char>(value);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

std::string HexDump(const std::string& bytes) {
    // Three characters per byte, with a blank after the last one as well. TraceLineMatches works
    // out the length of the text from this, so the form cannot change on its own.
    std::string dump;
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        dump += hex;
    }
    return dump;
}

template <typename T>
bool ParseNumber(const std::string& word, T& value) {
    // The whole word must be a number that fits the type: "12a", an empty word and a value out of
    // range are refused, and so is a leading plus sign. The value is left alone when nothing could
    // be converted or it did not fit.
    auto r = std::from_chars(word.data(), word.data() + word.size(), value);
    return r.ec == std::errc() && r.ptr == word.data() + word.size() && !word.empty();
}

int Digits(const std::string& text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        // Running past the end counts as a missing digit, so callers may ask for any position
        // without checking the length first.
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The time window within which the driver may have read the local time.
struct Window {
    Stamp from, to;
};

// Accepts the first or the last day of the window. This is enough for a run that passes midnight,
// where either date may have been read.
bool DateInWindow(int day, int month, int year, const Window& w) {
    return (day == w.from.day && month == w.from.month && year == w.from.year) ||
           (day == w.to.day && month == w.to.month && year == w.to.year);
}

bool TimeInWindow(int hour, int minute, int second, const Window& w) {
    const int t = hour * 3600 + minute * 60 + second;
    // The window is widened by one second on each side, and the modulo keeps the ends within a
    // day. From 00:00:00 to 00:00:10 becomes 86399 to 11.
    const int from = (w.from.hour * 3600 + w.from.minute * 60 + w.from.second + 86400 - 1) % 86400;
    const int to = (w.to.hour * 3600 + w.to.minute * 60 + w.to.second + 1) % 86400;
    // When the start is greater than the end, the window passes midnight and a time fits if it
    // lies after the one or before the other. In the example both 23:59:59 and 00:00:05 are
    // accepted.
    return from <= to ? (t >= from && t <= to) : (t >= from || t <= to);
}

// Literal bytes, {DATE} and {TIME}; why names the first difference.
bool MatchPattern(const std::string& pattern, const std::string& actual, const Window& w, std::string& why) {
    // Two positions move separately: a placeholder is 6 bytes of the pattern but stands for 10
    // bytes of a date or 8 of a time.
    size_t a = 0;
    for (size_t p = 0; p < pattern.size();) {
        if (pattern.compare(p, 6, "{DATE}") == 0) {
            const int day = Digits(actual, a, 2), month = Digits(actual, a + 3, 2), year = Digits(actual, a + 6, 4);
            // The digit tests must come first. Once the year has been read, the text is known to
            // reach byte a + 9, so looking at the two dots stays inside it.
            if (day < 0 || month < 0 || year < 0 || actual[a + 2] != '.' || actual[a + 5] != '.') {
                why = "no dd.mm.yyyy date at byte " + std::to_string(a);
                return false;
            }
            if (!DateInWindow(day, month, year, w)) {
                why = "date " + actual.substr(a, 10) + " is not today's";
                return false;
            }
            a += 10;
            p += 6;
        } else if (pattern.compare(p, 6, "{TIME}") == 0) {
            const int hour = Digits(actual, a, 2), minute = Digits(actual, a + 3, 2), second = Digits(actual, a + 6, 2);
            if (hour < 0 || minute < 0 || second < 0 || actual[a + 2] != ':' || actual[a + 5] != ':' || hour > 23 ||
                minute > 59 || second > 59) {
                why = "no HH:MM:SS time at byte " + std::to_string(a);
                return false;
            }
            if (!TimeInWindow(hour, minute, second, w)) {
                why = "time " + actual.substr(a, 8) + " is not the local time of the run";
                return false;
            }
            a += 8;
            p += 6;
        } else {
            if (a >= actual.size() || actual[a] != pattern[p]) {
                why = "differs at byte " + std::to_string(a);
                return false;
            }
            ++a;
            ++p;
        }
    }
    // The pattern is used up here, so bytes left over in the actual text are a difference too.
    if (a != actual.size()) {
        why = "has " + std::to_string(actual.size() - a) + " more bytes";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the transcript's vocabulary

struct Directive {
    const char* name;
    Op op;
    int words;  // -1: a text to the end of the line; -2: one or more words
};

// Maps each keyword to its operation and number of words. NumbersValid, Apply and Matches pick
// words by position, so a changed count here must be carried through to them. The trace-file line
// is not in the table, because ParseTranscript handles it itself.
constexpr Directive kDirectives[] = {
    {"line", Op::Line, 1},
    {"poll", Op::Poll, -2},
    {"frame", Op::Frame, -1},
    {"bytes", Op::Bytes, -1},
    {"request", Op::Request, 3},
    {"guest", Op::Guest, 5},
    {"hold-trace", Op::HoldTrace, 0},
    {"passes", Op::Passes, 1},
    {"stop", Op::Stop, 0},
    {"expect-write", Op::ExpectWrite, -1},
    {"expect-event", Op::ExpectEvent, -1},
    {"expect-alarm", Op::ExpectAlarm, 1},
    {"expect-reset", Op::ExpectReset, 0},
    {"expect-charge", Op::ExpectCharge, 8},
    {"expect-complete", Op::ExpectComplete, 2},
    {"expect-status", Op::ExpectStatus, 3},
    {"trace", Op::Trace, -1},
    {"trace-rx", Op::TraceRx, -1},
    {"trace-tx", Op::TraceTx, -1},
};

// Both tests rest on the order of Op: the expectations form one unbroken range and the trace
// operations come last. An operation added in the wrong place would be sorted into the wrong list
// or stop the player.
bool IsExpectation(Op op) { return op >= Op::ExpectWrite && op <= Op::ExpectStatus; }
bool IsTrace(Op op) { return op >= Op::Trace; }

// Which words of a word directive are numbers, checked when parsing.
bool NumbersValid(const Step& step) {
    // Runs after the number of words has been checked, which is what makes the fixed positions
    // valid. The parsed values are dropped, and Int reads them again when the step is played.
    int32_t i = 0;
    double d = 0;
    switch (step.op) {
        case Op::Line:
        case Op::ExpectAlarm: return ParseNumber(step.words[0], i);
        case Op::Poll:
            return std::all_of(step.words.begin(), step.words.end(), [](const std::string& w) {
                int32_t v;
                return ParseNumber(w, v);
            });
        // A pause of zero passes is refused along with negative ones, since passesLeft_ needs a
        // positive count to start from.
        case Op::Passes: return ParseNumber(step.words[0], i) && i > 0;
        case Op::Request: return ParseNumber(step.words[2], i);
        case Op::ExpectCharge:
            // The words are kind, date, time, duration in seconds, calling number, impulses,
            // charge and called number. Only the lengths of the date and the time are tested here,
            // and ChargeMatches reads their digits at fixed places, the year first.
            return ParseNumber(step.words[0], i) && ParseNumber(step.words[3], i) && ParseNumber(step.words[5], i) &&
                   ParseNumber(step.words[6], d) && step.words[1].size() == 10 && step.words[2].size() == 8;
        default: return true;
    }
}

int32_t Int(const std::string& word) {
    // The parser has already refused words that are not numbers, so the result of the conversion
    // is not looked at. A word that failed would give 0.
    int32_t value = 0;
    ParseNumber(word, value);
    return value;
}

// ---------------------------------------------------------------- the host

struct Observation {
    // The operation is the expectation that would have foreseen this call, so a call and a step
    // can be compared directly.
    Op op;
    std::string text;
    std::vector<std::string> words;
    // a posted charge
    int32_t kind = 0;
    DateTimeValue callTime{};
    bool sameTimePointer = false;
    DateTimeSpanValue duration{};
    int32_t impulses = 0;
    double charge = 0.0;
};

std::string Describe(const Observation& o) {
    switch (o.op) {
        case Op::ExpectWrite: return "WriteBytes " + Visible(o.text);
        case Op::ExpectEvent: return "LogEvent " + Visible(o.text);
        case Op::ExpectAlarm: return "SetLinkAlarm " + o.words[0];
        case Op::ExpectReset: return "ResetLink";
        case Op::ExpectComplete: return "CompleteRequest " + o.words[0] + " " + o.words[1];
        case Op::ExpectStatus: return "SetRequestStatus " + o.words[0] + " " + o.words[1] + " " + o.words[2];
        case Op::ExpectCharge: {
            std::ostringstream s;
            // Seventeen digits tell any two different doubles apart, so a failure message never
            // shows two equal numbers for values that differ.
            s.precision(17);
            s << "PostCallCharge " << o.kind << " time " << o.callTime.value << "/" << o.callTime.status
              << (o.sameTimePointer ? "" : " (two different time pointers)") << " duration " << o.duration.value << "/"
              << o.duration.status << " calling " << Visible(o.words[0]) << " impulses " << o.impulses << " charge "
              << o.charge << " called " << Visible(o.words[1]);
            return s.str();
        }
        default: return "?";
    }
}

struct Guest {
    std::string number, first, last, language;
};

struct PendingRequest {
    std::string code, room;
    int32_t key = 0;
};

// A host that answers from the transcript and holds every call of the driver against it.
class Player {
public:
    explicit Player(const Transcript& t) : t_(t) {
        // The address serves as the instance value that the driver has to hand back in each
        // callback, where Self compares it.
        record_.InstanceName = reinterpret_cast<PbxInstance>(this);
        record_.LookupGuest = &LookupGuestCb;
        record_.FetchRequest = &FetchRequestCb;
        record_.CompleteRequest = &CompleteRequestCb;
        record_.SetRequestStatus = &SetRequestStatusCb;
        record_.ReadByte = &ReadByteCb;
        record_.WriteBytes = &WriteBytesCb;
        record_.StopRequested = &StopRequestedCb;
        record_.PostCallCharge = &PostCallChargeCb;
        record_.LogEvent = &LogEventCb;
        record_.SetLinkAlarm = &SetLinkAlarmCb;
        record_.PollLink = &PollLinkCb;
        record_.ResetLink = &ResetLinkCb;
        // The record points into the transcript's own string, and t_ is only a reference. The
        // transcript must therefore outlive the player and stay unchanged while it runs.
        record_.TraceTag = t_.traceTag.c_str();
        record_.TraceNumber = t_.traceNumber;
    }

    std::vector<std::string> Play(PbxRunFn run) {
        // The callbacks are static functions and find the player through this pointer, so it must
        // be set before the driver runs. It also means that only one player can run at a time.
        current_ = this;
        start_ = LocalNow();
        // Clears away the file of an earlier run on the same day, whose lines would be taken for
        // unexpected ones. This has to come before the first steps are carried out, as one of them
        // may open the file.
        std::remove(TraceFileName(start_).c_str());
        // Carries out the steps ahead of the first expectation or pause, so that guests, requests
        // and line input are ready at the driver's first call.
        Advance();
        const int32_t result = run(&record_);
        end_ = LocalNow();
        held_.Close();
        current_ = nullptr;
        if (result != 0) Fail("Run returned " + std::to_string(result) + ", not 0");
        // Reported only when nothing failed before, because a failure stops the run early and
        // leaves steps over as a matter of course.
        if (!failed_ && cursor_ < t_.steps.size()) Fail(At(t_.steps[cursor_]) + "Run returned before this happened");
        CheckTrace();
        return failures_;
    }

private:
    static constexpr long kStallLimit = 2000000;  // callbacks without progress: the driver is stuck

    std::string At(const Step& step) const {
        return t_.name + ":" + std::to_string(step.line) + ": " + step.source + ": ";
    }

    void Fail(const std::string& what) {
        failures_.push_back(what);
        failed_ = true;
        // The driver learns of it at its next StopRequested. Until it returns, Observe ignores its
        // calls, so the first deviation is not buried under those that follow from it.
        stop_ = true;  // one deviation is enough: let Run return
    }

    std::string TraceFileName(const Stamp& day) const {
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", day.year, day.month, day.day);
        // Date, tag and number make up the name, for example 20240131-ab-3.trace for tag ab and
        // number 3.
        return ExecutableDirectory() + kSeparator + date + "-" + t_.traceTag + "-" + std::to_string(t_.traceNumber) +
               ".trace";
    }

    // Carries out the host's actions up to the next expectation or pause.
    void Advance() {
        idle_ = 0;
        while (cursor_ < t_.steps.size()) {
            const Step& step = t_.steps[cursor_];
            if (IsExpectation(step.op)) return;
            if (step.op == Op::Passes) {
                // A value of -1 means that this pause has not begun. The first visit loads the
                // count, PollLink lowers it, and a visit at 0 ends the pause. With "passes 2" two
                // polls go by, and the third carries out the steps that follow.
                if (passesLeft_ < 0) {
                    passesLeft_ = Int(step.words[0]);
                    return;
                }
                if (passesLeft_ > 0) return;
                passesLeft_ = -1;
                ++cursor_;
                continue;
            }
            Apply(step);
            ++cursor_;
        }
    }

    void Apply(const Step& step) {
        switch (step.op) {
            // The standing answer to PollLink. Answers queued by a poll step are used up first,
            // one per call, and then this one applies again.
            case Op::Line: line_ = Int(step.words[0]); break;
            case Op::Poll:
                for (const auto& w : step.words) polls_.push_back(Int(w));
                break;
            case Op::Frame:
                wire_.push_back(0x02);
                // The two bytes after STX are never text, whatever their values: ETX among them.
                wire_.push_back(0x03);
                wire_.push_back('0');
                wire_.insert(wire_.end(), step.text.begin(), step.text.end());
                wire_.push_back(0x03);
                break;
            // Puts the bytes on the line as they are, without STX or ETX, so a transcript can send
            // broken or unfinished frames.
            case Op::Bytes: wire_.insert(wire_.end(), step.text.begin(), step.text.end()); break;
            case Op::Request: requests_.push_back({step.words[0], step.words[1], Int(step.words[2])}); break;
            case Op::Guest:
                // A later guest step for the same room replaces the earlier one, so the occupant
                // can change during a conversation.
                guests_[step.words[0]] = {step.words[1], step.words[2], step.words[3], step.words[4]};
                break;
            case Op::HoldTrace:
                // The step needs a trace file that is already there, so it has to come after
                // something that made the driver write a line.
                if (!held_.Open(TraceFileName(LocalNow()))) Fail(At(step) + "the trace file cannot be opened");
                break;
            case Op::Stop: stop_ = true; break;
            default: break;
        }
    }

    // Every call of the driver counts; only progress through the transcript resets the count.
    void Tick() {
        if (failed_ || ++idle_ <= kStallLimit) return;
        const std::string waiting = cursor_ < t_.steps.size() ? At(t_.steps[cursor_]) : t_.name + ": ";
        Fail(waiting + "the driver keeps polling and never does this");
    }

    // The window grows during the run: it reaches from the start to this moment, so a time is
    // accepted if the driver could have read it by now.
    Window Now() const { return {start_, LocalNow()}; }

    void Observe(const Observation& o) {
        if (failed_) return;
        idle_ = 0;
        // Advance leaves the cursor on an expectation, on a pause or at the end. In the last two
        // cases no reported call is foreseen, so a driver that acts during a pause fails.
        if (cursor_ >= t_.steps.size() || !IsExpectation(t_.steps[cursor_].op)) {
            const std::string where = cursor_ < t_.steps.size() ? At(t_.steps[cursor_]) : t_.name + ": after the end: ";
            Fail(where + "unexpected " + Describe(o));
            return;
        }
        const Step& step = t_.steps[cursor_];
        std::string why;
        if (!Matches(step, o, why)) {
            Fail(At(step) + "the driver called " + Describe(o) + (why.empty() ? "" : " (" + why + ")"));
            return;
        }
        ++cursor_;
        // The next steps are carried out while the driver is still inside its callback. A frame
        // listed after an expected write is thus on the line before the write returns, just as a
        // quick answer would be.
        Advance();
    }

    bool Matches(const Step& step, const Observation& o, std::string& why) const {
        // Leaves the reason empty, since the message already names the call that came instead.
        if (step.op != o.op) return false;
        switch (step.op) {
            // Placeholders work in written messages and in trace lines. An event's text is
            // compared byte for byte, so {TIME} in it would be taken literally.
            case Op::ExpectWrite: return MatchPattern(step.text, o.text, Now(), why);
            case Op::ExpectEvent: return step.text == o.text;
            case Op::ExpectAlarm:
            case Op::ExpectComplete:
            case Op::ExpectStatus: return step.words == o.words;
            case Op::ExpectReset: return true;
            case Op::ExpectCharge: return ChargeMatches(step, o, why);
            default: return false;
        }
    }

    static bool ChargeMatches(const Step& step, const Observation& o, std::string& why) {
        const std::string& date = step.words[1];
        const std::string& time = step.words[2];
        // Whole days plus the fraction of the day. For 2017-05-22 07:09:12 the day is 42877 and
        // the time 25752 seconds, which gives about 42877.29806.
        const double expectedTime = static_cast<double>(
                                        OleDay(Digits(date, 0, 4), Digits(date, 5, 2), Digits(date, 8, 2))) +
                                    (Digits(time, 0, 2) * 3600 + Digits(time, 3, 2) * 60 + Digits(time, 6, 2)) /
                                        86400.0;
        double charge = 0;
        ParseNumber(step.words[6], charge);
        struct Check {
            bool ok;
            const char* what;
        };
        // The first check that fails gives the reason, so the order decides what is reported when
        // several values are wrong. The allowed difference in the call time, 1e-8 of a day, is
        // just under a millisecond: room for rounding but not for a wrong second.
        const Check checks[] = {
            {o.kind == Int(step.words[0]), "kind"},
            {o.sameTimePointer, "the call's time twice by the same pointer"},
            {o.callTime.status == PBX_DATETIME_VALID && std::fabs(o.callTime.value - expectedTime) < 1e-8, "call time"},
            {o.duration.status == PBX_DATETIME_VALID &&
                 std::fabs(o.duration.value - Int(step.words[3]) / 86400.0) < 1e-10,
             "duration"},
            {o.words[0] == step.words[4], "calling number"},
            {o.impulses == Int(step.words[5]), "impulses"},
            {std::fabs(o.charge - charge) < 1e-9, "charge"},
            {o.words[1] == step.words[7], "called number"},
        };
        for (const Check& c : checks) {
            if (!c.ok) {
                why = std::string("wrong ") + c.what;
                return false;
            }
        }
        return true;
    }

    void CheckTime(const DateTimeValue& at, const char* what) {
        if (failed_) return;
        const double seconds = at.value * 86400.0;
        const double whole = std::round(seconds);
        const Window w = Now();
        // The value must lie within a millisecond of a whole second and no more than a second
        // outside the window. A null time arrives here with status -1 and fails at the first test.
        if (at.status != PBX_DATETIME_VALID || std::fabs(seconds - whole) > 1e-3 ||
            whole < static_cast<double>(SecondsOf(w.from) - 1) || whole > static_cast<double>(SecondsOf(w.to) + 1))
            Fail(t_.name + ": " + what + " is not the current local time in whole seconds");
    }

    void CheckTrace() {
        std::string bytes, more;
        // The result is not needed: a file that cannot be read leaves no bytes, and the first
        // expected line is then reported as missing.
        ReadWholeFile(TraceFileName(start_), bytes);
        if (end_.day != start_.day && ReadWholeFile(TraceFileName(end_), more)) bytes += more;  // past midnight
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t crlf; (crlf = bytes.find("\r\n", from)) != std::string::npos; from = crlf + 2)
            lines.push_back(bytes.substr(from, crlf - from));
        if (from != bytes.size()) {
            failures_.push_back(t_.name + ": the trace file ends without CR LF: " + Visible(bytes.substr(from)));
            return;
        }
        const Window w{start_, end_};
        // Runs to the longer of the two lists, so both an extra line and a missing one are found.
        // With nothing expected and nothing written there is nothing to compare.
        for (size_t i = 0; i < std::max(lines.size(), t_.trace.size()); ++i) {
            if (i >= t_.trace.size()) {
                failures_.push_back(t_.name + ": the trace file has an unexpected line " + Visible(lines[i]));
                return;
            }
            const Step& step = t_.trace[i];
            if (i >= lines.size()) {
                failures_.push_back(At(step) + "missing from the trace file");
                return;
            }
            std::string why;
            if (!TraceLineMatches(step, lines[i], w, why)) {
                failures_.push_back(At(step) + "the trace file has " + Visible(lines[i]) + " (" + why + ")");
                return;
            }
        }
    }

    static bool TraceLineMatches(const Step& step, const std::string& line, const Window& w, std::string& why) {
        if (step.op == Op::Trace) return MatchPattern("{TIME} " + step.text, line, w, why);
        // Time, kind, the text, " (", three characters per byte of the text, ")".
        const std::string kind = step.op == Op::TraceRx ? " RX: " : " TX: ";
        // The time takes 8 bytes and the kind 5, so the head is 13. A text of n bytes adds n, its
        // dump 3n, and the brackets with their blank 3. A text of 20 bytes thus makes a line of
        // 96, and (96 - 13 - 3) / 4 gives the 20 back.
        const size_t head = 8 + kind.size();
        if (line.size() < head + 3 || (line.size() - head - 3) % 4 != 0 || line.compare(8, kind.size(), kind) != 0) {
            why = "not a" + kind + "line";
            return false;
        }
        const std::string text = line.substr(head, (line.size() - head - 3) / 4);
        // The dump is worked out from the text in the file and not from the pattern, so it can be
        // checked even where the text holds a date or time that changes from run to run.
        if (line.substr(head + text.size()) != " (" + HexDump(text) + ")") {
            why = "the dump is not that of the text";
            return false;
        }
        return MatchPattern("{TIME}" + kind + step.text, line.substr(0, head + text.size()), w, why);
    }

    // ---- callbacks

    static Player& Self(PbxInstance instance) {
        // The value is only compared, never used as a pointer, so a wrong one leads to a failure
        // message and not to a crash.
        if (instance != reinterpret_cast<PbxInstance>(current_))
            current_->Fail("InstanceName was not passed on unchanged");
        return *current_;
    }

    static bool IsEmpty(const PbxString& s) { return s.text == nullptr || s.text[0] == '\0'; }

    static int32_t PBXLINK_CALL LookupGuestCb(PbxInstance instance, PbxString room, GuestRecord* guest) {
        Player& p = Self(instance);
        p.Tick();
        const std::string roomText = PbxStringText(&room);
        PbxStringRelease(&room);  // passed by value: the copy is ours
        // The driver has to carry the key from the fetched request into the guest record by
        // itself, and the player remembers the last key it gave out for this comparison.
        if (guest->LookupKey != p.fetchedKey_) p.Fail(p.t_.name + ": LookupKey was not copied into the guest record");
        if (!IsEmpty(guest->GuestNumber) || !IsEmpty(guest->FirstName) || !IsEmpty(guest->LastName) ||
            !IsEmpty(guest->Language) || guest->Reserved20 != 0 || guest->Time2C.value != 0.0 ||
            guest->Time2C.status != PBX_DATETIME_VALID)
            p.Fail(p.t_.name + ": the guest record was not handed over empty");
        auto found = p.guests_.find(roomText);
        // A room without a guest step leaves the record empty and still returns 0, so the driver
        // meets a successful lookup with no guest data.
        if (found != p.guests_.end()) {
            PbxStringAssign(&guest->GuestNumber, found->second.number.c_str());
            PbxStringAssign(&guest->FirstName, found->second.first.c_str());
            PbxStringAssign(&guest->LastName, found->second.last.c_str());
            PbxStringAssign(&guest->Language, found->second.language.c_str());
        }
        return 0;
    }

    static int32_t PBXLINK_CALL FetchRequestCb(PbxInstance instance, RequestRecord* request) {
        Player& p = Self(instance);
        p.Tick();
        if (request->Reserved00 != 0 || !IsEmpty(request->RequestCode) || !IsEmpty(request->RoomNumber) ||
            request->Reserved24 != 0 || request->Reserved58 != 0 || request->FetchedAt.value != 0.0 ||
            request->FetchedAt.status != PBX_DATETIME_VALID || request->Time30.status != PBX_DATETIME_VALID)
            p.Fail(p.t_.name + ": the request record was not handed over empty");
        // A 1 says that no request is waiting, and the record stays as it was handed over.
        if (p.requests_.empty()) return 1;
        const PendingRequest next = p.requests_.front();
        p.requests_.pop_front();
        PbxStringAssign(&request->RequestCode, next.code.c_str());
        PbxStringAssign(&request->RoomNumber, next.room.c_str());
        request->LookupKey = next.key;
        p.fetchedKey_ = next.key;
        return 0;
    }

    static int32_t PBXLINK_CALL CompleteRequestCb(PbxInstance instance, RequestRecord* request) {
        Player& p = Self(instance);
        // The record was handed over with FetchedAt at zero, so a current time here shows that the
        // driver filled it in after the fetch. This is checked before the call is held against the
        // transcript.
        p.CheckTime(request->FetchedAt, "FetchedAt");
        p.Observe(
            {Op::ExpectComplete, "", {PbxStringText(&request->RequestCode), PbxStringText(&request->RoomNumber)}});
        return 0;
    }

    static int32_t PBXLINK_CALL SetRequestStatusCb(PbxInstance instance, const char* status, RequestRecord* request) {
        Player& p = Self(instance);
        p.Observe(
            {Op::ExpectStatus,
             "",
             {status ? status : "(null)", PbxStringText(&request->RequestCode), PbxStringText(&request->RoomNumber)}});
        return 0;
    }

    static int32_t PBXLINK_CALL ReadByteCb(PbxInstance instance, unsigned char* byte) {
        Player& p = Self(instance);
        p.Tick();
        if (p.wire_.empty()) return 1;  // nothing waiting on the line now
        *byte = p.wire_.front();
        p.wire_.pop_front();
        return 0;
    }

    static int32_t PBXLINK_CALL WriteBytesCb(PbxInstance instance, const char* bytes, int32_t count) {
        Player& p = Self(instance);
        if (count < 0 || (count > 0 && bytes == nullptr)) {
            p.Fail(p.t_.name + ": WriteBytes with " + std::to_string(count) + " bytes");
            return -1;
        }
        p.Observe({Op::ExpectWrite, std::string(bytes, static_cast<size_t>(count)), {}});
        return 0;
    }

    static int32_t PBXLINK_CALL StopRequestedCb(PbxInstance instance) {
        Player& p = Self(instance);
        p.Tick();
        return p.stop_ ? 1 : 0;
    }

    static int32_t PBXLINK_CALL PostCallChargeCb(PbxInstance instance, int32_t kind, const DateTimeValue* callTime,
                                                 const DateTimeValue* callTimeAgain, const DateTimeSpanValue* duration,
                                                 const char* callingNumber, int32_t impulses, double charge,
                                                 const char* calledNumber) {
        Player& p = Self(instance);
        Observation o{Op::ExpectCharge, "", {callingNumber ? callingNumber : "", calledNumber ? calledNumber : ""}};
        o.kind = kind;
        // A null pointer is turned into a value with status -1, which ChargeMatches reports as a
        // wrong time, so a missing argument ends in a message.
        o.callTime = callTime ? *callTime : DateTimeValue{0.0, -1};
        o.sameTimePointer = callTime == callTimeAgain;
        o.duration = duration ? *duration : DateTimeSpanValue{0.0, -1};
        o.impulses = impulses;
        o.charge = charge;
        p.Observe(o);
        return 0;
    }

    static int32_t PBXLINK_CALL LogEventCb(PbxInstance instance, const DateTimeValue* when, const char* text) {
        Player& p = Self(instance);
        p.CheckTime(when ? *when : DateTimeValue{0.0, -1}, "an event's date-time");
        p.Observe({Op::ExpectEvent, text ? text : "(null)", {}});
        return 0;
    }

    static int32_t PBXLINK_CALL SetLinkAlarmCb(PbxInstance instance, int32_t failed) {
        Self(instance).Observe({Op::ExpectAlarm, "", {std::to_string(failed)}});
        return 0;
    }

    static int32_t PBXLINK_CALL PollLinkCb(PbxInstance instance) {
        Player& p = Self(instance);
        p.Tick();
        // One call of PollLink counts as one pass. The count is lowered here, and the call that
        // finds it at 0 moves on to the next steps.
        if (p.cursor_ < p.t_.steps.size() && p.t_.steps[p.cursor_].op == Op::Passes) {
            if (p.passesLeft_ > 0) {
                --p.passesLeft_;
                // Passes that go by during a pause are progress, so a long pause does not use up
                // the stall limit.
                p.idle_ = 0;
            } else {
                p.Advance();
            }
        }
        // Comes after the cursor has moved, so a line or poll step that follows a pause already
        // decides the answer to this very call.
        if (p.polls_.empty()) return p.line_;
        const int32_t answer = p.polls_.front();
        p.polls_.pop_front();
        return answer;
    }

    static int32_t PBXLINK_CALL ResetLinkCb(PbxInstance instance) {
        Self(instance).Observe({Op::ExpectReset, "", {}});
        return 0;
    }

    static inline Player* current_ = nullptr;

    const Transcript& t_;
    HostInterface record_{};
    size_t cursor_ = 0;
    int passesLeft_ = -1;  // while the cursor is at a pause: passes still to go by
    long idle_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    int32_t line_ = 0;
    std::deque<int32_t> polls_;
    std::deque<unsigned char> wire_;
    std::deque<PendingRequest> requests_;
    std::map<std::string, Guest> guests_;
    int32_t fetchedKey_ = 0;
    HeldFile held_;
    Stamp start_, end_;
    std::vector<std::string> failures_;
};

}  // namespace

bool ParseTranscript(const std::string& name, const std::string& source, Transcript& out, std::string& error) {
    out = Transcript{};
    out.name = name;
    bool haveTraceFile = false;
    std::istringstream lines(source);
    std::string raw;
    // Blank lines and comments are counted as well, so the number in a message is the one an
    // editor shows.
    for (int number = 1; std::getline(lines, raw); ++number) {
        // A transcript saved with CR LF reads the same as one with LF alone, since the CR would
        // otherwise become part of the text.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (raw.empty() || raw[0] == '#') continue;
        const auto fail = [&](const std::string& why) {
            error = name + ":" + std::to_string(number) + ": " + why + ": " + raw;
            return false;
        };
        const size_t blank = raw.find(' ');
        const std::string keyword = raw.substr(0, blank);
        // Only the first blank is taken away. Further blanks belong to the text of a text
        // directive, so an expected text may begin or end with them.
        const std::string rest = blank == std::string::npos ? "" : raw.substr(blank + 1);
        if (keyword == "trace-file") {
            std::istringstream words(rest);
            if (!(words >> out.traceTag) || !(words >> out.traceNumber)) return fail("needs a tag and a number");
            haveTraceFile = true;
            continue;
        }
        const auto known = std::find_if(std::begin(kDirectives), std::end(kDirectives),
                                        [&](const Directive& d) { return keyword == d.name; });
        if (known == std::end(kDirectives)) return fail("unknown directive");
        Step step;
        step.line = number;
        step.source = raw;
        step.op = known->op;
        if (known->words == -1) {
            if (!Unescape(rest, step.text)) return fail("bad escape");
        } else {
            std::istringstream words(rest);
            for (std::string word, decoded; words >> word;) {
                // Splitting at blanks can never yield an empty word, so a pair of quotes stands
                // for one, such as a guest without a language.
                if (word == "\"\"") word.clear();
                // Decoding after the split lets a word contain a blank, written as \x20.
                if (!Unescape(word, decoded)) return fail("bad escape");
                step.words.push_back(decoded);
            }
            const bool arity = known->words == -2 ? !step.words.empty()
                                                  : step.words.size() == static_cast<size_t>(known->words);
            // The number of words is tested first, because NumbersValid reads them by position and
            // would otherwise reach past the end.
            if (!arity || !NumbersValid(step)) return fail("wrong words");
        }
        (IsTrace(step.op) ? out.trace : out.steps).push_back(std::move(step));
    }
    if (!haveTraceFile) {
        error = name + ": no trace-file line";
        return false;
    }
    return true;
}

std::vector<std::string> PlayTranscript(const Transcript& transcript, PbxRunFn run) {
    Player player(transcript);
    return player.Play(run);
}

// Makes copies of a transcript with one change each, which a driver that follows the original must
// fail. This shows that the player notices differences. A change is left out when the transcript
// has no step it could apply to.
std::vector<Transcript> Deviations(const Transcript& transcript) {
    std::vector<Transcript> variants;
    const auto firstOf = [](std::vector<Step>& steps, Op op) {
        return std::find_if(steps.begin(), steps.end(), [op](const Step& s) { return s.op == op; });
    };
    Transcript changedEvent = transcript;
    if (auto s = firstOf(changedEvent.steps, Op::ExpectEvent); s != changedEvent.steps.end()) {
        // The source is changed along with the text, so that a failure message shows the line as
        // it was really expected.
        s->text += "!";
        s->source += "!";
        changedEvent.name += " (an event text changed)";
        variants.push_back(changedEvent);
    }
    Transcript missing = transcript;
    if (auto s = std::find_if(missing.steps.begin(), missing.steps.end(),
                              [](const Step& x) { return IsExpectation(x.op); });
        s != missing.steps.end()) {
        // The driver still makes the call that was taken out, and it then meets the next
        // expectation, a pause or the end.
        missing.steps.erase(s);
        missing.name += " (an expected call left out)";
        variants.push_back(missing);
    }
    Transcript extra = transcript;
    if (auto s = firstOf(extra.steps, Op::Stop); s != extra.steps.end()) {
        // Copying the stop step gives the alarm a line number for messages. It goes in just ahead
        // of the stop, so the stop is not reached while the alarm is awaited, and a driver that
        // only keeps polling runs into the stall limit.
        Step alarm = *s;
        alarm.op = Op::ExpectAlarm;
        alarm.words = {"1"};
        alarm.source = "expect-alarm 1";
        extra.steps.insert(s, alarm);
        extra.name += " (an alarm the driver never raises)";
        variants.push_back(extra);
    }
    Transcript trace = transcript;
    if (!trace.trace.empty()) {
        trace.trace.back().text += "!";
        trace.trace.back().source += "!";
        trace.name += " (a trace line changed)";
        variants.push_back(trace);
    }
    return variants;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    // Binary mode keeps CR LF as it is in the file, which CheckTrace depends on to split the
    // lines. When the file cannot be opened, the output is left as it was.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return true;
}

std::vector<std::string> ListTranscripts(const std::string& directory) {
    std::vector<std::string> paths;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty list and no exception,
    // so a caller has to treat an empty result as a possible mistake in the path.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") paths.push_back(entry.path().string());
    // The system lists a directory in no fixed order, and sorting makes the transcripts play in
    // the same order everywhere.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace pbxe2e
