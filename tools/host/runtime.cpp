// SPDX-License-Identifier: MIT
// The callbacks. The driver calls them on its own thread, one at a time; they never let an
// exception cross back into it.
#include "host/runtime.h"
#include "host/store_values.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/cp1250.h"
#include "host/diagnostics.h"
#include "host/event_log.h"
#include "host/event_priority.h"
#include "host/journal.h"
#include "pbxlink/texts.h"

namespace pbxhost {
namespace {

using pbxtools::Cp1250ToAscii;
using pbxtools::Cp1250ToUtf8;
using pbxtools::Utf8ToCp1250;

template <typename F>
int32_t Guarded(const char* name, int32_t onError, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        Fail(std::string(name) + ": " + e.what());
    } catch (...) {
        Fail(std::string(name) + " failed");
    }
    return onError;
}

}  // namespace

HostRuntime::HostRuntime(Store& store, LinkSupervisor& link, std::function<void(const std::string&)> echo, Clock& clock)
    : store_(store), link_(link), clock_(clock), echo_(std::move(echo)) {
    record_.InstanceName = reinterpret_cast<PbxInstance>(this);
    record_.LookupGuest = &LookupGuest;
    record_.FetchRequest = &FetchRequest;
    record_.CompleteRequest = &CompleteRequest;
    record_.SetRequestStatus = &SetRequestStatus;
    record_.ReadByte = &ReadByte;
    record_.WriteBytes = &WriteBytes;
    record_.StopRequested = &StopRequested;
    record_.PostCallCharge = &PostCallCharge;
    record_.LogEvent = &LogEvent;
    record_.SetLinkAlarm = &SetLinkAlarm;
    record_.PollLink = &PollLink;
    record_.ResetLink = &ResetLink;
    SetTrace("pbxlink", 1);
    journal_ = JournalPath(store_.Path());
}

void HostRuntime::SetStateFile(RunStateFile* file, int64_t pid) {
    stateFile_ = file;
    state_.pid = pid;
    state_.running = true;
    Publish();
}

void HostRuntime::Publish() {
    state_.alarm = alarm_;
    state_.held = static_cast<int64_t>(held_.size());
    state_.unrecordedAlarms = static_cast<int64_t>(unrecordedAlarms_.size());
    if (stateFile_ && !stateFile_->Write(state_))
        Fail("cannot write " + stateFile_->Path() + ": " + std::strerror(errno));
}

void HostRuntime::KeepAlive() {
    if (notifier_) notifier_->KeepAlive(clock_.NowMs());
}

void HostRuntime::SetTrace(const std::string& tag, int32_t number) {
    traceTag_ = tag;
    record_.TraceTag = traceTag_.c_str();
    record_.TraceNumber = number;
}

HostRuntime::~HostRuntime() { ReleaseHeld(); }

size_t HostRuntime::ReleaseHeld() {
    if (!heldEvents_.empty() && !FlushEvents()) {
        for (const auto& e : heldEvents_) SayEventOnNoDisk(e);
        heldEvents_.clear();
    }
    if (!held_.empty()) RetryHeld();
    // The last place they can go: the terminal or the service's log keeps them for the operator.
    // None of them was acknowledged (the line was held down), so the exchange still has them too.
    for (const auto& c : held_)
        Fail(
            "call charge on no disk, never acknowledged to the exchange (it sends it again; enter it by hand only "
            "if it does not): " +
            JournalLine(c));
    const size_t released = held_.size();
    held_.clear();
    if (released > 0) Publish();
    return released;
}

void HostRuntime::Finish() {
    state_.running = false;
    Publish();
}

HostRuntime& HostRuntime::Self(PbxInstance instance) {
    return *reinterpret_cast<HostRuntime*>(const_cast<char*>(instance));
}

void HostRuntime::Anomaly(const std::string& what) {
    anomalies_.fetch_add(1);
    Fail(what);
}

void HostRuntime::Echo(double at, const std::string& text) {
    // The service's log gets every event at its priority, whatever --quiet says of the terminal;
    // the administrator's log those that matter, in the driver's bytes (it stamps them itself).
    const Priority rank = EventPriority(text);
    ReportEvent(rank, text);
    const bool journal = StderrIsJournal();
    if (!echo_ && !journal) return;
    std::string shown = Cp1250ToUtf8(text);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    const std::string line = FormatOleDate(at) + "  " + shown;
    if (journal) SayEventLine(rank, "event " + line);
    if (echo_) echo_(line);
}

