// SPDX-License-Identifier: MIT
// The replay's course through the recorded lines and its comparison of the driver's lines.
#include "exchange/replay_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "trace/conversation.h"

namespace pbxsim {
namespace {

// Moves a cursor through the recorded lines, turning them into actions for the caller, and holds
// the driver's live lines against the recorded ones. Advance plays lines until one has to wait,
// and wakeAtMs_ then holds the earliest time at which waiting could end. A Sent line becomes an
// entry in expected_; a Received or State line waits until Settled finds each entry matched or
// past its deadline. DriverLine, Connected and ClosedByHost bring in what the host did between
// calls. Drops and listener changes count as done once their action is queued, so the caller must
// carry out the actions in order.
constexpr int64_t kNow = std::numeric_limits<int64_t>::min();

// The messages that begin with an entry in the host's database: PlaySent has them queued before it
// expects them. Other Sent lines are only expected.
bool IsRequest(const Message& m) { return m.command == "CheckIn" || m.command == "CheckOut"; }

std::string Quoted(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }

// The message's text with the values of its Date and Time fields left out: the driver composes
// them from its clock, so a replay's own are no difference.
std::string WithoutDateAndTime(std::string text) {
    for (const char* key : {"Field=\"Date\" Value=\"", "Field=\"Time\" Value=\""}) {
        const std::string k = key;
        // Only the value is cut and the field stays: Field="Time" Value="0815" becomes
        // Field="Time" Value="". The search goes on behind the key, so an emptied field is not
        // found again; a value without its closing quote is left as it is.
        for (size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + k.size())) {
            const size_t start = at + k.size();
            const size_t end = text.find('"', start);
            if (end == std::string::npos) break;
            text.erase(start, end - start);
        }
    }
    return text;
}

using pbxtrace::StateLine;
using pbxtrace::StateLineOf;

// The state changes after which the driver's receive state starts again: the next frame is a new
// one. A damaged frame's line needs none, its frame is closed where it was sent.
bool RestartsReceiving(StateLine s) {
    return s == StateLine::Start || s == StateLine::Outage || s == StateLine::Recovery || s == StateLine::Timeout ||
           s == StateLine::TrafficSuspended;
}

size_t FindLastNoCase(const std::string& text, std::string_view marker) {
    // The position is tested before it is lowered, so 0 is still tried and an empty text ends at
    // once. Places too near the end to hold the marker are skipped.
    for (size_t at = text.size(); at-- > 0;) {
        if (at + marker.size() > text.size()) continue;
        bool same = true;
        for (size_t k = 0; k < marker.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(text[at + k])) ==
                   std::tolower(static_cast<unsigned char>(marker[k]));
        if (same) return at;
    }
    return std::string::npos;
}

// Whether a message is still open after this text: one begun here without its end, or one
// begun before that this text does not end.
bool LeavesMessageOpen(const std::string& text, bool openBefore) {
    const size_t start = FindLastNoCase(text, "<Msg ");
    const size_t end = FindLastNoCase(text, "</Msg>");
    // The last markers decide: "</Msg><Msg " leaves a message open, "<Msg ...></Msg>" does not. A
    // text with neither marker, the middle of a long message, keeps the state it found.
    if (start != std::string::npos) return end == std::string::npos || start > end;
    return end == std::string::npos && openBefore;
}

}  // namespace

std::string ReplayReport::Line() const {
    return std::string(difference ? "difference " : "note ") + (after ? "after " : "at ") + RecordedTimeText(at) +
           ": " + text;
}

ReplayEngine::ReplayEngine(std::vector<TraceLine> lines, ReplayConfig config)
    : lines_(std::move(lines)), config_(config) {}

// Turns a recorded time in seconds into the clock's milliseconds, counted from the anchor. With
// the anchor at second 100 and 5000 ms and a speed of 2, second 110 is due at 5000 + 10 * 1000 / 2
// = 10000. Times before the anchor are due at the anchor. Without pacing or an anchor the result
// is the lowest number there is, so no line waits for it.
int64_t ReplayEngine::DueMs(int64_t at) const {
    if (config_.speed <= 0 || !anchored_) return kNow;
    const double seconds = static_cast<double>(std::max<int64_t>(0, at - anchorAt_));
    return anchorMs_ + static_cast<int64_t>(std::llround(seconds * 1000.0 / config_.speed));
}

