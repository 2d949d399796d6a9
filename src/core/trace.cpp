// SPDX-License-Identifier: MIT
// Writer of the trace file.
#include "core/trace.h"

#include <algorithm>
#include <cstring>

#include "core/datetime.h"
#include "core/text1250.h"
#include "pbxlink/texts.h"

namespace pbx {

bool TraceFileName(const HostInterface& record, Platform& os, const LocalDateTime& now, std::string& name,
                   size_t* directory) {
    std::string path;
    if (!os.ExecutablePath(path)) return false;
    // The directory ends at the last separator found from the last character back to the second.
    const char separator = os.PathSeparator();
    size_t cut = 0;
    for (size_t i = path.size(); i-- > 1;) {
        if (path[i] == separator) {
            cut = i;
            break;
        }
    }
    name.assign(path, 0, cut);
    if (directory) *directory = cut;
    name += separator;
    name += FormatDateStamp(now);
    name += '-';
    // The tag is the host's text, Windows-1250 whatever the system's code page: where the
    // platform's paths are UTF-8 it is converted from that code page, not left to the system's.
    const char* tag = record.TraceTag ? record.TraceTag : "";
    if (os.Utf8Paths())
        name += Cp1250ToUtf8(tag);
    else
        name += tag;
    name += '-';
    name += std::to_string(record.TraceNumber);
    name += ".trace";
    return true;
}

namespace {

// The two upper-case hexadecimal digits of every byte value: one load a byte instead of two
// digits looked up apart (the dump is most of a traffic line's building).
struct HexPairs {
    char digits[256][2];
    constexpr HexPairs() : digits{} {
        const char kDigits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = kDigits[b >> 4];
            digits[b][1] = kDigits[b & 0x0F];
        }
    }
};
constexpr HexPairs kHexPairs;

// Each byte as two upper-case hexadecimal digits and a blank, written at out.
void WriteHexDump(std::string_view bytes, char* out) {
    for (unsigned char c : bytes) {
        std::memcpy(out, kHexPairs.digits[c], 2);
        out[2] = ' ';
        out += 3;
    }
}

}  // namespace

std::string HexDump(std::string_view bytes) {
    std::string dump(bytes.size() * 3, ' ');
    WriteHexDump(bytes, dump.data());
    return dump;
}