void HostRuntime::NamesForNarrowLine(Guest& guest) {
    // The driver replaces only the Croatian letters; any other byte above 0x7F would lose its
    // top bit on the line and reach the exchange as another character, or as a control byte.
    const std::string first = Cp1250ToAscii(guest.firstName), last = Cp1250ToAscii(guest.lastName);
    if (first == guest.firstName && last == guest.lastName) return;
    HostEvent(
        "Ime gosta prilago\xF0"
        "eno je liniji od " +
        std::to_string(lineDataBits_) + " bitova: " + guest.firstName + " " + guest.lastName + " -> " + first + " " +
        last);
    guest.firstName = first;
    guest.lastName = last;
}

void HostRuntime::HostEvent(const std::string& text) {
    const double at = NowOleDate();
    AddEvent(at, text);
    Echo(at, text);
}

void HostRuntime::AddEvent(double at, const std::string& text) {
    HoldEvent(at, text);
    FlushEventsAtPassEnd();
}

// An event the store never took, on standard error: the terminal's or the service's log keeps it
// for the operator.
void HostRuntime::SayEventOnNoDisk(const StoredEvent& e) {
    Fail("event on no disk: " + FormatOleDate(e.at) + "  " + Cp1250ToUtf8(e.text));
}

void HostRuntime::HoldEvent(double at, const std::string& text) {
    if (heldEvents_.size() >= kMaxHeldEvents && !FlushEvents()) {
        // The store has refused them for a while (a full disk): the oldest goes to standard
        // error, the terminal's or the service's log, so that memory stays bounded.
        SayEventOnNoDisk(heldEvents_.front());
        heldEvents_.erase(heldEvents_.begin());
    }
    heldEvents_.push_back(StoredEvent{0, at, text, {}});
}

bool HostRuntime::FlushEvents() {
    if (heldEvents_.empty()) return true;
    std::string error;
    if (!store_.AddEvents(heldEvents_, error)) {
        if (eventsFailedAtMs_ < 0)
            Fail("database: writing " + std::to_string(heldEvents_.size()) + " event(s) failed: " + error +
                 "; they are held in memory and tried again");
        eventsFailedAtMs_ = clock_.NowMs();
        return false;
    }
    heldEvents_.clear();
    eventsFailedAtMs_ = -1;
    return true;
}

void HostRuntime::FlushEventsAtPassEnd() {
    if (heldEvents_.empty()) return;
    if (eventsFailedAtMs_ >= 0 && clock_.NowMs() - eventsFailedAtMs_ < kHeldRetryMs) return;
    FlushEvents();
}

std::string DecimalComma(double value) {
    char text[400];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "?";
    std::string out(text, end);
    if (const size_t point = out.rfind('.'); point != std::string::npos) out[point] = ',';
    return out;
}

std::string ChargeSummaryWithComma(const std::string& text) {
    static const std::string kSummary =
        std::string(PBX_EVENT_CHARGE_SUMMARY_FORMAT).substr(0, std::string(PBX_EVENT_CHARGE_SUMMARY_FORMAT).find('%'));
    static const std::string kRepeated = PBX_EVENT_CHARGE_REPEATED;
    if (text.compare(0, kSummary.size(), kSummary) != 0 && text.compare(0, kRepeated.size(), kRepeated) != 0)
        return text;
    // The summary ends in the charge, "%10.2f" and a line feed: only that number's point changes,
    // not one in a number the exchange sent.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    auto digits = [&](size_t at) {
        size_t n = 0;
        while (at > n && text[at - n - 1] >= '0' && text[at - n - 1] <= '9') ++n;
        return n;
    };
    const size_t decimals = digits(end);
    if (decimals != 2 || end < 3 || text[end - 3] != '.' || digits(end - 3) == 0) return text;
    std::string out = text;
    out[end - 3] = ',';
    return out;
}