// At speed 10 a recorded second lasts 100 ms: a line reached 80 ms late leaves the anchor alone,
// one 250 ms late becomes the new anchor. The first line reached sets it. The test for a missing
// anchor must come first, since subtracting DueMs's lowest number would overflow.
void ReplayEngine::Reached(int64_t at, int64_t nowMs) {
    if (config_.speed <= 0) return;
    // Later than one recorded second: the driver or the host took their time, and the rest of the
    // day keeps its spacing from here instead of rushing to catch up.
    if (!anchored_ || nowMs - DueMs(at) > static_cast<int64_t>(1000.0 / config_.speed)) {
        anchored_ = true;
        anchorMs_ = nowMs;
        anchorAt_ = at;
    }
}

// Keeps the earliest of the times asked for. Advance clears it at its start, so whatever still
// waits must ask again in every call.
void ReplayEngine::Wake(int64_t atMs) {
    if (!wakeAtMs_ || atMs < *wakeAtMs_) wakeAtMs_ = atMs;
}

void ReplayEngine::Report(bool difference, size_t line, std::string text, bool after) {
    ReplayReport r;
    r.difference = difference;
    // Past the last line, the report carries the last line's time; an empty trace gives 0.
    r.at = line < lines_.size() ? lines_[line].at : (lines_.empty() ? 0 : lines_.back().at);
    r.after = after;
    r.text = std::move(text);
    if (difference) ++counts_.differences;
    reports_.push_back(std::move(r));
}

std::vector<ReplayReport> ReplayEngine::TakeReports() {
    std::vector<ReplayReport> out;
    // The swap empties the engine's list, so a report is handed out once.
    out.swap(reports_);
    return out;
}

std::string ReplayEngine::Describe(const Message& m) {
    return m.command + " Sequence " + (m.hasSequence ? std::to_string(m.sequence) : std::string("(none)"));
}

