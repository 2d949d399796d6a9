// SPDX-License-Identifier: MIT
// Wrappers of the C heap for the hotel day: every block made while tracking is remembered until
// it is freed, and an armed allocation-failure switch can make one malloc fail.
#include "support/hotel_heap.h"

#include <cstddef>
#include <cstdlib>

#include "support/hotel_day.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

// Live blocks are few (the string objects of one request at a time), so a small table that is
// searched from its end is enough; it must not allocate itself.
constexpr size_t kSlots = 4096;
void* gLive[kSlots];
size_t gLiveCount = 0;
bool gTracking = false;
bool gOverflow = false;

void Remember(void* block) {
    if (!gTracking || block == nullptr) return;
    if (gLiveCount == kSlots) {
        gOverflow = true;
        return;
    }
    gLive[gLiveCount++] = block;
}

void Forget(void* block) {
    if (block == nullptr) return;
    for (size_t i = gLiveCount; i-- > 0;) {
        if (gLive[i] == block) {
            gLive[i] = gLive[--gLiveCount];
            return;
        }
    }
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
    if (pbxtest::hotel::gAllocation.Next()) return nullptr;
    void* block = __real_malloc(size);
    Remember(block);
    return block;
}

void* __wrap_calloc(size_t count, size_t size) {
    if (pbxtest::hotel::gAllocation.Next()) return nullptr;
    void* block = __real_calloc(count, size);
    Remember(block);
    return block;
}

void* __wrap_realloc(void* block, size_t size) {
    if (pbxtest::hotel::gAllocation.Next()) return nullptr;
    void* moved = __real_realloc(block, size);
    if (moved != nullptr || size == 0) {
        Forget(block);
        Remember(moved);
    }
    return moved;
}

void __wrap_free(void* block) {
    Forget(block);
    __real_free(block);
}

}  // extern "C"

namespace pbxtest::hotel::heap {

void Start() {
    gLiveCount = 0;
    gOverflow = false;
    gTracking = true;
}

long Stop() {
    gTracking = false;
    const long live = static_cast<long>(gLiveCount);
    gLiveCount = 0;
    return live;
}

bool Overflowed() { return gOverflow; }

}  // namespace pbxtest::hotel::heap
