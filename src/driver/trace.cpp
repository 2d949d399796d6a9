// Writer of the trace file.
#include "driver/trace.h"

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

std::string HexDump(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string dump(bytes.size() * 3, ' ');
    char* out = dump.data();
    for (unsigned char c : bytes) {
        out[0] = kDigits[c >> 4];
        out[1] = kDigits[c & 0x0F];
        out += 3;
    }
    return dump;
}

void TraceLine(const HostInterface& record, Platform& os, int32_t kind, std::string_view text) {
    const LocalDateTime now = os.LocalNow();  // one reading for the file name and the line
    std::string name;
    if (!TraceFileName(record, os, now, name)) return;
    std::string line = FormatTime(now);
    if (kind == kTraceReceived || kind == kTraceSent) {
        line += kind == kTraceReceived ? " RX: " : " TX: ";
        line += text;
        line += " (";
        line += HexDump(text);
        line += ')';
    } else {
        line += ' ';
        line += text;
    }
    os.AppendLine(name, line);
}

}  // namespace pbx