// An expected line past its deadline is reported and dropped, so a silent driver delays the day
// but does not stop it. With deadlines of 5000 and 7000, a call at 5000 reports the first, asks to
// be woken at 7000 and returns false.
bool ReplayEngine::Settled(int64_t nowMs) {
    for (auto it = expected_.begin(); it != expected_.end();) {
        if (nowMs >= it->deadlineMs) {
            Report(true, it->line, "the driver did not send " + Describe(it->message) + ": " + lines_[it->line].text);
            it = expected_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& e : expected_) Wake(e.deadlineMs);
    return expected_.empty();
}

// Whether the host is connected; if not, sees to it that it can connect and watches the time. The
// listener's opening is queued once, not in every call that waits.
bool ReplayEngine::Connection(int64_t nowMs) {
    if (connected_) return true;
    if (!listenerOpen_) {
        actions_.push_back({ReplayAction::Kind::OpenListener, {}, {}});
        listenerOpen_ = true;
    }
    if (!everConnected_) return false;  // the first connection is the integrator's to make, whenever
    // Needs lineSinceMs_ to be set by the caller: with its unset -1 the wait would look long over.
    if (nowMs - lineSinceMs_ >= config_.connectWaitMs) {
        Report(true, cursor_,
               "the host did not connect again within " + std::to_string(config_.connectWaitMs / 1000) +
                   " s; the rest of the trace is not played");
        // Without a host nothing more can be compared, so the replay ends here. Callers turn the
        // false into Course::Wait, which keeps Advance from moving the cursor beyond the end.
        cursor_ = lines_.size();
        done_ = true;
        return false;
    }
    Wake(lineSinceMs_ + config_.connectWaitMs);
    return false;
}

// The next line the replay has to wait at. Sent lines before it are passed over, as they show what
// the driver did in between.
size_t ReplayEngine::NextBlockingLine() const {
    size_t i = cursor_;
    while (i < lines_.size() && lines_[i].kind == TraceLine::Kind::Sent) ++i;
    return i;
}

// Plays as many lines as can go now, so a single call may return several actions. Once the cursor
// is behind the last line, Finish decides when the replay is over.
std::vector<ReplayAction> ReplayEngine::Advance(int64_t nowMs) {
    wakeAtMs_.reset();
    while (!done_ && cursor_ < lines_.size()) {
        const Course course = Play(lines_[cursor_], nowMs);
        if (course == Course::Wait) return TakeActions();
        if (course == Course::Next) NextLine(nowMs);
    }
    if (!done_) Finish(nowMs);
    return TakeActions();
}

void ReplayEngine::NextLine(int64_t nowMs) {
    ++cursor_;
    // The marks of waiting belong to one line: -1 means that the next line's wait has not begun.
    lineSinceMs_ = -1;
    lineDue_ = false;
    lastActivityMs_ = nowMs;
}

std::vector<ReplayAction> ReplayEngine::TakeActions() {
    std::vector<ReplayAction> out;
    out.swap(actions_);
    return out;
}

// The end needs every expected line settled and then a quiet time of settleMs, so that a line the
// driver sends too many is still caught. A line or a connection coming in meanwhile starts the
// quiet time anew.
void ReplayEngine::Finish(int64_t nowMs) {
    if (!Settled(nowMs)) return;
    if (nowMs - lastActivityMs_ >= config_.settleMs) {
        done_ = true;
        return;
    }
    Wake(lastActivityMs_ + config_.settleMs);
}

bool ReplayEngine::Due(int64_t at, int64_t nowMs) {
    const int64_t due = DueMs(at);
    if (nowMs < due) {
        Wake(due);
        return false;
    }
    // Only a line that really goes on is reached; if it is late, the anchor moves and later lines
    // keep their distance to it.
    Reached(at, nowMs);
    return true;
}

ReplayEngine::Course ReplayEngine::Play(const TraceLine& l, int64_t nowMs) {
    // Sent lines do not wait for one another, so several can be expected at once, and DriverLine
    // may match them in another order than recorded.
    if (l.kind == TraceLine::Kind::Sent) return PlaySent(l, nowMs);
    // A received frame or a state change waits for every line the driver sent before it.
    if (!Settled(nowMs)) return Course::Wait;
    if (lineSinceMs_ < 0) lineSinceMs_ = nowMs;  // the waits at this line count from here
    if (l.kind == TraceLine::Kind::Received) return PlayReceived(l, nowMs);
    return PlayState(l, nowMs);
}

ReplayEngine::Course ReplayEngine::PlaySent(const TraceLine& l, int64_t nowMs) {
    if (lineSinceMs_ < 0) lineSinceMs_ = nowMs;
    std::string error;
    auto m = ReadRawMessage(l.text, error);
    // A recorded line that cannot be read is the trace's trouble and not the driver's, hence a
    // note and no difference.
    if (!m) {
        Report(false, cursor_, "a recorded TX line that holds no message (" + error + "); nothing expected for it");
        return Course::Next;
    }
    if (IsRequest(*m)) {
        // The connection is asked for first: the schedule's anchor is then set when the host is
        // there, not while it is still awaited. The same order holds in PlayReceived.
        if (!Connection(nowMs) || !Due(l.at, nowMs)) return Course::Wait;
        QueueRequest(*m);
    }
    // The wait counts from the later of now and the line's time: at 5000, a line due at 8000 with
    // a wait of 3000 may come until 11000. Without pacing DueMs gives the lowest number, so now is
    // taken.
    expected_.push_back({cursor_, *m, std::max(nowMs, DueMs(l.at)) + config_.answerWaitMs});
    return Course::Next;
}

void ReplayEngine::QueueRequest(const Message& m) {
    // The message is still expected afterwards, so if the driver does not send it, a difference
    // follows this note.
    if (!config_.canQueue) {
        Report(false, cursor_, "no host database to queue the request for " + Describe(m) + " into (--host-db)");
        return;
    }
    ReplayRequest r;
    r.code = m.command == "CheckIn" ? "66" : "67";
    r.room = m.Field("Room").value_or("");
    r.guestNumber = m.Field("GuestNo").value_or("");
    r.firstName = m.Field("FirstName").value_or("");
    r.lastName = m.Field("LastName").value_or("");
    r.language = m.Field("Language").value_or("");
    actions_.push_back({ReplayAction::Kind::QueueRequest, {}, r});
    ++counts_.requestsQueued;
}

ReplayEngine::Course ReplayEngine::PlayReceived(const TraceLine& l, int64_t nowMs) {
    if (!Connection(nowMs) || !Due(l.at, nowMs)) return Course::Wait;
    // Changed only now, as it goes out, because the driver's own number is not known before its
    // message has come.
    const std::string text = Renumbered(l.text);
    if (text != l.text && !renumberNoted_) {
        renumberNoted_ = true;
        Report(false, cursor_,
               "the exchange's acknowledgements of the driver's messages go out with the Sequence the driver "
               "used (said once): " +
                   text);
    }
    SendFrame(text);
    return Course::Next;
}

// Looks one line ahead, since the trace tells of the damage only after the frame's text.
bool ReplayEngine::DamagedNext() const {
    return cursor_ + 1 < lines_.size() && lines_[cursor_ + 1].kind == TraceLine::Kind::State &&
           StateLineOf(lines_[cursor_ + 1].text) == StateLine::DamagedFrame;
}

void ReplayEngine::SendFrame(const std::string& text) {
    // The driver traces what each read brought: a frame the line paused in comes as several
    // lines. A message lies within one frame, so a line that leaves one open goes on in the
    // next frame's place, unless the driver then dropped it as damaged (its frame ended).
    std::string frame;
    if (!frameOpen_) {
        // A frame begins with STX and two digits that run from 00 to 99 and start over: a counter
        // of 123 gives "23".
        const char counter[] = {'\x02', static_cast<char>('0' + frameCounter_ / 10 % 10),
                                static_cast<char>('0' + frameCounter_ % 10)};
        ++frameCounter_;
        // The length is given because the array has no closing zero.
        frame.assign(counter, 3);
    }
    frame += text;
    // Reads the old state before it is replaced. A message recorded in two lines goes out as STX,
    // digits and the first part, then the second part and ETX; the ETX is held back until the
    // message ends or is known to be damaged.
    frameOpen_ = LeavesMessageOpen(text, frameOpen_) && !DamagedNext();
    if (!frameOpen_) frame += '\x03';
    actions_.push_back({ReplayAction::Kind::SendFrame, frame, {}});
    // Only the piece with the STX counts, so a frame sent in parts is one frame.
    if (frame[0] == '\x02') ++counts_.framesSent;
}

ReplayEngine::Course ReplayEngine::PlayState(const TraceLine& l, int64_t nowMs) {
    StateLine state = StateLineOf(l.text);
    // The next received line then begins with a new STX and counter, even if a message was left
    // open.
    if (RestartsReceiving(state)) frameOpen_ = false;
    // The first start is the one the replay itself stands for, so nothing has to be done for it.
    if (state == StateLine::Start && !startSeen_) {
        startSeen_ = true;
        return Course::Next;
    }
    if (state == StateLine::Start) {
        // Only the host can load the driver anew; a new connection is the nearest the replay gets.
        if (notedLine_ != cursor_) {
            notedLine_ = cursor_;
            Report(false, cursor_,
                   "the driver was started again here; the replay cannot restart the host and "
                   "has it connect anew instead");
        }
        state = StateLine::Recovery;
    }
    switch (state) {
        case StateLine::Outage: return PlayOutage(l, nowMs);
        case StateLine::Recovery: return PlayRecovery(l, nowMs);
        case StateLine::Timeout: return PlayTimeout(nowMs);
        case StateLine::TrafficSuspended:
            Report(false, cursor_,
                   "the day's trace file was full: no traffic recorded from here to the end of the day");
            return Course::Next;
        case StateLine::Start:
        // Nothing to do here: the damage was already taken into account when SendFrame looked
        // ahead and closed the frame.
        case StateLine::DamagedFrame:
        case StateLine::StatesSuspended:
        case StateLine::None: return Course::Next;
    }
    return Course::Next;
}

// The engine marks the connection as gone itself, so a ClosedByHost that still comes for it is
// passed over. Only closings made by the replay are counted here, not the host's own.
void ReplayEngine::DropConnection() {
    actions_.push_back({ReplayAction::Kind::Drop, {}, {}});
    connected_ = false;
    ++counts_.drops;
}

ReplayEngine::Course ReplayEngine::PlayOutage(const TraceLine& l, int64_t nowMs) {
    if (!Due(l.at, nowMs)) return Course::Wait;
    if (connected_) DropConnection();
    // With the listener closed too, the host's attempts to connect fail until a later line needs
    // the connection and Connection opens it again.
    if (listenerOpen_) {
        actions_.push_back({ReplayAction::Kind::CloseListener, {}, {}});
        listenerOpen_ = false;
    }
    return Course::Next;
}

ReplayEngine::Course ReplayEngine::PlayRecovery(const TraceLine& l, int64_t nowMs) {
    if (!Due(l.at, nowMs)) return Course::Wait;
    // The line was first seen when the one before it was done, perhaps an hour of recorded outage
    // ago. Counting from there would use up the host's time to connect before it could, so the
    // wait starts over once, when the recovery is due.
    if (!lineDue_) {
        lineDue_ = true;
        lineSinceMs_ = nowMs;  // the wait for the connection counts from the recovery's time
    }
    // Every recovery must have a connection of its own. If connection 1 is claimed and the host
    // has already come back as 2, the recovery passes at once. If 2 is claimed as well, that
    // connection is dropped and the recovery waits for 3.
    if (connected_ && connectionSerial_ > claimedSerial_) {
        claimedSerial_ = connectionSerial_;
        return Course::Next;
    }
    if (connected_) DropConnection();  // the host is still on the connection an earlier recovery stood for
    return Connection(nowMs) ? Course::Again : Course::Wait;
}

// Not held to the recorded time, since it is the driver that decides when to reset. A reset that
// ClosedByHost has already counted is used up by this line; otherwise the line waits for
// resetWaitMs, after which the missing reset is a difference and the replay goes on.
ReplayEngine::Course ReplayEngine::PlayTimeout(int64_t nowMs) {
    if (expectedResets_ > 0) {
        --expectedResets_;
        return Course::Next;
    }
    if (nowMs - lineSinceMs_ >= config_.resetWaitMs) {
        Report(true, cursor_,
               "the driver did not reset the line within " + std::to_string(config_.resetWaitMs / 1000) +
                   " s: the trace shows a timeout here");
        return Course::Next;
    }
    Wake(lineSinceMs_ + config_.resetWaitMs);
    return Course::Wait;
}

void ReplayEngine::Connected(int64_t nowMs) {
    connected_ = true;
    // From the first connection on, a missing one is waited for only as long as connectWaitMs
    // allows.
    everConnected_ = true;
    ++connectionSerial_;
    lastActivityMs_ = nowMs;
}

void ReplayEngine::ClosedByHost(int64_t nowMs) {
    if (!connected_) return;  // closed by the replay already
    connected_ = false;
    lastActivityMs_ = nowMs;
    // The driver may reset while the cursor still stands on Sent lines before the timeout. The
    // closing is then counted in expectedResets_ for PlayTimeout to use up, and is no difference.
    const size_t next = NextBlockingLine();
    if (next < lines_.size() && lines_[next].kind == TraceLine::Kind::State &&
        StateLineOf(lines_[next].text) == StateLine::Timeout) {
        ++expectedResets_;
        return;
    }
    // Dated by the last line played, with "after", because no recorded line belongs to it.
    Report(true, cursor_ > 0 ? cursor_ - 1 : 0,
           "the host closed the connection (the driver reset the line) where the trace shows no timeout", true);
}

// Returns what differs, joined by semicolons; an empty text means the messages agree.
std::string ReplayEngine::Compare(const Message& recorded, std::string_view recordedText, const Message& sent,
                                  std::string_view sentText) const {
    std::vector<std::string> parts;
    if (recorded.hasSequence != sent.hasSequence || recorded.sequence != sent.sequence)
        parts.push_back("Sequence " + (recorded.hasSequence ? std::to_string(recorded.sequence) : std::string("none")) +
                        " recorded, " + (sent.hasSequence ? std::to_string(sent.sequence) : std::string("none")) +
                        " sent");
    // Date and Time are left out for requests only; in other messages a differing field counts.
    const bool clockFields = IsRequest(recorded);
    auto kept = [&](const Fields& fields) {
        Fields out;
        for (const auto& f : fields)
            if (!clockFields || (f.first != "Date" && f.first != "Time")) out.push_back(f);
        return out;
    };
    const Fields r = kept(recorded.fields), s = kept(sent.fields);
    // Fields are compared by their place. If Room and Name are recorded and only Name is sent,
    // field 1 shows Room against Name, and the recorded Name is then told as not sent.
    for (size_t i = 0; i < std::max(r.size(), s.size()); ++i) {
        if (i < r.size() && i < s.size() && r[i] == s[i]) continue;
        if (i < r.size() && i < s.size() && r[i].first == s[i].first) {
            parts.push_back(r[i].first + " " + Quoted(r[i].second) + " recorded, " + Quoted(s[i].second) + " sent");
        } else if (i < r.size() && i < s.size()) {
            parts.push_back("field " + std::to_string(i + 1) + ": " + r[i].first + " recorded, " + s[i].first +
                            " sent");
        } else if (i < r.size()) {
            parts.push_back(r[i].first + " " + Quoted(r[i].second) + " recorded, not sent");
        } else {
            parts.push_back(s[i].first + " " + Quoted(s[i].second) + " sent, not recorded");
        }
    }
    // Reached only when number and fields agree, so it finds what the parsed message does not
    // show, such as spacing.
    if (parts.empty() && WithoutDateAndTime(std::string(recordedText)) != WithoutDateAndTime(std::string(sentText)))
        parts.push_back("other bytes" + std::string(clockFields ? " (Date and Time aside)" : "") + ": recorded " +
                        std::string(recordedText) + " sent " + std::string(sentText));
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "; ") + p;
    return joined;
}

