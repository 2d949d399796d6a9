// SPDX-License-Identifier: MIT
// A site's conversation from its trace files: every line of every file in time order, each
// received text cut into its messages, every acknowledgement paired with the message it answers,
// and what an integrator looks for marked: timeouts, outages, recoveries, gaps in the exchange's
// numbering, negative acknowledgements, unanswered messages and frames that could not be read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/message.h"
#include "trace/trace_file.h"

namespace pbxtrace {

enum class Direction { FromExchange, ToExchange, State };

enum Mark : uint32_t {
    kStart = 1u << 0,        // "Pokretanje komunikacije": the host called Run
    kOutage = 1u << 1,       // the line went down
    kRecovery = 1u << 2,     // the line came back
    kTimeout = 1u << 3,      // the timeout procedure
    kSuspended = 1u << 4,    // the day's file is full: no more traffic (or state changes) traced that day
    kGap = 1u << 5,          // the exchange's numbering skipped numbers (gapFrom..gapTo)
    kNegative = 1u << 6,     // an acknowledgement that refuses (either side)
    kUnparseable = 1u << 7,  // not well-formed XML, or received text without a message
    kUnanswered = 1u << 8,   // a message that never got its acknowledgement
    kStray = 1u << 9,        // an acknowledgement that answers nothing in the trace
    kLate = 1u << 10,        // an answer that came after the driver had given up on it
    kCutOff = 1u << 11,      // the file ends inside this line
};

struct Event {
    Civil local;      // the date of the file's name and the time of the line
    int64_t utc = 0;  // seconds since 1970 by the site's zone, for durations
    Direction direction = Direction::State;
    std::string state;  // a state line's text (Windows-1250)
    Message message;    // a traffic event's message (or the text that held none)
    bool isMessage = false;
    uint32_t marks = 0;
    int64_t gapFrom = 0, gapTo = 0;
    long answers = -1;         // an acknowledgement: the event it answers
    long answeredBy = -1;      // a message: the acknowledgement that answers it
    int64_t roundTripMs = -1;  // on the acknowledgement; the trace has whole seconds
    size_t file = 0;           // index into Conversation::files
    size_t line = 0;           // physical line in that file
    std::string head;          // drawn by StreamConversation as StreamOptions::head says
};

// A file to read: from disk by its path, or these bytes (read as if the path held them).
struct InputFile {
    std::string path;
    std::optional<std::string> bytes;
};

struct FileInfo {
    std::string path;
    Civil day;
    bool named = false;  // the date came from the name
    std::string tag;
    int32_t number = 0;
    size_t bytes = 0;
};

struct Conversation {
    std::vector<FileInfo> files;  // in time order
    std::vector<Event> events;    // in time order
    Notes notes;
};

// The site's local time: TZ rules of the process (set TZ for another site's zone). The fall-back
// hour of a daylight-saving change is read in file order: a time that repeats is the later one.
class Zone {
public:
    // Seconds since 1970 of a local civil time; `after` is the previous line's in the same file.
    int64_t ToUtc(const Civil& local, int64_t after);

private:
    struct Day {
        bool changes = false;
        int64_t offset = 0;  // civil - utc on a day without a change
    };
    std::map<int64_t, Day> days_;
};

// Called after each file, for progress: files done, bytes done.
using Progress = void (*)(void* context, size_t files, size_t bytes);

// Reads the files (any order: they are put in the order of their days) into one conversation.
Conversation ReadConversation(std::vector<InputFile> files, Progress progress = nullptr, void* context = nullptr);

// Takes the events of a conversation read as a stream, each once it is final (paired, marked),
// in time order. `index` is the event's place in the whole conversation (as in
// Conversation::events); `answered` is the message an acknowledgement answers (its time,
// Command, Sequence and Room or CallingNumber at least), or null. The sink may move from `e`.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void Take(long index, Event& e, const Event* answered) = 0;
};

// What the reader renders of each event while it decodes it (on the decoding threads), before it
// is paired: the part of its line that pairing does not change (Event::head).
enum class LineHead { None, Text, Json };

struct StreamOptions {
    LineHead head = LineHead::None;
    bool colour = false;   // for LineHead::Text
    bool keepText = true;  // false: a message's text is dropped once decoded (and its head drawn)
    // false: of a message's data elements only those that pairing, the marks and the filters
    // read are kept (Success, ErrorCode, ErrorMsg, Room, CallingNumber) once its head is drawn.
    bool keepFields = true;
    int threads = -1;  // threads that decode days besides the one that pairs; -1: by the cores
    // With threads: the sink takes the events on a thread of its own, a day behind the pairing.
    // false: on the pairing thread, for a sink that keeps much of what it is given, whose memory
    // would grow with the days read if it were made and freed on threads apart.
    bool handOn = true;
    Progress progress = nullptr;
    void* context = nullptr;
};

// Reads the files day by day in date order, decoding the next days on other threads while this
// one pairs and hands out the current; what stays open across midnight (a message not yet
// answered, the exchange's last Sequence, received text not yet cut into a message) is carried
// over, and only that: memory does not grow with the number of days. files and notes are filled
// as in ReadConversation; events go to the sink instead.
void StreamConversation(std::vector<InputFile> files, EventSink& sink, Conversation& read,
                        const StreamOptions& options = {});

// The state lines the driver writes, each told apart; None for a text the driver does not write.
enum class StateLine {
    None,
    Start,             // "Pokretanje komunikacije"
    Outage,            // the line went down
    Recovery,          // the line came back
    Timeout,           // the timeout procedure
    DamagedFrame,      // a frame dropped as damaged, without an answer
    TrafficSuspended,  // the day's file is full: no more traffic traced that day
    StatesSuspended,   // too many state changes: no more of them traced that day
};
StateLine StateLineOf(std::string_view text);

// What a state line of the driver means for the integrator: kStart, kOutage, kRecovery, kTimeout,
// kSuspended (either suspension), or 0 (a damaged frame, or a text the driver does not write).
uint32_t StateMark(std::string_view text);

}  // namespace pbxtrace