namespace {

// The call as the operator's summary names it.
// Its money is the store's exact amount, with the decimal comma or the numeric locale's point.
std::string CallText(const StoredCharge& c, bool decimalComma) {
    const auto amount = ChargeAmount(c.charge);
    const char* localePoint = std::localeconv()->decimal_point;
    const char point = decimalComma ? ',' : (localePoint && *localePoint ? *localePoint : '.');
    return c.callingNumber + ": " + c.calledNumber + " " +
           (c.callTimeStatus == PBX_DATETIME_VALID ? FormatOleDate(c.callTime) : std::string("(bez vremena)")) + " " +
           FormatDuration(DurationSeconds(c.durationDays).value_or(0)) + " " +
           (amount ? FormatAmount(*amount, point) : std::string("?"));
}

}  // namespace

void HostRuntime::Unstored(const StoredCharge& c, const std::string& why) {
    ++unstored_;
    chargesOutside_ = true;
    std::string journalError;
    const std::string& journal = journal_;
    const bool kept = AppendToJournal(journal, c, journalError);
    if (kept) {
        Fail("the database cannot take a call charge (" + why + "); it is kept in " + journal +
             " and goes into the database at the next start of 'run' or with 'charges --import-journal'; link alarm "
             "raised");
    } else {
        held_.push_back(c);
        lastHeldRetryMs_ = clock_.NowMs();
        // The driver writes this charge's acknowledgement as soon as PostCallCharge returns: with
        // the line held down it cannot go out, and the exchange keeps the charge.
        link_.HoldDown(true, "held down: a call charge is on no disk");
        Publish();
        Fail("the database cannot take a call charge (" + why + ") and neither can the journal (" + journalError +
             "); it is held in memory and tried again, and the line to the exchange is held down until it is on "
             "disk, so that the exchange keeps it and sends it again: " +
             JournalLine(c));
    }
    SetAlarm(1);
    HostEvent(std::string(kEventChargeNotStored) + why + "); " +
              (kept ? "spremljen je u rezervni dnevnik " + journal : std::string("\xE8uva se u memoriji")) + ": " +
              CallText(c, decimalComma_));
}

bool HostRuntime::RefusedAsNoNumber(const StoredCharge& c) {
    const struct {
        const char* what;       // for the terminal
        const char* operator_;  // for the event log
        double value;
    } numbers[] = {{"charge", "iznos", c.charge},
                   {"call time", "vrijeme poziva", c.callTime},
                   {"duration", "trajanje", c.durationDays}};
    for (const auto& n : numbers) {
        if (std::isfinite(n.value)) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%g", n.value);
        Fail("a call charge from " + c.callingNumber + " to " + c.calledNumber + " is not stored: its " + n.what +
             " is " + value + ", not a number");
        HostEvent(std::string(kEventChargeNotANumber) + n.operator_ + " nije broj (" + value + "): " + c.callingNumber +
                  ": " + c.calledNumber);
        return true;
    }
    // The store keeps money to a ten-thousandth and durations to the second, in 64-bit integers:
    // a finite value past their range has no exact form and cannot be billed either.
    const bool chargeFits = ChargeAmount(c.charge).has_value();
    if (chargeFits && DurationSeconds(c.durationDays)) return false;
    char value[64];
    std::snprintf(value, sizeof value, "%g", chargeFits ? c.durationDays : c.charge);
    Fail("a call charge from " + c.callingNumber + " to " + c.calledNumber + " is not stored: its " +
         (chargeFits ? "duration" : "charge") + " is " + value + ", beyond what the store holds exactly");
    HostEvent(std::string(kEventChargeNotANumber) + (chargeFits ? "trajanje" : "iznos") + " je izvan raspona (" +
              value + "): " + c.callingNumber + ": " + c.calledNumber);
    return true;
}

void HostRuntime::RetryHeld() {
    lastHeldRetryMs_ = clock_.NowMs();
    if (held_.empty()) return;
    std::vector<StoredCharge> still;
    for (const auto& c : held_) {
        std::string error;
        if (store_.AddCharge(c, &error) != Store::ChargeResult::Failed) continue;
        if (AppendToJournal(journal_, c, error)) continue;
        still.push_back(c);
    }
    const bool changed = still.size() < held_.size();
    if (changed)
        Say(Priority::Notice, std::to_string(held_.size() - still.size()) + " held call charge(s) are on disk now");
    held_ = std::move(still);
    // Only now may the exchange hear about them again: the driver acknowledges a charge it
    // posted already without posting it again, which is sound only once it is on disk.
    if (held_.empty()) {
        link_.HoldDown(false);
        Say(Priority::Notice, "every call charge is on disk; the line to the exchange is let up again");
    }
    if (changed) Publish();
}

