// The daily trace file beside the host's executable: the driver's state changes and the raw
// traffic on the exchange line, one line per call, opened and closed for every line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbx {

enum TraceKind : int32_t {
    kTraceInfo = 0,      // "%s %s": time, text
    kTraceReceived = 1,  // "%s RX: %s (%s)": time, text, hexadecimal dump
    kTraceSent = 2,      // "%s TX: %s (%s)"
};

// "<executable directory><separator><YYYYMMDD>-<TraceTag>-<TraceNumber>.trace" for that day;
// false when the executable's path cannot be obtained.
bool TraceFileName(const HostInterface& record, Platform& os, const LocalDateTime& now, std::string& name);

// Each byte as two upper-case hexadecimal digits and a blank.
std::string HexDump(std::string_view bytes);

// Appends one line; a file that cannot be opened loses the line silently.
void TraceLine(const HostInterface& record, Platform& os, int32_t kind, std::string_view text);

}  // namespace pbx
