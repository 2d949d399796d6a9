// SPDX-License-Identifier: MIT
// What pbxlink-trace prints: the conversation one line per event (text or JSON), the filters that
// choose the events, and the summary of a period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "trace/conversation.h"

namespace pbxtrace {

struct Filter {
    std::optional<std::string> room;     // Room or CallingNumber, Windows-1250
    std::optional<std::string> command;  // Windows-1250, in any letter case
    std::optional<int64_t> from, to;     // local civil seconds, both inclusive
    bool Passes(const Conversation& c, const Event& e) const;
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
// The marks of an event as short words ("TIMEOUT", "OUTAGE", "GAP 6-7", "NAK 99 ...").
std::vector<std::string> MarkWords(const Event& e);

std::string DirectionText(Direction d);
std::string TimeText(const Civil& c);  // YYYY-MM-DD HH:MM:SS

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

// The oddities of the input, one line each: "FILE:LINE: text (N times)".
std::vector<std::string> NoteLines(const Notes& notes);

using pbxtools::JsonString;

}  // namespace pbxtrace