void HostRuntime::SetAlarm(int failed) {
    const int before = alarm_;
    alarm_ = failed;
    if (before != failed) {
        const Priority priority = failed ? Priority::Warning : Priority::Notice;
        const char* text = failed ? "link alarm on: the link to the exchange failed"
                                  : "link alarm off: the link is normal";
        // The terminal has the driver's events about the link; the journal and the
        // administrator's log the alarm too, but not the alarm off at the start, which no alarm
        // on went before.
        if (StderrIsJournal()) SayEventLine(priority, text);
        if (before >= 0 || failed) ReportHostLine(priority, text);
    }
    if (unrecordedAlarms_.empty() && store_.SetAlarm(failed)) {
        if (before != failed) Publish();
        return;
    }
    // Kept in order behind those the store has not taken yet; the history holds changes only.
    const int last = unrecordedAlarms_.empty() ? before : unrecordedAlarms_.back().second;
    if (last != failed || unrecordedAlarms_.empty()) unrecordedAlarms_.emplace_back(LocalTimestamp(), failed);
    // A line that comes and goes for hours: the oldest change and its undoing go, the latest stay.
    if (unrecordedAlarms_.size() > kMaxUnrecordedAlarms)
        unrecordedAlarms_.erase(unrecordedAlarms_.begin() + 1, unrecordedAlarms_.begin() + 3);
    Publish();
}

void HostRuntime::RetryPending(bool now) {
    if (held_.empty() && unrecordedAlarms_.empty()) return;
    if (!now && clock_.NowMs() - lastHeldRetryMs_ < kHeldRetryMs) return;
    RetryHeld();
    size_t recorded = 0;
    while (recorded < unrecordedAlarms_.size() &&
           store_.SetAlarm(unrecordedAlarms_[recorded].second, unrecordedAlarms_[recorded].first))
        ++recorded;
    if (recorded > 0) {
        unrecordedAlarms_.erase(unrecordedAlarms_.begin(), unrecordedAlarms_.begin() + static_cast<long>(recorded));
        Publish();
    }
}

void HostRuntime::NoteOutcome(const std::string& text) {
    static const std::string kRefused = PBX_EVENT_ERROR_ANSWER;
    static const std::string kNoMemory = PBX_EVENT_NOT_SENT_NO_MEMORY;  // the room may follow
    RequestOutcome outcome = RequestOutcome::None;
    std::string detail;
    if (text == PBX_EVENT_ACK_RECEIVED) {
        outcome = RequestOutcome::Accepted;
    } else if (text.compare(0, kRefused.size(), kRefused) == 0) {
        outcome = RequestOutcome::Refused;
        detail = text.substr(kRefused.size());
    } else if (text == PBX_EVENT_WRITE_FAILED || text.compare(0, kNoMemory.size(), kNoMemory) == 0) {
        outcome = RequestOutcome::SendFailed;
    } else if (text == PBX_EVENT_STOPPED_WAITING) {
        outcome = RequestOutcome::NoAnswer;  // the driver stopped before the answer came
    } else if (text == PBX_EVENT_ANSWER_TIMEOUT) {
        outcome = RequestOutcome::NoAnswer;
    } else {
        return;
    }
    // An answer outweighs a failed write seen meanwhile (the acknowledgement of another message).
    auto settles = [&](RequestOutcome before) {
        if (outcome == RequestOutcome::SendFailed) return before == RequestOutcome::None;
        return before == RequestOutcome::None || before == RequestOutcome::SendFailed;
    };
    if (serving_ != 0) {
        if (!settles(servingOutcome_)) return;
        servingOutcome_ = outcome;
        store_.SetRequestOutcome(serving_, outcome, detail);
    } else if (justServed_ != 0 && outcome == RequestOutcome::NoAnswer && settles(justServedOutcome_)) {
        justServedOutcome_ = outcome;
        store_.SetRequestOutcome(justServed_, outcome, detail);
    }
}

