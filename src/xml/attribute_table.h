// SPDX-License-Identifier: MIT
// The attribute pairs the parse finds: for every start tag of the common form (name="value" pairs
// after the element's name) its pairs, found in the walk that finds the tag's end, so that an
// attribute read is a lookup. The storage lies inside the document for a message and is kept from
// one load to the next beyond that.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace pbx {

// One name="value" pair where it lies in the text: the value starts two bytes after the name (past
// the "=" and the opening quote).
struct PackedPair {
    static constexpr uint32_t kMaxNameLength = 0xFF;
    static constexpr uint32_t kMaxValueLength = 0x7FFFFF;
    static constexpr uint32_t kValueShift = 8;
    static constexpr uint32_t kReference = 0x80000000u;

    int32_t NameStart;
    uint32_t Lengths;  // bits 0-7 name length, 8-30 value length, 31 the value holds an "&"

    uint32_t NameLength() const { return Lengths & kMaxNameLength; }
    int32_t ValueStart() const { return NameStart + static_cast<int32_t>(NameLength()) + 2; }
    uint32_t ValueLength() const { return (Lengths >> kValueShift) & kMaxValueLength; }
    bool HasReference() const { return (Lengths & kReference) != 0; }
};

// An array of trivially copyable entries with its first ones inside its owner: grown by doubling,
// never shrunk, its entries left uninitialised until written.
template <class T, int32_t kInline>
class InlineBuffer {
public:
    InlineBuffer() = default;
    InlineBuffer(const InlineBuffer&) = delete;
    InlineBuffer& operator=(const InlineBuffer&) = delete;

    T* Data() { return data_; }
    const T* Data() const { return data_; }
    int32_t Capacity() const { return capacity_; }

    // Room for at least `wanted` entries, the first `kept` carried over.
    void Reserve(int64_t wanted, int32_t kept) {
        if (wanted <= capacity_) return;
        int64_t capacity = int64_t{capacity_} * 2;
        if (capacity < wanted) capacity = wanted;
        if (capacity > INT32_MAX) capacity = INT32_MAX;
        std::unique_ptr<T[]> larger(new T[static_cast<size_t>(capacity)]);
        if (kept > 0) std::memcpy(larger.get(), data_, sizeof(T) * static_cast<size_t>(kept));
        heap_ = std::move(larger);
        data_ = heap_.get();
        capacity_ = static_cast<int32_t>(capacity);
    }

    // Takes the other's entries; the other is left with its inline room only.
    void TakeFrom(InlineBuffer& other, int32_t used) {
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            data_ = heap_.get();
            capacity_ = other.capacity_;
        } else {
            heap_.reset();
            data_ = inline_;
            capacity_ = kInline;
            if (used > 0) std::memcpy(inline_, other.inline_, sizeof(T) * static_cast<size_t>(used));
        }
        other.data_ = other.inline_;
        other.capacity_ = kInline;
    }

private:
    T inline_[kInline];
    std::unique_ptr<T[]> heap_;
    T* data_ = inline_;
    int32_t capacity_ = kInline;
};

// Bit of an element's first-pair entry: its tag takes another form somewhere, and an attribute read
// reads the tag itself.
constexpr uint32_t kPairsNotFound = 0x80000000u;

}  // namespace pbx
