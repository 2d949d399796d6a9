// SPDX-License-Identifier: MIT
// The trace writer when memory runs out at the day's limit: the note and the suspension after it
// need no allocation, so a full file takes its note once. A binary of its own, because it
// replaces the global allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "core/trace.h"
#include "support/fake_platform.h"

namespace {
long gAllowed = -1;  // allocations that still succeed; -1: all of them
long gAllocations = 0;
}  // namespace

void* operator new(size_t size) {
    ++gAllocations;
    if (gAllowed == 0) throw std::bad_alloc();
    if (gAllowed > 0) --gAllowed;
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Memory runs out just after the traffic line that overflows has been built: the note is written
// and traffic stays suspended, so later traffic lines neither go in nor bring the note again.
TEST(TraceAllocation, TheSuspensionAtTheLimitNeedsNoMemory) {
    pbxtest::FakePlatform os;
    os.localTime = {2024, 1, 31, 9, 5, 7};
    HostInterface record{};
    record.TraceTag = "ab";
    record.TraceNumber = 3;
    pbx::TraceState state;
    const std::string frame(20, 'x');  // a traffic line of 98 bytes
    os.traceFileLimit = 150;

    pbx::TraceLine(record, os, state, pbx::kTraceReceived, frame);  // builds the name, fits

    // What a traffic line needs for itself, measured on a second file of the same day.
    pbx::TraceState other;
    HostInterface otherRecord = record;
    otherRecord.TraceNumber = 4;
    pbx::TraceLine(otherRecord, os, other, pbx::kTraceReceived, "y");
    const long lineStart = gAllocations;
    pbx::TraceLine(otherRecord, os, other, pbx::kTraceReceived, frame);
    const long trafficLine = gAllocations - lineStart;
    ASSERT_GT(trafficLine, 0);

    gAllowed = trafficLine;  // the overflowing line is built, then nothing more
    pbx::TraceLine(record, os, state, pbx::kTraceReceived, frame);
    gAllowed = -1;
    for (int i = 0; i < 3; ++i) pbx::TraceLine(record, os, state, pbx::kTraceReceived, frame);

    const std::string content = os.ReadFile(os.directory + "/20240131-ab-3.trace");
    EXPECT_EQ(Count(content,
                    "Pra\xE6"
                    "enje prometa je obustavljeno"),
              1u)
        << content;
    EXPECT_EQ(Count(content, "RX: "), 1u);
}

}  // namespace