int32_t HostRuntime::LookupGuest(PbxInstance instance, PbxString room, GuestRecord* guest) {
    // The room comes by value: this callback owns the copy and releases it on every path.
    std::string roomText = PbxStringText(&room);
    PbxStringRelease(&room);
    return Guarded("LookupGuest", 1, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        if (!guest) return 1;
        auto found = self.store_.GuestForRequest(guest->LookupKey);
        if (!found || found->room != roomText) found = self.store_.GuestInRoom(roomText);
        if (!found) return 1;
        if (self.lineDataBits_ < 8) self.NamesForNarrowLine(*found);
        PbxStringAssign(&guest->GuestNumber, found->guestNumber.c_str());
        PbxStringAssign(&guest->FirstName, found->firstName.c_str());
        PbxStringAssign(&guest->LastName, found->lastName.c_str());
        PbxStringAssign(&guest->Language, found->language.c_str());
        return 0;
    });
}

int32_t HostRuntime::FetchRequest(PbxInstance instance, RequestRecord* request) {
    return Guarded("FetchRequest", 1, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        if (!request) return 1;
        self.justServed_ = 0;
        const int64_t now = self.clock_.NowMs();
        // Asked on every pass: the line's wait knows whether the database was written meanwhile.
        const bool mayHaveChanged = self.link_.QueueMayHaveChanged();
        if (self.queueEmpty_ && !mayHaveChanged && now - self.stampReadMs_ < kQueueRecheckMs) return 1;
        // Read before the queue: a commit that lands after the read changes it.
        self.stampReadMs_ = now;
        const auto stamp = self.store_.ReadQueueStamp();
        if (self.queueEmpty_ && stamp && *stamp == self.emptyStamp_) return 1;
        auto next = self.store_.NextPending(self.lastHandedOut_);
        if (!next) {
            // Without a stamp the queue is read on every pass, as it must be.
            self.queueEmpty_ = stamp.has_value();
            if (stamp) self.emptyStamp_ = *stamp;
            return 1;
        }
        self.queueEmpty_ = false;
        // The request stays queued until CompleteRequest: a stop between the two leaves it for the
        // next run.
        self.lastHandedOut_ = next->id;
        PbxStringAssign(&request->RequestCode, next->code.c_str());
        PbxStringAssign(&request->RoomNumber, next->room.c_str());
        request->LookupKey = static_cast<int32_t>(next->id);
        self.serving_ = next->id;
        self.servingOutcome_ = RequestOutcome::None;
        self.link_.SetAnswerAwaited(true);
        self.store_.MarkFetched(next->id);
        return 0;
    });
}

int32_t HostRuntime::CompleteRequest(PbxInstance instance, RequestRecord* request) {
    return Guarded("CompleteRequest", 0, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        if (!request) return 1;
        self.link_.SetAnswerAwaited(false);
        if (request->LookupKey == self.serving_) {
            self.justServed_ = self.serving_;
            self.justServedOutcome_ = self.servingOutcome_;
            self.serving_ = 0;
        }
        if (!self.store_.CompleteRequest(request->LookupKey)) {
            self.Anomaly("the driver completed request " + std::to_string(request->LookupKey) +
                         ", which was not pending");
            return 1;
        }
        return 0;
    });
}

int32_t HostRuntime::SetRequestStatus(PbxInstance instance, const char* status, RequestRecord* request) {
    return Guarded("SetRequestStatus", 0, [&]() -> int32_t {
        if (!request) return 1;
        Self(instance).store_.SetRequestStatus(request->LookupKey, status ? status : "");
        return 0;
    });
}

int32_t HostRuntime::ReadByte(PbxInstance instance, unsigned char* byte) {
    return Guarded("ReadByte", 1, [&]() -> int32_t {
        unsigned char b = 0;
        int32_t r = Self(instance).link_.ReadByte(b);
        if (r == 0 && byte) *byte = b;
        return r;
    });
}

int32_t HostRuntime::WriteBytes(PbxInstance instance, const char* bytes, int32_t count) {
    return Guarded("WriteBytes", 1, [&]() -> int32_t {
        if (!bytes && count > 0) return 1;
        return Self(instance).link_.Write(bytes, count);
    });
}

