// SPDX-License-Identifier: MIT
// What the inbound side remembers between the exchange's messages: the Sequence of the last
// one, for the gap warning, and the call charges already handed to the host.
#pragma once

#include <cstdint>

#include "inbound/posted_charges.h"

namespace pbx {

constexpr int32_t kNoSequence = -1;

class InboundWatch {
public:
    // The Sequence of the last non-acknowledgement message from the exchange, or kNoSequence.
    int32_t LastSequence() const { return lastSequence_; }
    void Saw(int32_t sequence) { lastSequence_ = sequence; }
    // A link reset: the exchange's numbering may start anew. The posted charges stay.
    void ForgetSequence() { lastSequence_ = kNoSequence; }

    PostedCharges& Posted() { return posted_; }

private:
    // kNoSequence before the first message and after a reset; any 32-bit value the exchange sent.
    int32_t lastSequence_ = kNoSequence;
    // Not link state: a charge sent again after a reset is still recognised.
    PostedCharges posted_;
};

}  // namespace pbx
