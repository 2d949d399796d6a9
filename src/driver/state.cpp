// Clearing of the driver-wide link state.
#include "driver/state.h"

namespace pbx {

void ClearLinkState(DriverState& state) {
    state.ReceiveBuffer.clear();
    state.PendingScanned = 0;
    state.InFrame = false;
    state.FrameBytesToSkip = 0;
    state.LastReceivedSequence = -1;
}

}  // namespace pbx
