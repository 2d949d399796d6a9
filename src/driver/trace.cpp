// Writer of the trace file.
#include "driver/trace.h"

#include <cstring>

#include "driver/datetime.h"

namespace pbx {

bool TraceFileName(const HostInterface& record, Platform& os, const LocalDateTime& now, std::string& name) {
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
    name += separator;
    name += FormatDateStamp(now);
    name += '-';
    name += record.TraceTag ? record.TraceTag : "";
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

void TraceLine(const HostInterface& record, Platform& os, TraceState& state, int32_t kind,
               std::string_view text) noexcept {
    try {
        const LocalDateTime now = os.LocalNow();  // one reading for the file name and the line
        if (state.name.empty() || now.year != state.day.year || now.month != state.day.month ||
            now.day != state.day.day) {
            state.name.clear();
            if (!TraceFileName(record, os, now, state.name)) return;
            state.day = now;
        }
        const std::string& name = state.name;
        std::string line = FormatTime(now);
        const size_t timeLength = line.size();
        const bool traffic = kind == kTraceReceived || kind == kTraceSent;
        if (traffic) {
            if (name == state.suspended) return;
            // A received frame may be large: the line is sized once and the dump written in place.
            const size_t head = line.size() + 5 + text.size() + 2;
            line.reserve(head + text.size() * 3 + 1);
            line += kind == kTraceReceived ? " RX: " : " TX: ";
            line += text;
            line += " (";
            line.resize(head + text.size() * 3);
            WriteHexDump(text, line.data() + head);
            line += ')';
        } else {
            line += ' ';
            line += text;
        }
        if (os.AppendLine(name, line, traffic ? os.TraceFileLimit() : kNoLimit) != AppendResult::kOverLimit) return;
        line.resize(timeLength);
        line += " Pra\xE6" "enje prometa je obustavljeno do idu\xE6" "eg dana: datoteka je dosegla najve\xE6" "u veli\xE8" "inu";
        os.AppendLine(name, line, kNoLimit);
        state.suspended = name;
    } catch (...) {
        // Out of memory: the line is lost, as one whose file cannot be opened.
    }
}

}  // namespace pbx
