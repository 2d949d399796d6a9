// SPDX-License-Identifier: MIT
// Request dispatcher: serves at most one request of the host's queue of check-ins and
// check-outs per pass of the supervision loop.
#pragma once

#include "core/host.h"
#include "core/results.h"
#include "requests/guest_messages.h"

namespace pbx {

// -1 on a stop request after the fetch or the service (the loop tells it from a fatal line
// error by the host's stop answer) and on a fatal line error; 0 nothing pending, an unknown
// request completed, or the exchange accepted; otherwise the send's result (1, 2, 3).
Result ProcessRequest(Host& host, const Outgoing& link);

}  // namespace pbx
