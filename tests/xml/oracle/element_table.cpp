// SPDX-License-Identifier: MIT
// The element table: segments of 65536 records, grown by at most one segment per step, so that a
// growth copies at most one partial segment and elements keep their indexes. The first records and
// segment pointers lie inside the document until the table outgrows them.
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>

#include "xml/oracle/document.h"

namespace pbxoracle {
namespace {

// Records are left uninitialised: the parse writes every field of a record when it creates it.
std::unique_ptr<ElementRecord[]> NewSegment(int32_t records) {
    return std::unique_ptr<ElementRecord[]>(new ElementRecord[records]);
}

}  // namespace

bool XmlDocument::GrowTable(int32_t size) {
    int64_t wanted = size;
    if (wanted <= 0) wanted = int64_t{usedCount_} + usedCount_ / 2;
    if (tableSize_ >= wanted) return true;

    const int32_t last = tableSize_ > 0 ? (tableSize_ - 1) >> kSegmentShift : 0;
    int64_t target = (wanted - 1) >> kSegmentShift;
    if (target > last + 1) {
        target = last + 1;
        wanted = int64_t{last + 2} * kSegmentRecords;
    }
    if (wanted > INT32_MAX) throw std::bad_alloc();  // indexes are 32-bit
    const int32_t n = static_cast<int32_t>(target);

    if (segmentCapacity_ <= n) {
        const int32_t capacity = 2 * n + 4;
        auto pointers = std::make_unique<ElementRecord*[]>(capacity);  // null-filled
        if (segments_ != nullptr) std::memcpy(pointers.get(), segments_, sizeof(ElementRecord*) * segmentCapacity_);
        if (segments_ != inlineSegments_) delete[] segments_;
        segments_ = pointers.release();
        segmentCapacity_ = capacity;
    }

    const int32_t heldInLast = tableSize_ - last * kSegmentRecords;  // records of the last segment
    if (n > last && heldInLast < kSegmentRecords) {
        auto full = NewSegment(kSegmentRecords);
        if (tableSize_ > 0) {
            std::memcpy(full.get(), segments_[last], sizeof(ElementRecord) * heldInLast);
            if (!IsInline(segments_[last])) delete[] segments_[last];
        }
        segments_[last] = full.release();
    }

    auto segment = NewSegment(static_cast<int32_t>(wanted - int64_t{n} * kSegmentRecords));
    if (n == last && tableSize_ > 0) {
        std::memcpy(segment.get(), segments_[last], sizeof(ElementRecord) * heldInLast);
        if (!IsInline(segments_[last])) delete[] segments_[last];
    }
    segments_[n] = segment.release();
    tableSize_ = static_cast<int32_t>(wanted);
    return true;
}

void XmlDocument::ReleaseTable() {
    for (int32_t i = 0; i < segmentCapacity_; ++i)
        if (!IsInline(segments_[i])) delete[] segments_[i];
    if (segments_ != inlineSegments_) delete[] segments_;
    segments_ = nullptr;
    segmentCapacity_ = 0;
    tableSize_ = 0;
}

// The table of a new document: the records and pointers inside it, nothing allocated.
void XmlDocument::UseInlineTable() {
    for (ElementRecord*& pointer : inlineSegments_) pointer = nullptr;
    inlineSegments_[0] = inlineRecords_;
    segments_ = inlineSegments_;
    segmentCapacity_ = kInlineSegments;
    tableSize_ = kInlineRecords;
}

}  // namespace pbxoracle
