// SPDX-License-Identifier: MIT
// pbxlink-trace --report: a period's link health as one self-contained HTML page (inline SVG
// and CSS, no scripts, nothing fetched): the timeline, the round trips, the refusals by code and
// the worst moments, each with the decoded conversation around it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/render.h"

namespace pbxtrace {

std::string ReportHtml(const Conversation& c, const Filter& filter);

// The same page from a conversation read as a stream: each event as it is handed on, then the
// files and notes read. What it keeps grows with the hours and days that have traffic and with
// the marked moments, not with the events.
class ReportBuilder : public EventSink {
public:
    // redact: the guests' names by their initials throughout the page (RedactGuestNames).
    explicit ReportBuilder(const Filter& filter, bool redact = false);
    ~ReportBuilder() override;
    void Take(long index, Event& e, const Event* answered) override;
    std::string Finish(const Conversation& read);
    // The same page written to out as it is drawn, never held whole.
    void Finish(const Conversation& read, std::ostream& out);
    // After Finish: the summary of the same events, as Summarize gives it.
    const Figures& Summary() const { return summary_; }

private:
    struct State;
    Figures summary_;
    std::unique_ptr<State> state_;
};

// The timeline's time axis: buckets of a minute, ten minutes or an hour (as TimelineBucket picks
// them from the period's span) from the first shown event to the last, each stretch of whole
// local days without an event left out as one gap, so that the chart grows with the traffic and
// not with the span of the files' dates (a file dated 9999 beside this year's).
struct TimelineAxis {
    struct Segment {
        int64_t from = 0, to = 0;  // whole buckets in seconds since 1970: [from, to)
        size_t firstBucket = 0;    // the bucket of its start
    };
    struct Gap {
        Civil firstDay, lastDay;  // the local days without an event
        int64_t days = 0;
    };
    int64_t bucket = 3600;          // seconds
    std::vector<Segment> segments;  // in time order, at least one; gaps[i] lies after segments[i]
    std::vector<Gap> gaps;

    size_t Buckets() const;            // of all segments
    size_t Bucket(int64_t utc) const;  // the bucket of an instant on the axis
    size_t SegmentOf(int64_t utc) const;
};
// The bucket for a period of this many seconds from its first event to its last: a minute up to
// two hours (a commissioning run shows when its outage fell), ten minutes up to twelve, then an
// hour.
int64_t TimelineBucket(int64_t spanSeconds);
// Over the given events (indices into c.events, in order).
TimelineAxis TimelineAxisOf(const Conversation& c, const std::vector<size_t>& events, int64_t bucket = 3600);
// The same over events given one by one.
class TimelineAxisBuilder {
public:
    void Add(int64_t utc, const Civil& local);
    TimelineAxis Finish(int64_t bucket = 3600);

private:
    struct Stretch {
        int64_t first = 0, last = 0;  // the first and last instants of events in it
    };
    std::vector<Stretch> stretches_;
    std::vector<TimelineAxis::Gap> gaps_;
    Stretch open_;
    bool started_ = false;
    int64_t lastDay_ = 0;
};

// The guests' names of a message (its FirstName and LastName, in its fields and in its text) by
// their initials: "Ana" becomes "A.". The room and the guest's number stay.
void RedactGuestNames(Message& m);

// When the host's link alarm was on, read from the trace as the driver sets it: on at an outage
// and at a timeout, off at a recovery and once more than 120 whole seconds pass without
// activity while the line is up (activity: a message of the exchange, a positive
// acknowledgement, a check-in or check-out sent, a recovery, the start). Over the given events
// (indices into c.events, in order); times in seconds since 1970.
struct AlarmSpan {
    int64_t from, to;
};
std::vector<AlarmSpan> AlarmSpans(const Conversation& c, const std::vector<size_t>& events);
// The same over events given one by one.
class AlarmBuilder {
public:
    void Add(const Event& e);
    std::vector<AlarmSpan> Finish();

private:
    std::vector<AlarmSpan> spans_;
    bool on_ = false, down_ = false, any_ = false;
    int64_t since_ = 0, activity_ = 0, lastUtc_ = 0;
};

}  // namespace pbxtrace
