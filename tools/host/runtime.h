// SPDX-License-Identifier: MIT
// The host's answers to the driver: a HostInterface whose callbacks work on the store and the
// line, and the thread that runs the driver until the operator stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/line.h"
#include "host/run_state.h"
#include "host/service_notify.h"
#include "host/store.h"
#include "pbxlink/host_interface.h"

namespace pbxhost {

// A charge with two decimals and a decimal comma, whatever the process's locale: "1234,50".
std::string DecimalComma(double value);
// The driver's call summary (alone or after the text of a repeated charge) with the decimal
// comma in its charge; any other text as it is. The driver writes the charge as the process's
// numeric locale does, and the operator reads a comma.
std::string ChargeSummaryWithComma(const std::string& text);

class HostRuntime {
public:
    // echo receives each event as UTF-8 with its time, for the terminal (may be empty).
    HostRuntime(Store& store, LinkSupervisor& link, std::function<void(const std::string&)> echo,
                Clock& clock = SystemClock());
    // Charges that neither the store nor the journal took are written to standard error here.
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // The record to hand to Run; InstanceName points at this runtime.
    HostInterface& Record() { return record_; }
    void SetTrace(const std::string& tag, int32_t number);
    // Where charges the store refuses go (default: <database>.charge-journal).
    void SetJournal(const std::string& path) { journal_ = path; }
    const std::string& Journal() const { return journal_; }
    // The file `status` reads when the database cannot be written; kept up to date from now on.
    void SetStateFile(RunStateFile* file, int64_t pid);

    // From any thread: the driver sees it at its next question, and a wait for a byte ends now.
    void RequestStop() {
        stop_.store(true);
        link_.Wake();
    }

    // The bits of each byte the line carries (LineAddress::CarriedBits). Below 8 the driver gets
    // the guests' names in plain ASCII, which such a line carries whole, and the event log says
    // so for each request whose names that changed.
    void SetLineDataBits(int bits) { lineDataBits_ = bits; }

    // On (the default): the operator's call summaries write a charge with a decimal comma, the
    // driver's included, whatever the process's numeric locale. Off: as that locale writes it
    // (--numeric-locale).
    void SetDecimalComma(bool on) { decimalComma_ = on; }

    // The service manager to keep told that the driver still calls back (may be null).
    void SetServiceNotifier(ServiceNotifier* notifier) { notifier_ = notifier; }

    // The driver asks on every pass. An empty queue is read again only once its stamp
    // (Store::ReadQueueStamp) changed, and the stamp is read only when the line's wait may have
    // missed a change (LinkSupervisor::QueueMayHaveChanged), or at least this often: a commit can
    // become visible a while after the last write to the database that the wait saw.
    static constexpr int64_t kQueueRecheckMs = 1000;

    // Callbacks that found something wrong (a completion of a request that was not pending),
    // for the operator and for tests.
    int64_t Anomalies() const { return anomalies_.load(); }

    // Charges this run could not put into the store (they went to the journal, or are held here).
    int64_t UnstoredCharges() const { return unstored_; }
    // Charges held in memory because the journal could not take them either; retried. While
    // there are any the line is held down, so that none of them is acknowledged to the exchange.
    size_t HeldCharges() const { return held_.size(); }
    static constexpr int64_t kHeldRetryMs = 1000;
    // Alarm changes the store refused (a full disk, a lock held too long); recorded once it takes writes.
    size_t UnrecordedAlarms() const { return unrecordedAlarms_.size(); }
    static constexpr size_t kMaxUnrecordedAlarms = 64;
    // Events the driver logged (and the host's own) wait here, in order, for the next charge's
    // transaction, or for the end of the driver's pass (StopRequested, and PollLink at the start
    // of the next), so that a burst of charges costs one synced commit per charge, not four.
    size_t HeldEvents() const { return heldEvents_.size(); }
    static constexpr size_t kMaxHeldEvents = 256;
    // An event of the host's own (the line's): behind the driver's held ones, and committed with
    // them now; the host's are rare, and none waits for a charge that may never come.
    void AddEvent(double at, const std::string& text);
    // The held events to the store now, in one transaction; false: they stay held.
    bool FlushEvents();
    // The alarm as the host last set it: -1 never, 0 off, 1 on.
    int Alarm() const { return alarm_; }
    // Writes the held charges to standard error (the terminal or the service's log) and forgets
    // them: the exchange was never told they were taken and sends them again to the next run.
    // The held events go to the store first, else to standard error too.
    size_t ReleaseHeld();
    // The run is over: the state file says so.
    void Finish();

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
    // The service manager's watchdog, from the driver's supervision callbacks.
    void KeepAlive();
    void NamesForNarrowLine(Guest& guest);
    // An event of the host's own (Windows-1250), to the store and the terminal like the driver's.
    void HostEvent(const std::string& text);
    void Echo(double at, const std::string& text);
    // A charge the store did not take: to the journal (else held), alarm raised, operator told.
    void Unstored(const StoredCharge& charge, const std::string& why);
    void RetryHeld();
    // FlushEvents, but after a failure only once every kHeldRetryMs (a full disk).
    void FlushEventsAtPassEnd();
    // Behind the others, within kMaxHeldEvents.
    void HoldEvent(double at, const std::string& text);
    static void SayEventOnNoDisk(const StoredEvent& e);
    // A charge with a value that is not a finite number: said in the event log, true.
    bool RefusedAsNoNumber(const StoredCharge& charge);
    // The held charges and the unrecorded alarm changes, at most every kHeldRetryMs.
    void RetryPending(bool now = false);
    // The alarm to the store's history, else kept until the store takes it.
    void SetAlarm(int failed);
    void Publish();
    void NoteOutcome(const std::string& text);

    Store& store_;
    LinkSupervisor& link_;
    Clock& clock_;
    std::function<void(const std::string&)> echo_;
    HostInterface record_{};
    std::string traceTag_;
    std::atomic<bool> stop_{false};
    int lineDataBits_ = 8;
    bool decimalComma_ = true;
    ServiceNotifier* notifier_ = nullptr;
    std::atomic<int64_t> anomalies_{0};
    int64_t lastHandedOut_ = 0;            // FetchRequest hands out each request once per run
    bool queueEmpty_ = false;              // the last read found nothing to hand out
    Store::QueueStamp emptyStamp_;         // the stamp read before that read
    int64_t stampReadMs_ = INT64_MIN / 2;  // when the stamp was last read
    // The driver's answers about a request come as events between its fetch and its completion,
    // on this thread; only a timeout is said just after the completion, before the next fetch.
    int64_t serving_ = 0;
    RequestOutcome servingOutcome_ = RequestOutcome::None;
    int64_t justServed_ = 0;
    RequestOutcome justServedOutcome_ = RequestOutcome::None;
    // While charges wait outside the store the alarm stays on, whatever the line does.
    bool chargesOutside_ = false;
    int64_t unstored_ = 0;
    std::vector<StoredCharge> held_;
    std::vector<StoredEvent> heldEvents_;  // at most kMaxHeldEvents, oldest first
    int64_t eventsFailedAtMs_ = -1;        // the last flush that failed; -1: the last one worked
    int64_t lastHeldRetryMs_ = 0;
    std::string journal_;
    int alarm_ = -1;
    std::vector<std::pair<std::string, int>> unrecordedAlarms_;  // local time, value
    RunStateFile* stateFile_ = nullptr;
    RunState state_;
};

}  // namespace pbxhost