// Whether the driver's number fits the distance known so far between the trace's numbering and its
// own. Numbers run around at 32768: 5 recorded and 32760 sent are 13 apart. The remainder is taken
// twice because it is negative for a negative difference.
bool ReplayEngine::Numbering(size_t line, int64_t recorded, int64_t sent) {
    const int64_t distance = ((recorded - sent) % 32768 + 32768) % 32768;
    const bool first = !numberingSeen_;
    numberingSeen_ = true;
    if (distance == 0) {
        offset_ = 0;
        return true;
    }
    if (distance == offset_) return true;
    // The new distance is kept even when it is about to be judged wrong, so one jump is reported
    // once and the messages after it are compared by the new distance.
    offset_ = distance;
    // With 100 recorded and 0 sent, 100 is taken as the distance, and 101 against 1 then fits. If
    // 103 comes against 2, the distance is 101 and the number is reported.
    if (first && sent == 0) {
        // A day's file usually begins in the middle of the driver's numbering, where a driver
        // loaded for the replay does not (it starts at 0): the distance is taken as given.
        Report(false, line,
               "the trace's numbering of the driver's messages is " + std::to_string(distance) +
                   " ahead of the driver's here (Sequence " + std::to_string(recorded) + " recorded, " +
                   std::to_string(sent) + " sent); the driver's messages are compared by that distance");
        return true;
    }
    return false;
}

