// SPDX-License-Identifier: MIT
// The numbering of the driver's own messages: the Sequence of the next one and the numbers
// that went out without their answer.
#pragma once

#include <cstdint>

#include "link/unanswered.h"

namespace pbx {

constexpr int32_t kLastSequence = 32767;

class Numbering {
public:
    // Starting with the given number (0 when the library is loaded).
    explicit Numbering(int32_t next = 0) : next_(next) {}

    // The Sequence for a new outgoing message: 0, 1, ..., 32767, 0, ...; never set back, neither
    // by an outage nor by a recovery or a timeout, so that no number is used again before 32768
    // messages later: a second copy of an answer, or a late one, can never be taken for the
    // answer to a later message.
    int32_t Take() {
        const int32_t sequence = next_;
        next_ = sequence >= kLastSequence ? 0 : sequence + 1;
        // A whole cycle later, an answer to the last message with this number is no longer awaited.
        unanswered_.Remove(sequence);
        return sequence;
    }
    int32_t Next() const { return next_; }

    // The message with this number went out (or may have, in part) and its answer has not come:
    // an answer with it may still come late.
    void AwaitAnswer(int32_t sequence) { unanswered_.Add(sequence); }
    // Its answer came, or nothing went out: no answer with it is expected any more.
    void Answered(int32_t sequence) { unanswered_.Remove(sequence); }
    // True for a number whose message went out and was not answered in its wait.
    bool Unanswered(int32_t sequence) const { return unanswered_.Contains(sequence); }

private:
    // 0-kLastSequence: the number Take gives next.
    int32_t next_;
    // Numbers Take gave out whose messages went out and were not answered in their wait; each
    // stands for the latest message with it, as Take removes a number when it gives it out again.
    UnansweredNumbers unanswered_;
};

}  // namespace pbx
