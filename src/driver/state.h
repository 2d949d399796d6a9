// SPDX-License-Identifier: MIT
// Driver-wide state: lives as long as the library is loaded and is shared by every call of Run.
// Each part owns its share; this aggregate only holds them together.
#pragma once

#include "core/activity.h"
#include "core/trace.h"
#include "inbound/watch.h"
#include "link/numbering.h"
#include "link/receive.h"

namespace pbx {

struct DriverState {
    FrameReader reader;      // the text and place of the frame reader
    Numbering numbering;     // the driver's own message numbers and the unanswered ones
    InboundWatch inbound;    // the exchange's last Sequence and the posted charges
    ActivityClock activity;  // the last sign of life on the link
    // The trace file's day, name and suspensions (trace writer): a new call of Run the same day
    // neither takes traffic into a file that was full nor writes its note again.
    TraceState trace;
};

// Throws away what a link reset leaves unfinished: the partial text of frames and the frame
// reader's position, and the exchange's numbering. Complete messages already cut out stay
// queued and are handled in the following passes; the driver's own numbering goes on.
inline void ClearLinkState(DriverState& state) {
    state.reader.ClearPartial();
    state.inbound.ForgetSequence();
}

}  // namespace pbx
