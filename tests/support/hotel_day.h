// SPDX-License-Identifier: MIT
// A hotel day through Run: a host that answers every callback of the host interface, an
// exchange that plays its side of the line, and the check that the driver kept its promise.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/state.h"
#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbxtest::hotel {

enum class Callback : uint8_t {
    LookupGuest,
    FetchRequest,
    CompleteRequest,
    SetRequestStatus,
    ReadByte,
    WriteBytes,
    StopRequested,
    PostCallCharge,
    LogEvent,
    SetLinkAlarm,
    PollLink,
    ResetLink,
};
const char* CallbackName(Callback callback);

// Allocation-failure injection for binaries that replace the allocator: while armed and outside
// host code, every allocation is counted, and the one numbered failAt (from 0) fails.
struct AllocationSwitch {
    bool armed = false;
    int hostDepth = 0;
    long count = 0;
    long failAt = -1;
    bool failed = false;
    bool Counts() const { return armed && hostDepth == 0; }
    // True when this allocation is the one that must fail.
    bool Next() {
        if (!Counts()) return false;
        if (count++ != failAt) return false;
        failed = true;
        return true;
    }
};
extern AllocationSwitch gAllocation;

// One call as PostCallCharge received it, or as the exchange expects it to arrive.
struct CallFields {
    int32_t kind = 105;
    double callTime = 0.0;
    int32_t callTimeStatus = PBX_DATETIME_VALID;
    bool sameTimePointer = true;
    double durationDays = 0.0;
    int32_t durationStatus = PBX_DATETIME_VALID;
    std::string calling;
    int32_t impulses = 0;
    double charge = 0.0;
    std::string called;
};
bool SameCall(const CallFields& a, const CallFields& b);
std::string Describe(const CallFields& call);

struct DataElement {
    std::string field;
    std::string value;
};

// What the driver is to make of a PostCharge's data elements: whether it posts the call, and
// with which fields. Numbers are plain decimal texts; other texts are outside the model.
struct ChargeModel {
    bool valid = false;
    CallFields call;
};
ChargeModel ModelCharge(const std::vector<DataElement>& data);

// "<Msg Command=... Sequence=...>" with one "<Data Field=... Value=.../>" per element.
std::string MessageText(std::string_view command, std::string_view sequence, const std::vector<DataElement>& data);

// A message the driver wrote, read back: one whole text ending in CR LF.
struct Written {
    std::string command;
    int32_t sequence = 0;
    std::vector<DataElement> data;
    std::string Value(std::string_view field) const;
};
bool ParseWritten(std::string_view bytes, Written& out);

enum class MessageKind : uint8_t { ValidCharge, InvalidCharge, Status, Unknown };

// A message the exchange sent on its own, with the Sequence no other of its messages carries.
struct ExchangeMessage {
    int32_t sequence = 0;
    MessageKind kind = MessageKind::Unknown;
    std::string text;
    CallFields call;        // valid charges: what must reach PostCallCharge
    bool answered = false;  // the exchange received an acknowledgement with its Sequence
};

// How the exchange answers a check-in or check-out it received.
enum class Answer : uint8_t {
    Accept,
    Refuse,
    Silent,         // no answer now; a positive one comes with the exchange's next answer
    WrongSequence,  // a positive acknowledgement with a Sequence the driver never uses
};

struct Entry {
    enum Type : uint8_t {
        Post,         // call: the fields; number: -1
        PositiveAck,  // number: Sequence
        NegativeAck,  // number: Sequence
        AckEvent,     // "Primljen je ACK"; flag: the exchange accepted the last check-in/out written
        Fetch,        // number: request id
        Complete,     // number: request id, -1 for a record that is no fetched request
        Status,       // number: request id; text: the status
        HandBack,     // number: request id, fetched and left with the host when Run returned
        RunStart,
        StopAnswer,  // StopRequested answered non-zero, the first time in a Run
        Timeout,     // the timeout procedure's event
        LinkPoll,    // PollLink, once the host has asked to stop
        RunEnd,      // number: Run's result; flag: it threw
        BadWrite,    // text: bytes that are not one whole message
    };
    Entry(Type t) : type(t) {}  // NOLINT: entries are written as {Entry::Type}
    Type type;
    int32_t number = 0;
    bool flag = false;
    std::string text;
    CallFields call;
};

