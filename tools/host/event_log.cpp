// SPDX-License-Identifier: MIT
// Which events reach the administrator's log, with which type and text; the current sink.
#include "host/event_log.h"

#include <atomic>

#include "common/utf16_text.h"

namespace pbxhost {
namespace {

// Atomic, so reporting threads read the pointer without a lock; this covers the pointer alone, not
// the lifetime of the sink behind it.
std::atomic<EventSink*> g_sink{nullptr};

void Strip(std::u16string& text) {
    // The driver ends its call summaries with a line break, which would leave an empty line.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    // Counted in UTF-16 units after the line breaks are gone: 31000 units stay whole, 31001 are
    // cut.
    if (text.size() > EventSink::kMaxTextUnits)
        text.resize(pbxtools::Utf16PieceLength(text, 0, EventSink::kMaxTextUnits));
}

}  // namespace

std::optional<EventLogType> EventLogTypeOf(Priority rank) {
    switch (rank) {
        case Priority::Error: return EventLogType::Error;
        case Priority::Warning: return EventLogType::Warning;
        case Priority::Notice: return EventLogType::Information;
        // These two end as nullopt, on which both report methods return before converting any
        // text.
        case Priority::Info:
        case Priority::Debug: break;
    }
    return std::nullopt;
}

void EventSink::Report(Priority rank, std::string_view cp1250) {
    const auto type = EventLogTypeOf(rank);
    if (!type) return;
    std::u16string text = pbxtools::Utf16FromCp1250(cp1250);
    // A text of line breaks alone becomes empty here and is still written.
    Strip(text);
    Write(*type, text);
}

void EventSink::ReportHostLine(Priority priority, std::string_view utf8) {
    const auto type = EventLogTypeOf(priority);
    if (!type) return;
    std::u16string text = pbxtools::Utf16FromUtf8(utf8);
    Strip(text);
    Write(*type, text);
}

void SetEventSink(EventSink* sink) { g_sink.store(sink); }
EventSink* CurrentEventSink() { return g_sink.load(); }

void ReportEvent(Priority rank, std::string_view cp1250) {
    // One load serves both the test and the call, so a reset to null in between cannot lead to a
    // null call.
    if (EventSink* sink = g_sink.load()) sink->Report(rank, cp1250);
}

void ReportHostLine(Priority priority, std::string_view utf8) {
    // Say gets here after releasing its lock, so several threads may be in Write at once.
    if (EventSink* sink = g_sink.load()) sink->ReportHostLine(priority, utf8);
}

#ifndef _WIN32
ServiceEventLog::ServiceEventLog(bool) {}
ServiceEventLog::~ServiceEventLog() = default;
#endif

}  // namespace pbxhost
