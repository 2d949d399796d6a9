// SPDX-License-Identifier: MIT
// The report's timeline axis: hourly buckets over the hours that have traffic, the days without
// any event between them left out as gaps, however far apart the files' dates lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/render.h"
#include "trace/report.h"
#include "trace/traffic_line.h"
#include "pbxlink/texts.h"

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

// The bucket follows the period's span: a commissioning run of minutes by the minute, a shift by
// ten minutes, a day and more by the hour.
TEST(TimelineAxis, TakesItsBucketFromTheSpanOfThePeriod) {
    const struct {
        int64_t span;
        int64_t bucket;
    } cases[] = {
        {0, 60},          {10 * 60, 60},         {2 * 3600, 60}, {2 * 3600 + 1, 600}, {6 * 3600, 600},
        {12 * 3600, 600}, {12 * 3600 + 1, 3600}, {86400, 3600},  {31 * 86400, 3600},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxtrace::TimelineBucket(c.span), c.bucket) << c.span;
    // Ten minutes by the minute: a bucket each, the first and last whole minutes included.
    const pbxtrace::Conversation ten = At(
        {{2026, 12, 23, 10, 0, 30}, {2026, 12, 23, 10, 4, 0}, {2026, 12, 23, 10, 9, 59}});
    const pbxtrace::TimelineAxis axis = pbxtrace::TimelineAxisOf(ten, {0, 1, 2}, 60);
    EXPECT_EQ(axis.bucket, 60);
    EXPECT_EQ(axis.Buckets(), 10u);
    EXPECT_EQ(axis.Bucket(ten.events[1].utc), 4u);
    EXPECT_EQ(axis.Bucket(ten.events[2].utc), 9u);
}

// A ten-minute commissioning trace with an outage from 10:03 to 10:06: its page counts by the
// minute, the outage band stands in the minutes without traffic, not in one block of the hour.
TEST(TimelineAxis, ATenMinuteTraceShowsItsOutageInItsOwnMinutes) {
    std::string day = "10:00:00 " PBX_TRACE_STARTING "\r\n10:00:00 " PBX_TRACE_LINK_UP "\r\n";
    int sequence = 0;
    for (const char* at : {"10:00:30", "10:01:30", "10:02:30", "10:07:30", "10:08:30", "10:09:30"}) {
        const std::string n = std::to_string(sequence++);
        day += pbxtracetest::Traffic(
            at, "RX", "<Msg Command=\"RoomStatus\" Sequence=\"" + n + "\"><Data Field=\"Room\" Value=\"101\"/></Msg>");
        day += pbxtracetest::Traffic(
            at, "TX",
            "<Msg Command=\"Acknowledgment\" Sequence=\"" + n + "\"><Data Field=\"Success\" Value=\"TRUE\"/></Msg>");
        if (std::string(at) == "10:02:30")
            day += "10:03:00 " PBX_TRACE_LINK_DOWN "\r\n10:06:00 " PBX_TRACE_LINK_UP "\r\n";
    }
    const pbxtrace::Conversation c = pbxtrace::ReadConversation({{"20261223-site-1.trace", day}});
    ASSERT_FALSE(c.events.empty());
    const std::string page = pbxtrace::ReportHtml(c, {});
    EXPECT_NE(page.find("Timeline: messages per minute"), std::string::npos);
    EXPECT_NE(page.find("1/min</text>"), std::string::npos);
    // The band starts three minutes into the ten drawn and ends six minutes in, on the plot's
    // frame (the chart's first rectangle).
    const auto number = [&](const std::string& after, size_t from) {
        const size_t at = page.find(after, from);
        return at == std::string::npos ? -1.0 : std::stod(page.substr(at + after.size()));
    };
    const size_t outage = page.find("<rect class=\"outage\"");
    ASSERT_NE(outage, std::string::npos) << page;
    const size_t frame = page.find("<rect", page.find("<svg id=\"timeline-chart\""));
    const double left = number("x=\"", frame), plotW = number("width=\"", frame);
    ASSERT_GT(plotW, 0);
    const double x = number("x=\"", outage), width = number("width=\"", outage);
    EXPECT_NEAR(x, left + plotW * 3 / 10, 0.2);
    EXPECT_NEAR(x + width, left + plotW * 6 / 10, 0.2);
}

// The names a guest checked in with, by their initials; the rest of the message as it was.
TEST(RedactGuestNames, LeavesTheInitialsOfEachName) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string text;
        std::vector<std::pair<std::string, std::string>> redactedFields;
        std::string redactedText;
    } cases[] = {
        {"a check-in",
         {{"Room", "101"},
          {"FirstName", "\x8Aime"},
          {"LastName",
           "\xD0ur\xF0"
           "evi\xE6"}},
         "<Msg Command=\"CheckIn\"><Data Field=\"Room\" Value=\"101\"/><Data Field=\"FirstName\" "
         "Value=\"\x8Aime\"/><Data Field=\"LastName\" Value=\"\xD0ur\xF0"
         "evi\xE6\"/></Msg>",
         {{"Room", "101"}, {"FirstName", "\x8A."}, {"LastName", "\xD0."}},
         "<Msg Command=\"CheckIn\"><Data Field=\"Room\" Value=\"101\"/><Data Field=\"FirstName\" "
         "Value=\"\x8A.\"/><Data Field=\"LastName\" Value=\"\xD0.\"/></Msg>"},
        {"single quotes and another letter case",
         {{"lastname", "Horvat"}},
         "<Msg><Data Field='lastname' Value = 'Horvat'/></Msg>",
         {{"lastname", "H."}},
         "<Msg><Data Field='lastname' Value = 'H.'/></Msg>"},
        {"a text the file cut off in the name",
         {},
         "<Msg Command=\"CheckIn\"><Data Field=\"FirstName\" Value=\"Iva",
         {},
         "<Msg Command=\"CheckIn\"><Data Field=\"FirstName\" Value=\"I."},
        {"no name, and an empty one",
         {{"Room", "Horvat"}, {"FirstName", ""}},
         "<Msg><Data Field=\"Room\" Value=\"Horvat\"/><Data Field=\"FirstName\" Value=\"\"/></Msg>",
         {{"Room", "Horvat"}, {"FirstName", ""}},
         "<Msg><Data Field=\"Room\" Value=\"Horvat\"/><Data Field=\"FirstName\" Value=\"\"/></Msg>"},
    };
    for (const auto& c : cases) {
        pbxtrace::Message m;
        m.fields = c.fields;
        m.text = c.text;
        pbxtrace::RedactGuestNames(m);
        EXPECT_EQ(m.fields, c.redactedFields) << c.name;
        EXPECT_EQ(m.text, c.redactedText) << c.name;
    }
}

}  // namespace
