// SPDX-License-Identifier: MIT
// Memory of recently posted call charges.
#include "inbound/posted_charges.h"

#include <functional>

namespace pbx {

uint64_t PostedCharges::KeyOf(std::string_view message) {
    // The length in the low bits, so that texts of other lengths never reach a comparison.
    return (uint64_t{std::hash<std::string_view>{}(message)} << 16) ^ (message.size() & 0xFFFF);
}

bool PostedCharges::Contains(std::string_view message, uint64_t key) const {
    // Counted over the whole window without an early exit, so the scan is a few vector
    // compares; the texts are compared only when a key matches, and equal texts are what counts.
    // A slot not used yet holds an empty text, which no message equals.
    size_t matches = 0;
    for (size_t i = 0; i < kCapacity; ++i) matches += keys_[i] == key;
    if (matches == 0) return false;
    for (size_t i = 0; i < kCapacity; ++i)
        if (keys_[i] == key && texts_[i] == message) return true;
    return false;
}

void PostedCharges::Remember(std::string_view message, uint64_t key) {
    std::string copy(message);  // the only allocation, made before anything changes
    keys_[next_] = key;
    texts_[next_] = std::move(copy);
    next_ = (next_ + 1) % kCapacity;
}

}  // namespace pbx
