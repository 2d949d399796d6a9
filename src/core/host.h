// SPDX-License-Identifier: MIT
// The host facade: the only way the driver reaches the host's callbacks. It adds
// InstanceName, takes event times, builds host-owned string objects and maps the host's
// answers onto the driver's result scale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/results.h"
#include "core/trace.h"
#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbx {

// What PollLink answers; any other answer serves the link as it stands.
constexpr int32_t kLinkDown = -1;
constexpr int32_t kLinkUp = 0;
constexpr int32_t kLinkUpAgain = 1;  // up again after an outage

// The kind every call charge is posted with: the host's interface carries it, the driver gives
// it no meaning of its own.
constexpr int32_t kCallChargeKind = 105;

class Host {
public:
    // The trace writer's state is the driver's, kept across calls of Run.
    Host(const HostInterface& record, Platform& os, TraceState& trace) : record_(record), os_(os), trace_(trace) {}
    // A facade on its own, outside Run, keeps a trace state of its own.
    Host(const HostInterface& record, Platform& os) : Host(record, os, ownTrace_) {}
    // Leaves no trace file open behind it, however its caller ends.
    ~Host() { CloseTrace(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Platform& Os() { return os_; }

    // The current local date-time as a valid DateTimeValue, whole seconds.
    DateTimeValue Now();

    // An event for the operator, at the current local time or at a time the caller read.
    void LogEvent(const std::string& text) { LogEvent(text.c_str()); }
    void LogEvent(const DateTimeValue& at, const std::string& text) { LogEvent(at, text.c_str()); }
    // Fixed texts go out without a copy: the timeout and recovery steps allocate nothing.
    void LogEvent(const char* text);
    void LogEvent(const DateTimeValue& at, const char* text);

    // A line of the trace file; never throws (a line that cannot be built or written is lost).
    // The first line of a local day whose file cannot be opened gives the operator the event
    // PBX_EVENT_TRACE_NOT_OPENED with the file's path.
    void Trace(int32_t kind, std::string_view text) noexcept;
    // Closes the trace file the lines since the last call held open: at the end of every pass.
    void CloseTrace() noexcept { CloseTraceFile(trace_); }

    void SetLinkAlarm(int32_t failed);
    int32_t PollLink();  // kLinkDown, kLinkUp, kLinkUpAgain or another answer
    void ResetLink();
    // True when the host wants Run to return; remembered, so a caller can tell a stop from a timeout.
    bool StopRequested();
    bool StopSeen() const { return stopSeen_; }

    // 0 with the byte stored, -99 on a fatal line error, anything else when no byte is there now.
    int32_t ReadByte(unsigned char& byte) {  // once a byte: kept inline
        return record_.ReadByte ? record_.ReadByte(record_.InstanceName, &byte) : 1;
    }
    // ReadByte with the host's callback and instance taken once, for a run of reads: the record
    // is the host's memory, which the compiler must otherwise read again after every call.
    struct ByteSource {
        decltype(HostInterface::ReadByte) callback;
        PbxInstance instance;
        int32_t operator()(unsigned char& byte) const { return callback ? callback(instance, &byte) : 1; }
    };
    ByteSource Bytes() const { return ByteSource{record_.ReadByte, record_.InstanceName}; }

    // Writes one whole message: 0 when written (and traced as sent traffic), -1 on the host's fatal
    // line error, 3 after the event "Neuspjelo slanje paketa" when the write failed otherwise.
    Result SendMessage(std::string_view message);

    // 0 when a pending request was copied into the record.
    int32_t FetchRequest(RequestRecord& request);
    void CompleteRequest(RequestRecord& request);
    void SetRequestStatus(const char* status, RequestRecord& request);
    // The room goes to the host as a string object of its own, which the host releases;
    // std::bad_alloc when that copy cannot be made (the host is not called with an empty room).
    void LookupGuest(std::string_view room, GuestRecord& guest);
    void PostCallCharge(const DateTimeValue& callTime, const DateTimeSpanValue& duration,
                        const std::string& callingNumber, int32_t impulses, double charge,
                        const std::string& calledNumber);

private:
    const HostInterface& record_;
    Platform& os_;
    TraceState ownTrace_;
    TraceState& trace_;
    bool stopSeen_ = false;
};

}  // namespace pbx
