// pbxlink-trace --report: a period's link health as one self-contained HTML page (inline SVG
// and CSS, no scripts, nothing fetched): the timeline, the round trips, the refusals by code and
// the worst moments, each with the decoded conversation around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/render.h"

namespace pbxtrace {

std::string ReportHtml(const Conversation& c, const Filter& filter);

// When the host's link alarm was on, read from the trace as the driver sets it: on at an outage
// and at a timeout, off at a recovery and once more than 120 whole seconds pass without
// activity while the line is up (activity: a message of the exchange, a positive
// acknowledgement, a check-in or check-out sent, a recovery, the start). Over the given events
// (indices into c.events, in order); times in seconds since 1970.
struct AlarmSpan {
    int64_t from, to;
};
std::vector<AlarmSpan> AlarmSpans(const Conversation& c, const std::vector<size_t>& events);

}  // namespace pbxtrace
