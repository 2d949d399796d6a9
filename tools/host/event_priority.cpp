// SPDX-License-Identifier: MIT
// The event table. A text with a conversion ("%d") is matched by what comes before it, every
// other by its start: the driver appends the room, the exchange's answer or the damaged text.
#include "host/event_priority.h"

#include <string_view>

#include "pbxlink/texts.h"

namespace pbxhost {
namespace {

struct EventRank {
    const char* text;
    Priority priority;
};

// First match wins: the longer of two texts that share a start comes first.
const EventRank kEventRanks[] = {
    {PBX_EVENT_LINK_DOWN, Priority::Error},
    {kEventChargeNotStored, Priority::Error},
    {kEventChargeNotANumber, Priority::Error},
    {PBX_EVENT_ANSWER_TIMEOUT, Priority::Warning},
    {PBX_EVENT_ERROR_ANSWER, Priority::Warning},
    {PBX_EVENT_DAMAGED_DROPPED, Priority::Warning},
    {PBX_EVENT_NOT_SENT_NO_MEMORY, Priority::Warning},
    {PBX_EVENT_NOT_SENT_UNKNOWN, Priority::Warning},
    {PBX_EVENT_WRITE_FAILED, Priority::Warning},
    {PBX_EVENT_SEQUENCE_GAP_FORMAT, Priority::Warning},
    {PBX_EVENT_TRACE_NOT_OPENED, Priority::Warning},
    {PBX_EVENT_LINK_UP, Priority::Notice},
};

}  // namespace

Priority EventPriority(const std::string& text) {
    for (const auto& rank : kEventRanks) {
        std::string_view start(rank.text);
        start = start.substr(0, start.find('%'));
        if (std::string_view(text).substr(0, start.size()) == start) return rank.priority;
    }
    return Priority::Info;
}

}  // namespace pbxhost