struct RequestInfo {
    std::string code;
    std::string room;
    Answer answer = Answer::Accept;
    bool Known() const { return code == "66" || code == "76" || code == "67" || code == "77"; }
};

// Everything the check needs to know of one day.
struct DayRecord {
    std::vector<ExchangeMessage> sent;  // index: Sequence - 1
    std::vector<RequestInfo> requests;  // index: request id
    std::vector<Entry> journal;         // in the order it happened
    long liveStrings = 0;               // heap blocks made during the day and not released
    bool heapOverflow = false;          // too many live blocks to track
    bool cutShort = false;              // the pass guard ended a day that would not end
    // The day was played out to its end (every charge answered, every request served): each
    // valid charge must then be posted and each request completed, exactly once.
    bool mustFinish = true;
};

// Every broken promise of the day, one text each; empty when the driver kept them all.
std::vector<std::string> CheckDay(const DayRecord& day);

class HotelHost;

// What plays the day: the exchange's script and, in a fuzzer, the answer of every callback.
class Director {
public:
    virtual ~Director() = default;
    // The line has delivered everything: the script may go on.
    virtual void Quiet(HotelHost& host) = 0;
    // The script has nothing more to play.
    virtual bool Finished(const HotelHost& host) const = 0;
    virtual Answer AnswerTo(HotelHost& host, const Written& message) = 0;
    // May replace the answer a callback is about to give (for LookupGuest, true means "fill nothing").
    virtual bool Choose(HotelHost&, Callback, int32_t&) { return false; }
};

struct GuestData {
    std::string guestNumber;
    std::string firstName;
    std::string lastName;
    std::string language;
};

class HotelHost final : public pbx::Platform {
public:
    explicit HotelHost(Director& director);
    HotelHost(const HotelHost&) = delete;
    HotelHost& operator=(const HotelHost&) = delete;

    // Calls Run until the day is over, as a host that restarts the driver after every stop.
    void PlayDay(pbx::DriverState& state);
    DayRecord& Day() { return day_; }
    const DayRecord& Day() const { return day_; }

    // ---- the exchange ----
    // A new message with the next Sequence; returns that Sequence.
    int32_t NewMessage(MessageKind kind, std::string_view command, const std::vector<DataElement>& data);
    // A new PostCharge, valid or not as the driver's rules make it.
    int32_t NewCharge(const std::vector<DataElement>& data);
    // A message built from a text of the caller's (its Sequence must be the next one).
    int32_t NewRawMessage(MessageKind kind, std::string text);
    int32_t NextSequence() const { return static_cast<int32_t>(day_.sent.size()) + 1; }
    // Bytes and "no byte now" answers on the line, in order.
    void Deliver(std::string_view bytes);
    void NoByte(int32_t answer = 1);
    // STX, two bytes, the texts of the messages separated by CR LF, ETX; a "no byte now" answer
    // comes before each of the given offsets into the frame.
    void DeliverFrame(const std::vector<int32_t>& sequences, const std::vector<size_t>& pauses = {});
    // The same with texts of the caller's, which need not be messages the exchange stands by.
    void DeliverTexts(const std::vector<std::string>& texts, const std::vector<size_t>& pauses = {});
    void ResendUnanswered();
    bool LineEmpty() const { return line_.empty(); }
    bool AllChargesAnswered() const;

