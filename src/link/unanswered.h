// SPDX-License-Identifier: MIT
// The numbers of the driver's own messages that went out and were not answered in their wait:
// the exchange may still answer them late, and such an answer belongs to no later message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pbx {

class UnansweredNumbers {
public:
    // A whole outage's worth of unanswered check-ins; beyond it the oldest is forgotten, and a
    // late answer to it then ends a wait like any answer that does not fit.
    static constexpr size_t kCapacity = 64;

    bool Contains(int32_t sequence) const {
        for (size_t i = 0; i < count_; ++i)
            if (numbers_[i] == sequence) return true;
        return false;
    }
    void Add(int32_t sequence) {
        if (Contains(sequence)) return;
        if (count_ == kCapacity) Remove(numbers_[0]);
        numbers_[count_++] = sequence;
    }
    // Keeps the others in the order they were added, oldest first.
    void Remove(int32_t sequence) {
        size_t kept = 0;
        for (size_t i = 0; i < count_; ++i)
            if (numbers_[i] != sequence) numbers_[kept++] = numbers_[i];
        count_ = kept;
    }
    size_t Size() const { return count_; }

private:
    std::array<int32_t, kCapacity> numbers_{};
    size_t count_ = 0;
};

}  // namespace pbx