// Gives a recorded acknowledgement the number the live driver used, as DriverLine noted it. Other
// messages, and numbers without an entry, go out as recorded.
std::string ReplayEngine::Renumbered(const std::string& text) {
    if (renumbered_.empty()) return text;
    std::string error;
    auto m = ReadRawMessage(text, error);
    if (!m || !m->hasSequence) return text;
    std::string command = m->command;
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = renumbered_.find(m->sequence);
    if (command != "acknowledgment" || it == renumbered_.end()) return text;
    // The number as written in the Msg tag, whatever the letter case of its attribute's name.
    const size_t open = text.find("<Msg"), close = text.find('>', open);
    const std::string digits = std::to_string(m->sequence);
    // The quoted number may also be another attribute's value, so each place within the tag is
    // tried until the nine characters before it read "sequence=". If none does, the text stays as
    // it was.
    for (size_t at = text.find('"' + digits + '"', open); at != std::string::npos && at < close;
         at = text.find('"' + digits + '"', at + 1)) {
        std::string before = text.substr(at >= 9 ? at - 9 : 0, at >= 9 ? 9 : at);
        for (char& c : before) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (before != "sequence=") continue;
        std::string out = text;
        out.replace(at + 1, digits.size(), std::to_string(it->second));
        return out;
    }
    return text;
}

