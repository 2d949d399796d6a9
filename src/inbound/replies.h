// SPDX-License-Identifier: MIT
// The driver's "Acknowledgment" replies to the exchange's messages. A reply carries the
// Sequence of the message it answers and takes no number of its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/results.h"
#include "core/activity.h"

namespace pbx {

// Accepted: "TRUE", "0", "OK". Counts as activity on the link.
Result SendPositiveAck(Host& host, ActivityClock& activity, int32_t sequence);

// Refused: "FALSE", the error number, the error text.
Result SendNegativeAck(Host& host, int32_t sequence, int32_t errorNumber, const std::string& errorText);

}  // namespace pbx
