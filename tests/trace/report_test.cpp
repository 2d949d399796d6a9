// SPDX-License-Identifier: MIT
// The report's timeline axis: hourly buckets over the hours that have traffic, the days without
// any event between them left out as gaps, however far apart the files' dates lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/render.h"
#include "trace/report.h"

namespace {

using pbxtrace::Civil;

// Events at these local times, the zone taken for UTC.
pbxtrace::Conversation At(const std::vector<Civil>& times) {
    pbxtrace::Conversation c;
    for (const Civil& t : times) {
        pbxtrace::Event e;
        e.local = t;
        e.utc = pbxtrace::CivilSeconds(t);
        c.events.push_back(e);
    }
    return c;
}

TEST(TimelineAxis, HasABucketPerHourOfTrafficAndOneGapPerStretchOfDaysWithoutEvents) {
    struct Gap {
        Civil first, last;
        int64_t days;
    };
    const struct {
        const char* name;
        std::vector<Civil> events;
        size_t hours;
        std::vector<size_t> buckets;  // of each event
        std::vector<Gap> gaps;
    } cases[] = {
        {"one day",
         {{2026, 12, 23, 10, 15, 0}, {2026, 12, 23, 10, 59, 59}, {2026, 12, 23, 12, 0, 0}},
         3,
         {0, 0, 2},
         {}},
        {"a quiet night between two days is drawn as it was",
         {{2026, 12, 23, 22, 0, 0}, {2026, 12, 24, 6, 30, 0}},
         9,
         {0, 8},
         {}},
        {"one day without events",
         {{2026, 12, 23, 10, 0, 0}, {2026, 12, 25, 9, 30, 0}},
         2,
         {0, 1},
         {{{2026, 12, 24}, {2026, 12, 24}, 1}}},
        {"a file dated 9999 beside a real day",
         {{2026, 10, 1, 10, 0, 0}, {2026, 10, 1, 10, 30, 0}, {9999, 12, 31, 10, 0, 0}},
         2,
         {0, 0, 1},
         {{{2026, 10, 2}, {9999, 12, 30}, 2912168}}},
        {"a file dated in year 1, before 1970",
         {{1, 1, 1, 23, 30, 0}, {2026, 12, 23, 10, 0, 0}},
         2,
         {0, 1},
         {{{1, 1, 2}, {2026, 12, 22}, 739971}}},
        {"two stretches",
         {{2026, 12, 1, 10, 0, 0}, {2026, 12, 3, 10, 0, 0}, {2026, 12, 3, 11, 59, 0}, {2026, 12, 10, 0, 0, 0}},
         4,
         {0, 1, 2, 3},
         {{{2026, 12, 2}, {2026, 12, 2}, 1}, {{2026, 12, 4}, {2026, 12, 9}, 6}}},
        {"no events", {}, 1, {}, {}},
    };
    for (const auto& c : cases) {
        const pbxtrace::Conversation conversation = At(c.events);
        std::vector<size_t> all;
        for (size_t i = 0; i < c.events.size(); ++i) all.push_back(i);
        const pbxtrace::TimelineAxis axis = pbxtrace::TimelineAxisOf(conversation, all);
        EXPECT_EQ(axis.Buckets(), c.hours) << c.name;
        ASSERT_EQ(axis.segments.size(), c.gaps.size() + 1) << c.name;
        for (size_t i = 0; i < c.events.size(); ++i)
            EXPECT_EQ(axis.Bucket(conversation.events[i].utc), c.buckets[i]) << c.name << " event " << i;
        ASSERT_EQ(axis.gaps.size(), c.gaps.size()) << c.name;
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_EQ(axis.gaps[i].firstDay, c.gaps[i].first) << c.name << " gap " << i;
            EXPECT_EQ(axis.gaps[i].lastDay, c.gaps[i].last) << c.name << " gap " << i;
            EXPECT_EQ(axis.gaps[i].days, c.gaps[i].days) << c.name << " gap " << i;
            // A gap lies between the hours of the traffic around it.
            EXPECT_LT(axis.segments[i].to, axis.segments[i + 1].from) << c.name << " gap " << i;
        }
    }
}

}  // namespace
