// SPDX-License-Identifier: MIT
// Scripted test host.
#include "support/scripted_host.h"

namespace pbxtest {

// Fills the callback table with static functions that turn the instance handle back into the
// object, record the call on it and answer from what the test prepared. Calls other than ReadByte
// go into one journal, so the order between different callbacks can be asserted; ReadByte is
// counted in readCalls instead. Scripted answers are used up from the front of their queue, after
// which a default takes over. A test sets scripts and hooks first, hands the record over, then
// reads the recorded vectors and counters.
ScriptedHost::ScriptedHost() {
    record_.InstanceName = reinterpret_cast<PbxInstance>(this);
    record_.LookupGuest = &LookupGuestCb;
    record_.FetchRequest = &FetchRequestCb;
    record_.CompleteRequest = &CompleteRequestCb;
    record_.SetRequestStatus = &SetRequestStatusCb;
    record_.ReadByte = &ReadByteCb;
    record_.WriteBytes = &WriteBytesCb;
    record_.StopRequested = &StopRequestedCb;
    record_.PostCallCharge = &PostCallChargeCb;
    record_.LogEvent = &LogEventCb;
    record_.SetLinkAlarm = &SetLinkAlarmCb;
    record_.PollLink = &PollLinkCb;
    record_.ResetLink = &ResetLinkCb;
    record_.TraceTag = "test";
    record_.TraceNumber = 1;
}

void ScriptedHost::Deliver(std::string_view bytes) {
    // Answer 0 marks a step that carries a byte. The cast is needed where char is signed, because
    // braces refuse to narrow it to unsigned char.
    for (char c : bytes) reads_.push_back({0, static_cast<unsigned char>(c)});
}

void ScriptedHost::DeliverFrame(std::string_view text) {
    // STX stands in a literal of its own because a hex escape takes every hex digit that follows:
    // "\x0200" would be one character. DeliverFrame("AB") therefore queues the six bytes 02 30 30
    // 41 42 03.
    Deliver(std::string("\x02") + "00");
    Deliver(text);
    Deliver("\x03");
}

void ScriptedHost::NoByte(int32_t answer) { reads_.push_back({answer, 0}); }

void ScriptedHost::FatalRead() { reads_.push_back({-99, 0}); }

std::vector<std::string> ScriptedHost::EventTexts() const {
    std::vector<std::string> texts;
    for (const auto& e : events) texts.push_back(e.text);
    return texts;
}

ScriptedHost& ScriptedHost::Self(PbxInstance instance) {
    // Undoes the cast in the constructor, so the handle must be the InstanceName of a ScriptedHost
    // that is still alive.
    return *reinterpret_cast<ScriptedHost*>(const_cast<char*>(instance));
}

int32_t ScriptedHost::LookupGuestCb(PbxInstance instance, PbxString room, GuestRecord* guest) {
    ScriptedHost& self = Self(instance);
    std::string roomText = PbxStringText(&room);
    PbxStringRelease(&room);  // passed by value: ours to release
    self.journal.push_back("LookupGuest " + roomText);
    self.lookups.push_back(roomText);
    auto it = self.guests.find(roomText);
    // An unknown room is journaled and listed in lookups before this answer, and the guest record
    // is left untouched.
    if (it == self.guests.end()) return 1;
    PbxStringAssign(&guest->GuestNumber, it->second.guestNumber.c_str());
    PbxStringAssign(&guest->FirstName, it->second.firstName.c_str());
    PbxStringAssign(&guest->LastName, it->second.lastName.c_str());
    // Unlike the names, an empty language is not assigned, so the caller's field keeps what it
    // held.
    if (!it->second.language.empty()) PbxStringAssign(&guest->Language, it->second.language.c_str());
    return 0;
}

int32_t ScriptedHost::FetchRequestCb(PbxInstance instance, RequestRecord* request) {
    ScriptedHost& self = Self(instance);
    self.fetchCalls++;
    self.journal.push_back("FetchRequest");
    if (self.queue.empty()) return 1;
    QueuedRequest next = self.queue.front();
    self.queue.pop_front();
    PbxStringAssign(&request->RequestCode, next.code.c_str());
    PbxStringAssign(&request->RoomNumber, next.room.c_str());
    request->LookupKey = next.lookupKey;
    return 0;
}

int32_t ScriptedHost::CompleteRequestCb(PbxInstance instance, RequestRecord* request) {
    ScriptedHost& self = Self(instance);
    self.journal.push_back(std::string("CompleteRequest ") + PbxStringText(&request->RoomNumber));
    self.completed.push_back(
        {PbxStringText(&request->RequestCode), PbxStringText(&request->RoomNumber), request->FetchedAt, ""});
    return 0;
}

int32_t ScriptedHost::SetRequestStatusCb(PbxInstance instance, const char* status, RequestRecord* request) {
    ScriptedHost& self = Self(instance);
    self.journal.push_back(std::string("SetRequestStatus ") + status);
    self.statuses.push_back(
        {PbxStringText(&request->RequestCode), PbxStringText(&request->RoomNumber), request->FetchedAt, status});
    return 0;
}

int32_t ScriptedHost::ReadByteCb(PbxInstance instance, unsigned char* byte) {
    ScriptedHost& self = Self(instance);
    self.readCalls++;
    if (self.onRead) self.onRead();
    // onRead has already run, so bytes it delivers can answer this very call.
    if (self.reads_.empty()) return self.readIdleAnswer;
    ReadStep step = self.reads_.front();
    self.reads_.pop_front();
    // The caller's byte stays as it was on an answer other than 0.
    if (step.answer == 0) *byte = step.byte;
    return step.answer;
}

int32_t ScriptedHost::WriteBytesCb(PbxInstance instance, const char* bytes, int32_t count) {
    ScriptedHost& self = Self(instance);
    // Built from the count, so zero bytes inside the data are kept.
    std::string text(bytes, static_cast<size_t>(count));
    self.journal.push_back("WriteBytes " + text);
    self.writes.push_back(text);
    int32_t answer = self.writeDefault;
    if (!self.writeAnswers.empty()) {
        answer = self.writeAnswers.front();
        self.writeAnswers.pop_front();
    }
    // The answer is already chosen, so one that the hook adds to writeAnswers serves a later
    // write.
    if (self.onWrite) self.onWrite(text);
    return answer;
}

int32_t ScriptedHost::StopRequestedCb(PbxInstance instance) {
    ScriptedHost& self = Self(instance);
    self.stopCalls++;
    self.journal.push_back("StopRequested");
    // Counting comes first, which makes stopAtCall 1-based: with 3, calls 1 and 2 fall through to
    // stopWhen, and call 3 onwards answers 1 without asking it.
    if (self.stopAtCall > 0 && self.stopCalls >= self.stopAtCall) return 1;
    if (self.stopWhen && self.stopWhen()) return 1;
    return 0;
}

int32_t ScriptedHost::PostCallChargeCb(PbxInstance instance, int32_t kind, const DateTimeValue* callTime,
                                       const DateTimeValue* callTimeAgain, const DateTimeSpanValue* duration,
                                       const char* callingNumber, int32_t impulses, double charge,
                                       const char* calledNumber) {
    ScriptedHost& self = Self(instance);
    self.journal.push_back(std::string("PostCallCharge ") + callingNumber);
    PostedCharge c;
    c.kind = kind;
    c.callTime = *callTime;
    // Compares addresses, not times: two equal values in separate variables give false.
    c.sameTimePointer = callTime == callTimeAgain;
    c.duration = *duration;
    c.callingNumber = callingNumber;
    c.impulses = impulses;
    c.charge = charge;
    c.calledNumber = calledNumber;
    self.charges.push_back(c);
    return 0;
}

int32_t ScriptedHost::LogEventCb(PbxInstance instance, const DateTimeValue* when, const char* text) {
    ScriptedHost& self = Self(instance);
    self.journal.push_back(std::string("LogEvent ") + text);
    self.events.push_back({*when, text});
    if (self.onEvent) self.onEvent(text);
    return 0;
}

int32_t ScriptedHost::SetLinkAlarmCb(PbxInstance instance, int32_t failed) {
    ScriptedHost& self = Self(instance);
    self.journal.push_back("SetLinkAlarm " + std::to_string(failed));
    self.alarms.push_back(failed);
    return 0;
}

int32_t ScriptedHost::PollLinkCb(PbxInstance instance) {
    ScriptedHost& self = Self(instance);
    self.pollCalls++;
    self.journal.push_back("PollLink");
    // Runs before the queue is looked at, so the hook can supply the answer to this poll.
    if (self.onPoll) self.onPoll();
    if (self.pollAnswers.empty()) return self.pollDefault;
    int32_t answer = self.pollAnswers.front();
    self.pollAnswers.pop_front();
    return answer;
}

int32_t ScriptedHost::ResetLinkCb(PbxInstance instance) {
    ScriptedHost& self = Self(instance);
    self.journal.push_back("ResetLink");
    self.resets++;
    return 0;
}

}  // namespace pbxtest
