// Driver-wide state: lives as long as the library is loaded and is shared by every call of Run.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/trace.h"
#include "inbound/posted_charges.h"
#include "link/unanswered.h"

namespace pbx {

// A complete message cut out of the received text, with the monotonic milliseconds at which it
// was cut out: an answer already received counts as in time, however long its turn takes.
struct ReceivedMessage {
    std::string text;
    int64_t receivedMs = 0;
};

struct DriverState {
    // Text of received frames not yet cut into messages (frame reader).
    std::string ReceiveBuffer;
    // Complete messages cut out and not yet handed out, oldest first (frame reader).
    std::deque<ReceivedMessage> MessageQueue;
    // Offset in ReceiveBuffer before which a pending message (starting at 0) holds no end marker,
    // so that a message arriving in many frames is searched once, not once per frame.
    size_t PendingScanned = 0;
    // Where the frame reader stands on the line, kept between calls: a serial line often runs
    // dry in the middle of a frame (frame reader).
    bool InFrame = false;
    int FrameBytesToSkip = 0;  // of the two bytes after STX
    // Sequence of the next new outgoing message, 0-32767 (composer). It only goes on, wrapping
    // after 32767, so that no number is used again before 32768 messages later: a second copy of
    // an answer, or a late one, can never be taken for the answer to a later message.
    int32_t SequenceCounter = 0;
    // Numbers of messages that went out without their answer; a late answer with one of them is
    // logged and skipped, not taken for the end of the current wait (acknowledgement wait).
    UnansweredNumbers Unanswered;
    // Sequence of the last non-acknowledgement message from the exchange; -1 = none (inbound).
    int32_t LastReceivedSequence = -1;
    // Monotonic milliseconds of the last activity on the link (supervision loop).
    int64_t ActivityClock = 0;
    // The last call charges posted, byte for byte (call charge posting). Not link state: a
    // charge sent again after a reset is still recognised.
    PostedCharges Posted;
    // The trace file's day, name and suspensions (trace writer): a new call of Run the same day
    // neither takes traffic into a file that was full nor writes its note again.
    TraceState Trace;
};

// Throws away what a link reset leaves unfinished: the partial text of frames and the frame
// reader's position, and the exchange's numbering. Complete messages already cut out stay
// queued and are handled in the following passes; the driver's own numbering goes on.
void ClearLinkState(DriverState& state);

}  // namespace pbx
