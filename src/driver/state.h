// Driver-wide state: lives as long as the library is loaded and is shared by every call of Run.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace pbx {

struct DriverState {
    // Text of received frames not yet cut into messages (frame reader).
    std::string ReceiveBuffer;
    // Complete messages cut out and not yet handed out, oldest first (frame reader).
    std::deque<std::string> MessageQueue;
    // Offset in ReceiveBuffer before which a pending message (starting at 0) holds no end marker,
    // so that a message arriving in many frames is searched once, not once per frame.
    size_t PendingScanned = 0;
    // Sequence of the next new outgoing message, 0-32767 (composer).
    int32_t SequenceCounter = 0;
    // Sequence of the last non-acknowledgement message from the exchange; -1 = none (inbound).
    int32_t LastReceivedSequence = -1;
    // Monotonic milliseconds of the last activity on the link (supervision loop).
    int64_t ActivityClock = 0;
};

// Throws away all receive state and the sequence numbering, as after every link reset.
void ClearLinkState(DriverState& state);

}  // namespace pbx
