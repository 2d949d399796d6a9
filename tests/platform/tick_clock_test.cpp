// SPDX-License-Identifier: MIT
// The 64-bit millisecond clock built from a wrapping 32-bit tick count, driven by a scripted
// tick source.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/tick_clock.h"

namespace {

// The 1 is widened before the shift, since shifting a 32-bit int by 32 is undefined. One wrap adds
// this many milliseconds to an extended reading.
constexpr int64_t kWrap = int64_t{1} << 32;

// Hands out scripted 32-bit readings in order.
struct ScriptedTicks {
    // A pointer, so that every copy of the source drains the same queue and the const call
    // operator can still pop from it. The queue must outlive the clock and must not be empty when
    // a reading is taken.
    std::deque<uint32_t>* readings;
    uint32_t operator()() const {
        const uint32_t tick = readings->front();
        readings->pop_front();
        return tick;
    }
};

// Takes the queue by value, so draining it leaves the caller's case intact. The loop ends only
// because NowMs() consumes readings, and one result per scripted tick shows that it takes exactly
// one per call.
std::vector<int64_t> Extend(std::deque<uint32_t> readings) {
    pbx::TickClock<ScriptedTicks> clock{ScriptedTicks{&readings}};
    std::vector<int64_t> extended;
    while (!readings.empty()) extended.push_back(clock.NowMs());
    return extended;
}

TEST(TickClock, ExtendsReadingsAcrossOneWrap) {
    struct Case {
        const char* what;
        std::deque<uint32_t> ticks;
        std::vector<int64_t> expected;
    } cases[] = {
        {"last millisecond before the wrap, then zero",
         {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u},
         {kWrap - 2, kWrap - 1, kWrap, kWrap + 1}},
        {"a jump over the wrap lands on the small reading",
         {0xFFFFF000u, 0x00000FFFu},
         {kWrap - 0x1000, kWrap + 0xFFF}},
        {"a reading just below the previous one is a whole wrap, not a step back", {1000u, 999u}, {1000, kWrap + 999}},
        {"equal readings are no wrap",
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u, 5u, 5u},
         {kWrap - 1, kWrap - 1, kWrap, kWrap, kWrap + 5, kWrap + 5}},
        {"below 2^31 nothing changes sign",
         {0x7FFFFFFFu, 0x80000000u, 0x80000001u},
         {0x7FFFFFFF, 0x80000000, 0x80000001}},
    };
    for (const auto& c : cases) EXPECT_EQ(Extend(c.ticks), c.expected) << c.what;
}

TEST(TickClock, FirstReadingOfAnyValueIsTakenAsItStands) {
    // 49 days are 4233600000 ms, which still fits in 32 bits before the halving; 50 days would
    // overflow the unsigned product.
    for (uint32_t first : {0u, 1u, 49u * 86400000u / 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        std::deque<uint32_t> readings{first, first};
        pbx::TickClock<ScriptedTicks> clock{ScriptedTicks{&readings}};
        EXPECT_EQ(clock.NowMs(), int64_t{first}) << first;
        EXPECT_EQ(clock.NowMs(), int64_t{first}) << "a second equal reading, after " << first;
    }
}

TEST(TickClock, ManyConsecutiveWrapsKeepCounting) {
    // A tick count that advances 20 days per reading, starting just below a wrap, over ten
    // years of uptime: every extended value is exactly the unwrapped count.
    const int64_t step = int64_t{20} * 86400000;
    const int64_t start = kWrap - 3;
    int64_t unwrapped = start;
    // Captured by reference, so the clock sees each advance. The cast keeps the low 32 bits: the
    // second reading, 6022967293, arrives as 1727999997.
    auto source = [&unwrapped] { return static_cast<uint32_t>(unwrapped); };
    pbx::TickClock<decltype(source)> clock{source};
    int64_t previous = -1;
    // A step of 1728000000 ms is below kWrap, so no two readings lie more than one wrap apart; a
    // full wrap between them would be invisible in 32 bits.
    for (int reading = 0; reading < 183; ++reading) {
        const int64_t now = clock.NowMs();
        ASSERT_EQ(now, unwrapped) << "reading " << reading;
        ASSERT_GT(now, previous) << "reading " << reading;
        previous = now;
        unwrapped += step;
    }
    // The last reading is kWrap - 3 plus 182 steps, 318790967293 ms, which makes 74 whole wraps.
    EXPECT_GT(previous / kWrap, 70) << "the run crossed many wraps";
}

}  // namespace
