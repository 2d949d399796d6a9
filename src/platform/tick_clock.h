// SPDX-License-Identifier: MIT
// Extension of a 32-bit millisecond tick count, which wraps every 2^32 ms (49.7 days), to a
// 64-bit count that does not wrap in the driver's lifetime.
#pragma once

#include <cstdint>
#include <utility>

namespace pbx {

// The driver reads its clock on every pass of its loop, far more often than once per wrap, so a
// reading below the previous one means exactly one wrap in between. The source is any callable
// that returns the current 32-bit tick count; the first reading is taken as it stands.
template <typename TickSource>
class TickClock {
public:
    explicit TickClock(TickSource source) : source_(std::move(source)) {}

    int64_t NowMs() {
        const uint32_t tick = static_cast<uint32_t>(source_());
        if (tick < last_) ++wraps_;
        last_ = tick;
        return static_cast<int64_t>((wraps_ << 32) | tick);
    }

private:
    TickSource source_;
    uint32_t last_ = 0;
    uint64_t wraps_ = 0;
};

}  // namespace pbx
