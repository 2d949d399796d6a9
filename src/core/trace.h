// SPDX-License-Identifier: MIT
// The daily trace file beside the host's executable: the driver's state changes and the raw
// traffic on the exchange line, one line per call, each written to the system before the call
// returns; the file is held open from a pass's first line to the end of the pass.
#pragma once

#include <cstddef>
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

// "<executable directory><separator><YYYYMMDD>-<TraceTag>-<TraceNumber>.trace" for that day,
// in the platform's form of paths (the tag, Windows-1250 bytes as every text of the host, in
// UTF-8 where the platform's paths are UTF-8); false when the executable's path cannot be
// obtained. directory, when given, receives the length of the directory's part of the name.
bool TraceFileName(const HostInterface& record, Platform& os, const LocalDateTime& now, std::string& name,
                   size_t* directory = nullptr);

// Each byte as two upper-case hexadecimal digits and a blank.
std::string HexDump(std::string_view bytes);

// What the writer keeps between lines, for as long as the library is loaded, so that a new call
// of Run the same day carries on where the last one stopped: the current day's file name, built
// once a day (and again when the host's tag or number changes) instead of once a line, whether
// that file takes no more traffic or state lines, and how much of its state-line allowance this
// load has used; and the day on which the operator was last told that a file could not be
// opened. Setting a suspension allocates nothing.
struct TraceState {
    LocalDateTime day{0, 0, 0};
    std::string name;
    size_t directory = 0;  // name[0, directory) is the executable's directory
    std::string tag;       // TraceTag and TraceNumber the name was built with
    int32_t number = 0;
    bool trafficSuspended = false;
    bool stateSuspended = false;
    uint64_t stateBytes = 0;  // state lines written to the day's file, with their line ends
    // Kept when the name changes: the operator hears of it once a local day, whatever the files.
    LocalDateTime notOpenedTold{0, 0, 0};
    // The file of name while a pass holds it open; closed when the name changes, at the end of
    // every pass and when Run returns, so that between passes the driver holds no file.
    HeldFile file;
    std::string line;  // the buffer each line is built in, kept for the next
};

// Lets the day's file go: the end of a pass of the supervision loop, and Run's return.
inline void CloseTraceFile(TraceState& state) noexcept { state.file.Close(); }

// A day's file takes traffic lines up to the platform's trace file limit L; state lines up to
// L + A, the platform's state allowance, and at most A of them from one load of the driver, so
// that a line flapping between down and up does not crowd out the day's traffic; and the two
// notes up to L + A + kTraceNoteRoom, the most a day's file ever holds.
constexpr uint64_t kTraceNoteRoom = 64 * 1024;

// What the caller of TraceLine is to tell the operator.
enum class TraceReport {
    kNothing,
    kNotOpened,  // the day's file cannot be opened: the first time this local day
};

// Appends one line. A line whose file cannot be opened, or that cannot be built for want of
// memory, is lost, and the caller is not told of the line; but the first line of a local day
// whose file cannot be opened answers kNotOpened, and the caller tells the operator (which must
// not trace). A file that is merely full is not "not opened": a traffic line that would take the
// file past its limit is replaced by a note that traffic is no longer traced that day, and a
// state line past its allowance by a note that state changes are not; each note once a file as
// long as the library stays loaded.
TraceReport TraceLine(const HostInterface& record, Platform& os, TraceState& state, int32_t kind,
                      std::string_view text) noexcept;

// The event for the operator after kNotOpened: PBX_EVENT_TRACE_NOT_OPENED and the path of the
// day's file as the writer tried it, in the host's Windows-1250 (a letter of the directory that
// the code page lacks becomes '?'). Throws std::bad_alloc.
std::string TraceNotOpenedEvent(const Platform& os, const TraceState& state);

}  // namespace pbx
