// The texts of the last call charges handed to the host, so that a charge the exchange sends
// again (its acknowledgement was lost) is acknowledged once more without being posted twice.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pbx {

class PostedCharges {
public:
    static constexpr size_t kCapacity = 256;

    // True when a charge with exactly these bytes is among the last ones posted.
    bool Contains(std::string_view message) const;
    // Adds the text, forgetting the oldest one beyond the capacity. Either the text is remembered
    // or, when memory runs out, nothing changes.
    void Remember(std::string_view message);

private:
    std::array<std::string, kCapacity> texts_;
    std::array<size_t, kCapacity> hashes_{};
    size_t count_ = 0;
    size_t next_ = 0;
};

}  // namespace pbx
