// Inbound message dispatcher: reads the command and Sequence of each message the exchange
// sends on its own, watches the Sequence numbers and answers or posts the message.
#pragma once

#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/results.h"
#include "driver/state.h"

namespace pbx {

// 0 for an "Acknowledgment" and a posted call charge; otherwise the result of the reply sent
// (0 written, -1 fatal line error, 3 write failed). Never 1 or 2.
Result HandleInboundMessage(Host& host, DriverState& state, const std::string& message);

}  // namespace pbx
