// SPDX-License-Identifier: MIT
// What pbxlink-trace prints: the conversation one line per event (text or JSON), the filters that
// choose the events, and the summary of a period.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_text.h"
#include "trace/conversation.h"

namespace pbxtrace {

struct Filter {
    std::optional<std::string> room;     // Room or CallingNumber, Windows-1250
    std::optional<std::string> command;  // Windows-1250, in any letter case
    std::optional<int64_t> from, to;     // local civil seconds, both inclusive
    bool Passes(const Conversation& c, const Event& e) const;
    // The same for an event of a stream, with the message it answers (or null).
    bool Passes(const Event& e, const Event* answered) const;
    bool Any() const { return room || command || from || to; }
};

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DDTHH:MM:SS" (a blank or a T): the first and the
// last second of what is given, so that --to 2026-12-24 takes in the whole day.
bool ParseWhen(const std::string& text, int64_t& first, int64_t& last);

struct Style {
    bool color = false;  // ANSI colours for the marks
};

// One line (without its line end): date and time, direction, command and Sequence, the data
// elements, then the pairing and the marks. UTF-8.
std::string EventLine(const Conversation& c, size_t index, const Style& style);
// One JSON object, one line.
std::string EventJson(const Conversation& c, size_t index);
// The same in two parts: what the event alone gives (its head, drawn before pairing), and what
// pairing adds (the answer, the marks), appended to it.
std::string EventLineHead(const Event& e, const Style& style);
void EventLineTail(std::string& line, const Event& e, const Event* answered, const Style& style);
std::string EventJsonHead(const Event& e, const std::string& path);
void EventJsonTail(std::string& json, const Event& e, const Event* answered);
// The marks of an event as short words ("TIMEOUT", "OUTAGE", "GAP 6-7", "NAK 99 ...").
std::vector<std::string> MarkWords(const Event& e);

std::string DirectionText(Direction d);
std::string TimeText(const Civil& c);  // YYYY-MM-DD HH:MM:SS
// A local time of the site as RFC 3339 with its offset from UTC (2026-10-25T02:30:00+02:00),
// the offset that of the instant utc the trace's line order gave it (the first or the second
// 02:30 of the autumn change).
std::string JsonTimeText(const Civil& local, int64_t utc);

// The figures of a period (the events that pass the filter).
struct Outage {
    long start = -1, end = -1;  // events; end -1: still down when the trace ends
    int64_t seconds = 0;
};
struct Summary {
    struct Count {
        std::string command;  // the first spelling seen
        Direction direction;
        long count = 0;
    };
    std::vector<Count> counts;
    struct Refusal {
        Direction direction;  // who sent the negative acknowledgement
        std::string code, text;
        long count = 0;
    };
    std::vector<Refusal> refusals;
    long timeouts = 0, unanswered = 0, gaps = 0, unparseable = 0, stray = 0, late = 0, starts = 0;
    std::vector<Outage> outages;
    std::vector<int64_t> driverRoundTrips;    // ms: the exchange's answers to CheckIn/CheckOut
    std::vector<int64_t> exchangeRoundTrips;  // ms: the driver's answers to the exchange's messages
    int64_t longestSilence = 0;               // seconds between two traffic lines
    long silenceFrom = -1, silenceTo = -1;
    long events = 0;
    int64_t firstUtc = 0, lastUtc = 0;
};
Summary Summarize(const Conversation& c, const Filter& filter);
// The value at a fraction (0.5 the median, 0.99) of sorted values, nearest rank.
int64_t Percentile(const std::vector<int64_t>& sorted, double fraction);
std::string SummaryText(const Conversation& c, const Summary& s);
std::string SummaryJson(const Conversation& c, const Summary& s);

// Round trips counted by value: the trace has whole seconds, so a year of them is a few values.
class RoundTrips {
public:
    void Add(int64_t ms, long times = 1) {
        counts_[ms] += times;
        total_ += times;
    }
    long Count() const { return total_; }
    bool Empty() const { return total_ == 0; }
    int64_t Min() const { return counts_.begin()->first; }
    int64_t Max() const { return counts_.rbegin()->first; }
    int64_t Percentile(double fraction) const;  // as Percentile over the sorted values
    const std::map<int64_t, long>& Counts() const { return counts_; }

private:
    std::map<int64_t, long> counts_;
    long total_ = 0;
};

// The summary of a period as it is printed, gathered event by event from a stream: the figures
// of Summary with the times of its events resolved, so that no event need be kept.
struct Figures {
    std::vector<Summary::Count> counts;
    std::vector<Summary::Refusal> refusals;
    long timeouts = 0, unanswered = 0, gaps = 0, unparseable = 0, stray = 0, late = 0, starts = 0, events = 0;
    struct OutageAt {
        long start = -1;  // the event
        Civil local;
        int64_t utc = 0, seconds = 0;
        bool ended = false;
    };
    std::vector<OutageAt> outages;
    RoundTrips driverRoundTrips, exchangeRoundTrips;  // as in Summary
    int64_t longestSilence = 0;
    long silenceFrom = -1;  // the event; -1: no silence
    Civil silenceFromLocal, silenceToLocal;
    int64_t silenceFromUtc = 0;
    Civil first, last;  // of the period: the first and last events at its first and last instants
    size_t files = 0, bytes = 0;
};

class SummaryBuilder : public EventSink {
public:
    explicit SummaryBuilder(const Filter& filter) : filter_(filter) {}
    // Every event of the conversation in order, with what it answers (or null).
    void Add(long index, const Event& e, const Event* answered);
    void Take(long index, Event& e, const Event* answered) override { Add(index, e, answered); }
    // After the last event; the files read.
    Figures Finish(const std::vector<FileInfo>& files);
    // Whether the last event given passed the filter.
    bool Passed() const { return passed_; }

private:
    const Filter& filter_;
    Figures f_;
    std::map<std::pair<int, std::string>, size_t> countIndex_;
    std::map<std::tuple<int, std::string, std::string>, size_t> refusalIndex_;
    bool any_ = false, passed_ = false, haveRun_ = false, outageOpen_ = false;
    int64_t firstUtc_ = 0, lastUtc_ = 0, runUtc_ = 0, lastTrafficUtc_ = 0;
    long lastTraffic_ = -1;
    Civil runLocal_, lastTrafficLocal_;
};

std::string SummaryText(const Figures& f);
std::string SummaryJson(const Figures& f);

// The events that pass the filter written as lines of text or JSON as they come, from the head
// the reader drew (StreamOptions::head) and what pairing added.
class LinePrinter : public EventSink {
public:
    LinePrinter(const Filter& filter, bool json, const Style& style, std::FILE* out)
        : filter_(filter), json_(json), style_(style), out_(out) {}
    void Take(long index, Event& e, const Event* answered) override;
    // False when the output could not be written.
    bool Finish();

private:
    const Filter& filter_;
    const bool json_;
    const Style style_;
    std::FILE* out_;
    std::string buffer_;
    bool written_ = true;
};

// The oddities of the input, one line each: "FILE:LINE: text (N times)".
std::vector<std::string> NoteLines(const Notes& notes);

using pbxtools::JsonString;

}  // namespace pbxtrace
