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

// What the writer keeps between lines of one Run: the current day's file name, built once a
// day instead of once a line, and the file whose traffic lines are suspended once it reached
// the platform's limit (empty while traffic is traced; a new day's file takes traffic again).
struct TraceState {
    LocalDateTime day{0, 0, 0};
    std::string name;
    std::string suspended;
};

// Appends one line. A file that cannot be opened, or a line that cannot be built for want of
// memory, is lost silently. A traffic line that would take the file past its limit is replaced,
// once per file, by a line saying that traffic is no longer traced that day; state changes are
// still written.
void TraceLine(const HostInterface& record, Platform& os, TraceState& state, int32_t kind,
               std::string_view text) noexcept;

}  // namespace pbx