int32_t HostRuntime::StopRequested(PbxInstance instance) {
    HostRuntime& self = Self(instance);
    Guarded("StopRequested", 0, [&]() -> int32_t {
        // The acknowledgement wait asks this, not PollLink, for up to 11 s: the keep-alive comes
        // from here too, so that a driver that still calls back is never taken for a hung one.
        self.KeepAlive();
        self.RetryPending();
        // The end of each pass of the driver's loop (and each turn of its acknowledgement wait):
        // events no charge followed are committed here.
        self.FlushEventsAtPassEnd();
        return 0;
    });
    return self.stop_.load() ? 1 : 0;
}

int32_t HostRuntime::PostCallCharge(PbxInstance instance, int32_t kind, const DateTimeValue* callTime,
                                    const DateTimeValue*, const DateTimeSpanValue* duration, const char* callingNumber,
                                    int32_t impulses, double charge, const char* calledNumber) {
    return Guarded("PostCallCharge", 1, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        StoredCharge c;
        c.kind = kind;
        c.callTime = callTime ? callTime->value : 0.0;
        c.callTimeStatus = callTime ? callTime->status : PBX_DATETIME_NULL;
        c.durationDays = duration ? duration->value : 0.0;
        c.callingNumber = callingNumber ? callingNumber : "";
        c.calledNumber = calledNumber ? calledNumber : "";
        c.impulses = impulses;
        c.charge = charge;
        c.postedAt = LocalTimestamp();
        self.RetryPending(true);
        // NaN or an infinity cannot be billed, totalled or written as JSON: refused, not stored.
        if (self.RefusedAsNoNumber(c)) return 1;
        // The driver acknowledges the charge to the exchange once this returns: it must be on disk
        // by then, in the store (committed and synced) or in the journal.
        // The events held so far (the message's and the call's summary) go in the charge's
        // transaction: one synced commit for all.
        std::string error;
        const int spaceFailuresBefore = self.store_.SpaceFailures();
        const Store::ChargeResult result = self.store_.AddCharge(c, &error, &self.heldEvents_);
        if (result != Store::ChargeResult::Failed) {
            self.heldEvents_.clear();
            self.eventsFailedAtMs_ = -1;
        }
        switch (result) {
            case Store::ChargeResult::Stored: break;
            case Store::ChargeResult::Repeated:
                self.HostEvent("Ponovljeni razgovor nije upisan dva puta: " + CallText(c, self.decimalComma_));
                break;
            case Store::ChargeResult::Failed:
                // The events went back with the charge: they are tried alone (a charge the store
                // refuses for itself), and stay held when the store takes nothing.
                if (self.store_.SpaceFailures() == spaceFailuresBefore)
                    self.FlushEvents();
                else
                    self.eventsFailedAtMs_ = self.clock_.NowMs();  // a full disk: tried at the pass's end
                self.Unstored(c, error);
                break;
        }
        return 0;
    });
}

int32_t HostRuntime::LogEvent(PbxInstance instance, const DateTimeValue* when, const char* text) {
    return Guarded("LogEvent", 1, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        double at = when ? when->value : 0.0;
        std::string bytes = text ? text : "";
        if (self.decimalComma_) bytes = ChargeSummaryWithComma(bytes);
        self.HoldEvent(at, bytes);
        self.Echo(at, bytes);
        self.NoteOutcome(bytes);
        return 0;
    });
}

int32_t HostRuntime::SetLinkAlarm(PbxInstance instance, int32_t failed) {
    return Guarded("SetLinkAlarm", 1, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        if (!failed) self.link_.AlarmCleared();
        // The line may be well again, but charges wait in the journal: the operator must still see it.
        self.SetAlarm(failed || self.chargesOutside_ ? 1 : 0);
        return 0;
    });
}

int32_t HostRuntime::PollLink(PbxInstance instance) {
    return Guarded("PollLink", -1, [&]() -> int32_t {
        HostRuntime& self = Self(instance);
        self.KeepAlive();
        // While the line is held down the driver goes on polling: the held charges are tried here.
        self.RetryPending();
        self.FlushEventsAtPassEnd();
        return self.link_.Poll();
    });
}

int32_t HostRuntime::ResetLink(PbxInstance instance) {
    return Guarded("ResetLink", 1, [&]() -> int32_t {
        Self(instance).link_.Reset();
        return 0;
    });
}

}  // namespace pbxhost
