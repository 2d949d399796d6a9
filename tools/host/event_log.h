// SPDX-License-Identifier: MIT
// The administrator's log of the host: the events that need someone at the machine (outages,
// recoveries, timeouts, the alarm, charges the store refused, the host's own failures), each
// with its type, handed to a sink. Under the Windows Service Control Manager standard error goes
// nowhere, so the service's sink is the Windows Event Log; on Linux there is none, the journal
// has every line already (host/diagnostics.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/diagnostics.h"

namespace pbxhost {

// The Event Log's entry types, with Win32's values (EVENTLOG_ERROR_TYPE ...).
enum class EventLogType : uint16_t { Error = 0x0001, Warning = 0x0002, Information = 0x0004 };

// The type an event of that rank is logged with, or none for one that stays out: errors and
// warnings as such, a notice (a recovery, the alarm off, the exchange reached again) as
// information. The day's traffic (information: a request sent, an acknowledgement, a charge's
// summary, a message received) stays in the database, or the log would hold every call.
std::optional<EventLogType> EventLogTypeOf(Priority rank);

// Where the administrator's events go. Report and ReportHostLine sort out those that do not
// matter and give the others their type and their text in UTF-16; Write is the log itself.
class EventSink {
public:
    virtual ~EventSink() = default;
    // An event of the operator's log: Windows-1250 bytes as the driver (or the host) logs them,
    // at the rank EventPriority gives the text.
    void Report(Priority rank, std::string_view cp1250);
    // A line of the host's own diagnostics (UTF-8), at the priority it is said with.
    void ReportHostLine(Priority priority, std::string_view utf8);

    // The longest text one entry takes (the Event Log's limit for one string is 31,839
    // characters); a longer one is cut there.
    static constexpr size_t kMaxTextUnits = 31000;

protected:
    virtual void Write(EventLogType type, const std::u16string& text) = 0;
};

// The sink the host reports to from now on (null, the default: none). Not owned; set before
// the threads that report start, reset after they ended.
void SetEventSink(EventSink* sink);
EventSink* CurrentEventSink();

// To the current sink, if any.
void ReportEvent(Priority rank, std::string_view cp1250);
void ReportHostLine(Priority priority, std::string_view utf8);

// For as long as it lives, a run under the Service Control Manager (service is true) reports to
// the Windows Event Log as the source "pbxlink": every line the host says at notice or above
// (host/diagnostics.h) and each event of the operator's log that EventLogTypeOf keeps. A run
// started by hand from a console reports nowhere new: the operator watches that console, and
// a trial run must not fill the machine's Application log. Elsewhere than on Windows it does
// nothing.
class ServiceEventLog {
public:
    explicit ServiceEventLog(bool service);
    ~ServiceEventLog();
    ServiceEventLog(const ServiceEventLog&) = delete;
    ServiceEventLog& operator=(const ServiceEventLog&) = delete;

private:
    std::unique_ptr<EventSink> sink_;
};

#ifdef _WIN32
// The event source's name in the Application log.
inline constexpr const wchar_t* kEventSourceName = L"pbxlink";

// The source under HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\pbxlink, with
// exePath (whose message table holds the one message "%1") as its EventMessageFile and the
// error, warning and information types, so that Event Viewer shows each entry's text; an
// administrator's right. Unregister removes the key (true when there was none).
bool RegisterEventLogSource(const std::wstring& exePath, std::string& error);
bool UnregisterEventLogSource(std::string& error);
#endif

}  // namespace pbxhost
