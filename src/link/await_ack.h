// SPDX-License-Identifier: MIT
// Acknowledgement wait: after the driver has written a message of its own, waits for the
// exchange's "Acknowledgment" while it keeps serving the exchange's other messages.
#pragma once

#include <cstdint>

#include <string>

#include "core/host.h"
#include "core/results.h"
#include "link/numbering.h"
#include "link/receive.h"

namespace pbx {

// What the wait does with a message the exchange sends on its own while the driver waits: the
// layer above decides (answers it, posts it), the wait only keeps the line served.
class MessageHandler {
public:
    virtual void Handle(const std::string& message) = 0;

protected:
    ~MessageHandler() = default;
};

// The wait ends once more than this many whole seconds have passed without the answer.
constexpr int64_t kAcknowledgementWaitSeconds = 10;

// 0 accepted; 2 refused (also an answer without a "Success" element: the exchange did not
// confirm); 1 no answer in time (the limit is checked on every turn, also while other messages
// keep arriving), an answer for a Sequence that is neither awaited nor still unanswered, a text
// without "Msg", or a stop request (logged); -1 at once on the host's fatal line error. Before
// it gives up it looks through the messages already queued for the awaited answer: one received
// within the limit counts, however long the messages ahead of it took to handle. Late answers
// to earlier messages still unanswered are logged and skipped; every other message of the
// exchange goes to others.
Result AwaitAcknowledgement(Host& host, FrameReader& reader, const Numbering& numbering, int32_t sequence,
                            MessageHandler& others);

// An "Acknowledgment" for a message of the driver that went unanswered in its own wait: logs it
// as late and ignored and answers true; false for any other number.
bool NoteLateAnswer(Host& host, const Numbering& numbering, int32_t sequence);

}  // namespace pbx