namespace {

// a + b, or the largest size there is.
uint64_t Beyond(uint64_t a, uint64_t b) { return a > kNoLimit - b ? kNoLimit : a + b; }

const char kTrafficNote[] = PBX_TRACE_TRAFFIC_SUSPENDED;
const char kStateNote[] = PBX_TRACE_STATE_SUSPENDED;

// The most a line's buffer keeps between lines: some traffic lines of usual messages.
constexpr size_t kKeptLineCapacity = 16 * 1024;

// "HH:MM:SS" appended.
void AppendTime(std::string& line, const LocalDateTime& now) {
    const int parts[3] = {now.hour, now.minute, now.second};
    char digits[8];
    for (int i = 0; i < 3; ++i) {
        const int v = parts[i] < 0 ? 0 : parts[i] % 100;
        digits[i * 3] = static_cast<char>('0' + v / 10);
        digits[i * 3 + 1] = static_cast<char>('0' + v % 10);
        if (i < 2) digits[i * 3 + 2] = ':';
    }
    line.append(digits, 8);
}

// True while the file name stands for this day, tag and number.
bool NameCurrent(const HostInterface& record, const TraceState& state, const LocalDateTime& now) {
    if (state.name.empty() || now.year != state.day.year || now.month != state.day.month || now.day != state.day.day ||
        record.TraceNumber != state.number)
        return false;
    return std::strcmp(record.TraceTag ? record.TraceTag : "", state.tag.c_str()) == 0;
}

bool SameDay(const LocalDateTime& a, const LocalDateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The answer for a line that was appended or lost: a file that cannot be opened is reported
// once a local day, however many lines it loses and whatever lines were written in between.
TraceReport Outcome(AppendResult result, TraceState& state, const LocalDateTime& now) {
    if (result != AppendResult::kNotOpened || SameDay(state.notOpenedTold, now)) return TraceReport::kNothing;
    state.notOpenedTold = now;
    return TraceReport::kNotOpened;
}

// "HH:MM:SS <note>" built on the stack and appended within the notes' room: the suspension
// that follows must hold even when memory has run out.
AppendResult WriteNote(Platform& os, TraceState& state, const LocalDateTime& now, const char* note) {
    char line[160];
    const int parts[3] = {now.hour, now.minute, now.second};
    char* out = line;
    for (int i = 0; i < 3; ++i) {
        const int v = parts[i] < 0 ? 0 : parts[i] % 100;
        *out++ = static_cast<char>('0' + v / 10);
        *out++ = static_cast<char>('0' + v % 10);
        *out++ = i < 2 ? ':' : ' ';
    }
    const size_t length = std::strlen(note);
    std::memcpy(out, note, length);
    out += length;
    const uint64_t limit = Beyond(Beyond(os.TraceFileLimit(), os.TraceStateAllowance()), kTraceNoteRoom);
    return os.AppendHeld(state.file, state.name, std::string_view(line, static_cast<size_t>(out - line)), limit);
}

}  // namespace

TraceReport TraceLine(const HostInterface& record, Platform& os, TraceState& state, int32_t kind,
                      std::string_view text) noexcept {
    try {
        const LocalDateTime now = os.LocalNow();  // one reading for the file name and the line
        if (!NameCurrent(record, state, now)) {
            state.file.Close();  // the line goes to another file: a new day's, or another tag's
            state.name.clear();
            if (!TraceFileName(record, os, now, state.name, &state.directory)) return TraceReport::kNothing;
            state.tag = record.TraceTag ? record.TraceTag : "";
            state.number = record.TraceNumber;
            state.day = now;
            // Another file: it takes traffic and state lines of its own.
            state.trafficSuspended = false;
            state.stateSuspended = false;
            state.stateBytes = 0;
        }
        const std::string& name = state.name;
        const bool traffic = kind == kTraceReceived || kind == kTraceSent;
        if (traffic ? state.trafficSuspended : state.stateSuspended) return TraceReport::kNothing;
        // The line is built in the writer's own buffer, kept from line to line: a message's two
        // lines cost no allocation. One that a large frame made large is let go after its line.
        std::string& line = state.line;
        if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
        line.clear();
        AppendTime(line, now);
        if (traffic) {
            // A received frame may be large: the line is sized once and the dump written in place.
            const size_t head = line.size() + 5 + text.size() + 2;
            line.reserve(head + text.size() * 3 + 1);
            line += kind == kTraceReceived ? PBX_TRACE_RECEIVED : PBX_TRACE_SENT;
            line += text;
            line += " (";
            line.resize(head + text.size() * 3);
            WriteHexDump(text, line.data() + head);
            line += ')';
            const AppendResult result = os.AppendHeld(state.file, name, line, os.TraceFileLimit());
            if (result != AppendResult::kOverLimit) return Outcome(result, state, now);
            state.trafficSuspended = true;
            return Outcome(WriteNote(os, state, now, kTrafficNote), state, now);
        }
        line += ' ';
        line += text;
        const uint64_t allowance = os.TraceStateAllowance();
        const uint64_t bytes = uint64_t{line.size()} + 2;
        if (bytes <= allowance - std::min(state.stateBytes, allowance)) {
            const AppendResult result = os.AppendHeld(state.file, name, line, Beyond(os.TraceFileLimit(), allowance));
            if (result == AppendResult::kWritten) state.stateBytes += bytes;
            if (result != AppendResult::kOverLimit) return Outcome(result, state, now);
        }
        state.stateSuspended = true;
        return Outcome(WriteNote(os, state, now, kStateNote), state, now);
    } catch (...) {
        // Out of memory: the line is lost, as one whose file cannot be opened.
        return TraceReport::kNothing;
    }
}

std::string TraceNotOpenedEvent(const Platform& os, const TraceState& state) {
    const std::string_view name = state.name;
    const size_t directory = std::min(state.directory, name.size());
    std::string event = PBX_EVENT_TRACE_NOT_OPENED;
    // The directory is the system's: UTF-8 from the wide API, or the bytes of a POSIX file
    // system, which names files in UTF-8. The rest is the host's own tag, the date and the
    // number, as bytes where the platform left the tag as it is.
    event += Utf8ToCp1250(name.substr(0, directory));
    if (os.Utf8Paths())
        event += Utf8ToCp1250(name.substr(directory));
    else
        event += name.substr(directory);
    return event;
}

}  // namespace pbx
