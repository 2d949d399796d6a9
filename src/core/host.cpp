// SPDX-License-Identifier: MIT
// Host facade. A callback slot the host left empty is treated as a callback that succeeds and
// reports nothing (no byte, line up, no request, no stop).
#include "core/host.h"

#include <new>

#include "core/datetime.h"
#include "core/trace.h"
#include "pbxlink/texts.h"

namespace pbx {

DateTimeValue Host::Now() { return ToDateTimeValue(os_.LocalNow()); }

void Host::LogEvent(const char* text) { LogEvent(Now(), text); }

void Host::LogEvent(const DateTimeValue& at, const char* text) {
    if (record_.LogEvent) record_.LogEvent(record_.InstanceName, &at, text);
}

void Host::Trace(int32_t kind, std::string_view text) noexcept {
    if (TraceLine(record_, os_, trace_, kind, text) != TraceReport::kNotOpened) return;
    // The operator hears once a day that the day's trace is being lost. An event writes nothing
    // to the trace file, so this cannot come round again.
    try {
        LogEvent(TraceNotOpenedEvent(os_, trace_));
    } catch (...) {
        // Out of memory for the text: that day's event is lost, as the line was.
    }
}

void Host::SetLinkAlarm(int32_t failed) {
    if (record_.SetLinkAlarm) record_.SetLinkAlarm(record_.InstanceName, failed);
}

int32_t Host::PollLink() { return record_.PollLink ? record_.PollLink(record_.InstanceName) : 0; }

void Host::ResetLink() {
    if (record_.ResetLink) record_.ResetLink(record_.InstanceName);
}

bool Host::StopRequested() {
    const bool stop = record_.StopRequested && record_.StopRequested(record_.InstanceName) != 0;
    if (stop) stopSeen_ = true;
    return stop;
}

Result Host::SendMessage(std::string_view message) {
    const int32_t answer = record_.WriteBytes ? record_.WriteBytes(record_.InstanceName, message.data(),
                                                                   static_cast<int32_t>(message.size()))
                                              : 0;
    if (answer == kHostFatalLineError) return kFatal;
    if (answer != 0) {
        LogEvent(PBX_EVENT_WRITE_FAILED);
        return kWriteFailed;
    }
    std::string_view text = message;
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    Trace(kTraceSent, text);
    return kOk;
}

int32_t Host::FetchRequest(RequestRecord& request) {
    return record_.FetchRequest ? record_.FetchRequest(record_.InstanceName, &request) : 1;
}

void Host::CompleteRequest(RequestRecord& request) {
    if (record_.CompleteRequest) record_.CompleteRequest(record_.InstanceName, &request);
}

void Host::SetRequestStatus(const char* status, RequestRecord& request) {
    if (record_.SetRequestStatus) record_.SetRequestStatus(record_.InstanceName, status, &request);
}

void Host::LookupGuest(std::string_view room, GuestRecord& guest) {
    PbxString copy{nullptr};
    if (PbxStringAssignBytes(&copy, room.data(), room.size()) != 0) throw std::bad_alloc();  // not an empty room
    if (record_.LookupGuest)
        record_.LookupGuest(record_.InstanceName, copy, &guest);  // the host owns and releases the copy
    else
        PbxStringRelease(&copy);
}

void Host::PostCallCharge(const DateTimeValue& callTime, const DateTimeSpanValue& duration,
                          const std::string& callingNumber, int32_t impulses, double charge,
                          const std::string& calledNumber) {
    if (record_.PostCallCharge)
        record_.PostCallCharge(record_.InstanceName, kCallChargeKind, &callTime, &callTime, &duration,
                               callingNumber.c_str(), impulses, charge, calledNumber.c_str());
}

}  // namespace pbx
