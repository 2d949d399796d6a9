// The host's answers to the driver: a HostInterface whose callbacks work on the store and the
// line, and the thread that runs the driver until the operator stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "host/line.h"
#include "host/store.h"
#include "pbxlink/host_interface.h"

namespace pbxhost {

class HostRuntime {
public:
    // echo receives each event as UTF-8 with its time, for the terminal (may be empty).
    HostRuntime(Store& store, LinkSupervisor& link, std::function<void(const std::string&)> echo,
                Clock& clock = SystemClock());
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // The record to hand to Run; InstanceName points at this runtime.
    HostInterface& Record() { return record_; }
    void SetTrace(const std::string& tag, int32_t number);

    void RequestStop() { stop_.store(true); }

    // The driver asks on every pass; an empty queue is looked at again only after this pause.
    static constexpr int64_t kEmptyQueueRecheckMs = 100;

    // Callbacks that found something wrong (a completion of a request that was not pending),
    // for the operator and for tests.
    int64_t Anomalies() const { return anomalies_.load(); }

private:
    static HostRuntime& Self(PbxInstance instance);
    static int32_t PBXLINK_CALL LookupGuest(PbxInstance, PbxString room, GuestRecord* guest);
    static int32_t PBXLINK_CALL FetchRequest(PbxInstance, RequestRecord* request);
    static int32_t PBXLINK_CALL CompleteRequest(PbxInstance, RequestRecord* request);
    static int32_t PBXLINK_CALL SetRequestStatus(PbxInstance, const char* status, RequestRecord* request);
    static int32_t PBXLINK_CALL ReadByte(PbxInstance, unsigned char* byte);
    static int32_t PBXLINK_CALL WriteBytes(PbxInstance, const char* bytes, int32_t count);
    static int32_t PBXLINK_CALL StopRequested(PbxInstance);
    static int32_t PBXLINK_CALL PostCallCharge(PbxInstance, int32_t kind, const DateTimeValue* callTime,
                                               const DateTimeValue* callTimeAgain, const DateTimeSpanValue* duration,
                                               const char* callingNumber, int32_t impulses, double charge,
                                               const char* calledNumber);
    static int32_t PBXLINK_CALL LogEvent(PbxInstance, const DateTimeValue* when, const char* text);
    static int32_t PBXLINK_CALL SetLinkAlarm(PbxInstance, int32_t failed);
    static int32_t PBXLINK_CALL PollLink(PbxInstance);
    static int32_t PBXLINK_CALL ResetLink(PbxInstance);

    void Anomaly(const std::string& what);

    Store& store_;
    LinkSupervisor& link_;
    Clock& clock_;
    std::function<void(const std::string&)> echo_;
    HostInterface record_{};
    std::string traceTag_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> anomalies_{0};
    int64_t lastHandedOut_ = 0;  // FetchRequest hands out each request once per run
    int64_t emptySinceMs_ = -1;
};

}  // namespace pbxhost
