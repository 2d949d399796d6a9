// SPDX-License-Identifier: MIT
// The activity clock: when the link last showed a sign of life, for the supervision loop's
// inactivity rule. Written by whoever sees the activity, through Touch alone.
#pragma once

#include <cstdint>

namespace pbx {

class ActivityClock {
public:
    // Activity at this monotonic millisecond reading.
    void Touch(int64_t nowMs) { lastMs_ = nowMs; }
    int64_t LastMs() const { return lastMs_; }
    // Whole seconds since the last activity.
    int64_t IdleSeconds(int64_t nowMs) const { return (nowMs - lastMs_) / 1000; }

private:
    int64_t lastMs_ = 0;  // monotonic milliseconds; 0 until the first Run starts it
};

}  // namespace pbx