void ReplayEngine::DriverLine(std::string_view line, int64_t nowMs) {
    lastActivityMs_ = nowMs;
    // Lines the trace does not have are dated by the last line played, or by the first if none
    // was.
    const size_t last = cursor_ > 0 ? cursor_ - 1 : 0;
    std::string error;
    auto m = ReadRawMessage(line, error);
    if (!m) {
        Report(true, last, "the driver sent a line that holds no message (" + error + "): " + std::string(line), true);
        return;
    }
    // A line with the same command and number is preferred; failing that, the oldest expected one
    // of that command is taken. A wrong number then shows as one difference in Sequence, not as
    // one message missing and another too many.
    auto found = std::find_if(expected_.begin(), expected_.end(), [&](const Expected& e) {
        return e.message.command == m->command && e.message.hasSequence == m->hasSequence &&
               e.message.sequence == m->sequence;
    });
    if (found == expected_.end())
        found = std::find_if(expected_.begin(), expected_.end(),
                             [&](const Expected& e) { return e.message.command == m->command; });
    if (found == expected_.end()) {
        Report(true, last,
               "the driver sent " + Describe(*m) + ", which the trace does not have here: " + std::string(line), true);
        return;
    }
    ++counts_.compared;
    // An answer that kept the replay waiting moves the rest of the day back.
    Reached(lines_[found->line].at, nowMs);
    Message sent = *m;
    std::string sentText(line);
    // The distance in numbering is allowed for requests only; other messages are compared by their
    // number as sent.
    if (IsRequest(found->message) && m->hasSequence && found->message.hasSequence) {
        const int64_t recorded = found->message.sequence;
        if (Numbering(found->line, recorded, m->sequence)) {
            // Judged as if numbered as recorded: the rest of the message still counts.
            sent.sequence = recorded;
            // The text is changed along with the number, or the comparison of bytes in Compare
            // would still find the difference. The map for acknowledgements is kept whatever the
            // judgement; an entry is erased when the numbers agree, as one left from an earlier
            // use of the number would misdirect the acknowledgement.
            const std::string from = "Sequence=\"" + std::to_string(m->sequence) + "\"";
            if (size_t at = sentText.find(from); at != std::string::npos)
                sentText.replace(at, from.size(), "Sequence=\"" + std::to_string(recorded) + "\"");
        }
        // The exchange's acknowledgement of it goes out with the number the driver used, so that
        // one difference in numbering does not turn into a timeout and a reset.
        if (m->sequence != recorded)
            renumbered_[recorded] = m->sequence;
        else
            renumbered_.erase(recorded);
    }
    const std::string difference = Compare(found->message, lines_[found->line].text, sent, sentText);
    if (!difference.empty()) Report(true, found->line, "TX " + Describe(found->message) + ": " + difference);
    // Erased last, since the report and the comparison above still read the entry.
    expected_.erase(found);
}

}  // namespace pbxsim
