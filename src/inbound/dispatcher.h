// SPDX-License-Identifier: MIT
// Inbound message dispatcher: reads the command and Sequence of each message the exchange
// sends on its own, watches the Sequence numbers and answers or posts the message.
#pragma once

#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/results.h"
#include "core/activity.h"
#include "inbound/watch.h"
#include "link/numbering.h"

namespace pbx {

// 0 for an "Acknowledgment" and a posted call charge; otherwise the result of the reply sent
// (0 written, -1 fatal line error, 3 write failed). Never 1 or 2.
// The numbering tells a late answer to one of the driver's messages from any other.
Result HandleInboundMessage(Host& host, InboundWatch& watch, ActivityClock& activity, const Numbering& numbering,
                            const std::string& message);

}  // namespace pbx