    // ---- the host ----
    int QueueRequest(std::string code, std::string room, Answer answer = Answer::Accept);
    bool RequestsDone() const { return queue_.empty() && fetched_.empty(); }
    // The request handed out last and not yet completed, or -1.
    int LastFetched() const { return fetched_.empty() ? -1 : fetched_.back(); }
    void SetGuest(const std::string& room, GuestData guest) { guests_[room] = std::move(guest); }
    // PollLink answers -1 for that many polls, then 1.
    void Outage(int polls);
    bool OutageOver() const { return polls_.empty(); }

    // ---- faults and bookkeeping ----
    // Callbacks made so far in the day, each counted once; the position of the next one.
    int64_t Calls() const { return calls_; }
    // Every callback in order with its answer, when set (LookupGuest: 0 filled, 1 left empty).
    std::vector<std::pair<Callback, int32_t>>* callLog = nullptr;
    // When set, the conversation on the line goes to standard error as it happens.
    bool echo = false;
    // After this many callbacks the day is cut short.
    int64_t callLimit = 2000000;
    int64_t clockMs = 5000000;
    // How long a ReadByte without a byte takes.
    int64_t idleReadMs = 250;

    // ---- platform ----
    int64_t MonotonicMs() override { return clockMs; }
    pbx::LocalDateTime LocalNow() override;
    bool ExecutablePath(std::string& path) override;
    char PathSeparator() const override { return '/'; }
    pbx::AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override;
    uint64_t traceLines = 0;
    uint64_t traceBytes = 0;

private:
    struct LineItem {
        int32_t answer;  // 0: the byte
        unsigned char byte;
    };
    struct Scope;  // host code: counted, clock moved, allocations not failed

    bool Override(Callback callback, int32_t& answer);
    void Logged(Callback callback, int32_t answer);
    bool DayOver() const;
    void OnWrite(const Written& message);
    void AnswerCheck(const Written& message);
    void Push(const std::string& text);

    static HotelHost& Self(PbxInstance instance);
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

    Director& director_;
    HostInterface record_{};
    DayRecord day_;
    std::deque<LineItem> line_;
    std::deque<int32_t> polls_;
    std::deque<int> queue_;     // request ids
    std::vector<int> fetched_;  // requests handed out and not yet completed
    std::map<std::string, GuestData> guests_;
    std::vector<int32_t> lateAnswers_;  // Sequences of check-ins answered with silence
    struct LastWrite {
        bool any = false;
        bool accepted = false;
    } lastWrite_;
    int64_t calls_ = 0;
    bool stop_ = false;  // the host wants Run to end: answered until Run returns
    bool cut_ = false;
};

// The scripted hotel day: check-ins and check-outs, charges valid and invalid, status
// messages, an unknown command, split frames, an outage, a check-in the exchange leaves
// unanswered and answers late, and a refused check-out.
class ScriptedDay final : public Director {
public:
    ScriptedDay();
    void Quiet(HotelHost& host) override;
    bool Finished(const HotelHost&) const override { return next_ >= steps_.size(); }
    Answer AnswerTo(HotelHost& host, const Written& message) override;
    bool Choose(HotelHost& host, Callback callback, int32_t& answer) override;
    // The guests the day's requests name.
    static void Guests(HotelHost& host);

    // One callback, the one at this position of the day, answers faultAnswer instead.
    int64_t faultPosition = -1;
    int32_t faultAnswer = 0;

private:
    struct Step {
        bool afterRequests;  // only once every request queued so far is served
        void (*play)(HotelHost&);
    };
    std::vector<Step> steps_;
    size_t next_ = 0;
};

// Plays the scripted day once, the callback at faultPosition (if any) answering faultAnswer,
// and returns what the check found. callLog, when given, receives every callback; record, when
// given, the day.
std::vector<std::string> PlayScriptedDay(int64_t faultPosition = -1, int32_t faultAnswer = 0,
                                         std::vector<std::pair<Callback, int32_t>>* callLog = nullptr,
                                         DayRecord* record = nullptr);

}  // namespace pbxtest::hotel
