// SPDX-License-Identifier: MIT
// A scripted test host: implements every callback of the host interface, answers from
// scripts and records every call with its arguments, so tests can assert exact sequences.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pbxlink/host_interface.h"

namespace pbxtest {

struct LoggedEvent {
    DateTimeValue at;
    std::string text;
};

struct PostedCharge {
    int32_t kind = 0;
    DateTimeValue callTime{};
    bool sameTimePointer = false;
    DateTimeSpanValue duration{};
    std::string callingNumber;
    int32_t impulses = 0;
    double charge = 0.0;
    std::string calledNumber;
};

struct QueuedRequest {
    std::string code;
    std::string room;
    int32_t lookupKey = 0;
};

struct GuestData {
    std::string guestNumber;
    std::string firstName;
    std::string lastName;
    std::string language;
};

// What the driver handed back for a request: its fields as read at the callback.
struct HandedBack {
    std::string code;
    std::string room;
    DateTimeValue fetchedAt{};
    std::string status;  // empty for CompleteRequest
};

class ScriptedHost {
public:
    ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The record to hand to Run; InstanceName points at this object.
    HostInterface& Record() { return record_; }

    // ---- scripts ----
    // Bytes for ReadByte, one per call, in order.
    void Deliver(std::string_view bytes);
    // A frame as the exchange sends it: STX, two bytes, the text, ETX.
    void DeliverFrame(std::string_view text);
    // One ReadByte answer without a byte (any value but 0 and -99).
    void NoByte(int32_t answer = 1);
    // One ReadByte answer of -99.
    void FatalRead();
    // What ReadByte answers once its script is used up.
    int32_t readIdleAnswer = 1;

    std::deque<int32_t> pollAnswers;  // PollLink answers in order, then pollDefault
    int32_t pollDefault = 0;
    std::deque<int32_t> writeAnswers;  // WriteBytes answers in order, then writeDefault
    int32_t writeDefault = 0;

    // StopRequested answers 1 from its call number stopAtCall on (1-based); 0 = never.
    int stopAtCall = 0;
    // Or whenever this answers true.
    std::function<bool()> stopWhen;

    // Hooks that let a test play the exchange or move a clock.
    std::function<void()> onPoll;
    std::function<void(const std::string&)> onWrite;
    std::function<void()> onRead;
    std::function<void(const std::string&)> onEvent;  // after an event is recorded

    std::deque<QueuedRequest> queue;          // what FetchRequest hands out
    std::map<std::string, GuestData> guests;  // what LookupGuest fills, by room

    // ---- records ----
    std::vector<std::string> journal;  // every call in order, e.g. "PollLink", "LogEvent Text"
    std::vector<LoggedEvent> events;
    std::vector<int32_t> alarms;
    int resets = 0;
    std::vector<std::string> writes;  // bytes of every WriteBytes call
    std::vector<PostedCharge> charges;
    std::vector<HandedBack> completed;
    std::vector<HandedBack> statuses;
    std::vector<std::string> lookups;  // room argument of every LookupGuest
    int stopCalls = 0;
    int pollCalls = 0;
    int readCalls = 0;
    int fetchCalls = 0;

    std::vector<std::string> EventTexts() const;
    // True once every scripted ReadByte answer has been given.
    bool ScriptDrained() const { return reads_.empty(); }

private:
    struct ReadStep {
        int32_t answer;
        unsigned char byte;
    };
    std::deque<ReadStep> reads_;
    HostInterface record_{};

    static ScriptedHost& Self(PbxInstance instance);
    static int32_t PBXLINK_CALL LookupGuestCb(PbxInstance, PbxString room, GuestRecord* guest);
    static int32_t PBXLINK_CALL FetchRequestCb(PbxInstance, RequestRecord* request);
    static int32_t PBXLINK_CALL CompleteRequestCb(PbxInstance, RequestRecord* request);
    static int32_t PBXLINK_CALL SetRequestStatusCb(PbxInstance, const char* status, RequestRecord* request);
    static int32_t PBXLINK_CALL ReadByteCb(PbxInstance, unsigned char* byte);
    static int32_t PBXLINK_CALL WriteBytesCb(PbxInstance, const char* bytes, int32_t count);
    static int32_t PBXLINK_CALL StopRequestedCb(PbxInstance);
    static int32_t PBXLINK_CALL PostCallChargeCb(PbxInstance, int32_t kind, const DateTimeValue* callTime,
                                                 const DateTimeValue* callTimeAgain, const DateTimeSpanValue* duration,
                                                 const char* callingNumber, int32_t impulses, double charge,
                                                 const char* calledNumber);
    static int32_t PBXLINK_CALL LogEventCb(PbxInstance, const DateTimeValue* when, const char* text);
    static int32_t PBXLINK_CALL SetLinkAlarmCb(PbxInstance, int32_t failed);
    static int32_t PBXLINK_CALL PollLinkCb(PbxInstance);
    static int32_t PBXLINK_CALL ResetLinkCb(PbxInstance);
};

}  // namespace pbxtest
