// SPDX-License-Identifier: MIT
// The texts of the last call charges handed to the host, so that a charge the exchange sends
// again (its acknowledgement was lost) is acknowledged once more without being posted twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pbx {

class PostedCharges {
public:
    static constexpr size_t kCapacity = 256;

    // The key a text is filed under; equal texts have equal keys.
    static uint64_t KeyOf(std::string_view message);

    // True when a charge with exactly these bytes is among the last ones posted.
    bool Contains(std::string_view message, uint64_t key) const;
    // Adds the text, forgetting the oldest one beyond the capacity. Either the text is remembered
    // or, when memory runs out, nothing changes.
    void Remember(std::string_view message, uint64_t key);

private:
    std::array<std::string, kCapacity> texts_;
    std::array<uint64_t, kCapacity> keys_{};
    size_t next_ = 0;
};

}  // namespace pbx
