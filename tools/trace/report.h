// pbxlink-trace --report: a period's link health as one self-contained HTML page (inline SVG
// and CSS, no scripts, nothing fetched): the timeline, the round trips, the refusals by code and
// the worst moments, each with the decoded conversation around it.
#pragma once

#include <string>

#include "trace/conversation.h"
#include "trace/render.h"

namespace pbxtrace {

std::string ReportHtml(const Conversation& c, const Filter& filter);

}  // namespace pbxtrace
