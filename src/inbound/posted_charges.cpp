// Memory of recently posted call charges.
#include "inbound/posted_charges.h"

#include <functional>

namespace pbx {

bool PostedCharges::Contains(std::string_view message) const {
    // The hash only skips most comparisons; equal texts are what counts.
    const size_t hash = std::hash<std::string_view>{}(message);
    for (size_t i = 0; i < count_; ++i)
        if (hashes_[i] == hash && texts_[i] == message) return true;
    return false;
}

void PostedCharges::Remember(std::string_view message) {
    std::string copy(message);  // the only allocation, made before anything changes
    hashes_[next_] = std::hash<std::string_view>{}(message);
    texts_[next_] = std::move(copy);
    next_ = (next_ + 1) % kCapacity;
    if (count_ < kCapacity) ++count_;
}

}  // namespace pbx
