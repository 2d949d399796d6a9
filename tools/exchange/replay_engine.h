// SPDX-License-Identifier: MIT
// The replay of a recorded day: which recorded line comes next, when it is due, and how what the
// driver sends compares with what it sent that day. No clock and no sockets here: the times are
// passed in and the engine says what to do, so every wait and limit can be driven exactly.
//
// How the day is played. The recorded lines are taken in order:
// - a received frame text (RX) is sent to the driver as one frame of its own, once every line the
//   driver sent before it in the trace has come again (or been given up) and its time has come;
// - a sent line (TX) is expected from the driver from then on; a CheckIn or CheckOut is caused
//   first: the driver sends them for requests of the host's queue, so the replay queues the same
//   request (room, guest and names as the message carried them) at the line's time, and the
//   host's next fetch makes the driver send it;
// - an outage closes the connection and refuses new ones until the next recovery's time; a
//   recovery waits for the host's next connection (closing the current one when the host is
//   still on the connection an earlier recovery stood for); a timeout waits for the driver's own
//   reset of the line, which the reference host makes by closing its connection.
// The driver's own numbering is compared by its distance to the trace's, taken from the first
// request (a day's file begins where the site's driver had got to; a driver loaded for the replay
// starts at 0), and the exchange's acknowledgement of a request carries the driver's number.
// Times keep the recorded spacing, divided by the speed, from the last point where the replay
// had to wait for the driver longer than one recorded second; at speed 0 nothing waits for the
// clock, only for the driver.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/trace_reader.h"
#include "exchange/wire.h"

namespace pbxsim {

struct ReplayConfig {
    double speed = 1;               // recorded seconds per real second; 0: as fast as the driver answers
    int64_t answerWaitMs = 5000;    // for each recorded TX from its time on
    int64_t connectWaitMs = 30000;  // for the host to connect again after an outage or a recovery
    int64_t resetWaitMs = 15000;    // for the driver's reset at a recorded timeout (its own limit is 11 s)
    int64_t settleMs = 1000;        // after the last line, for anything more the driver sends
    bool canQueue = true;           // a host's database to queue the recorded requests into
};

// A request of the host's queue, as the driver's CheckIn or CheckOut carried it (Windows-1250).
struct ReplayRequest {
    std::string code;  // "66" check-in, "67" check-out: the reference host's own codes
    std::string room, guestNumber, firstName, lastName, language;
};

struct ReplayAction {
    enum class Kind { SendFrame, QueueRequest, Drop, CloseListener, OpenListener };
    Kind kind;
    std::string frame;  // SendFrame: the bytes to write
    ReplayRequest request;
};

struct ReplayReport {
    bool difference = true;    // false: a note for the integrator
    int64_t at = 0;            // the recorded time it belongs to
    bool after = false;        // the driver did something after the line of that time, not recorded there
    std::string text;          // Windows-1250
    std::string Line() const;  // "difference 2026-12-23 20:56:15 ..." (Windows-1250)
};

struct ReplayCounts {
    int framesSent = 0;
    int compared = 0;  // the driver's lines matched with a recorded one
    int requestsQueued = 0;
    int drops = 0;
    int differences = 0;
};

class ReplayEngine {
public:
    ReplayEngine(std::vector<TraceLine> lines, ReplayConfig config);

    // Plays on as far as the driver and the clock allow; what to do now, in this order.
    std::vector<ReplayAction> Advance(int64_t nowMs);
    void Connected(int64_t nowMs);
    // The host closed the connection (not the replay).
    void ClosedByHost(int64_t nowMs);
    // One line the driver wrote, without its CR LF.
    void DriverLine(std::string_view line, int64_t nowMs);

    // The latest time Advance should be called again; nothing when only an event can move it on.
    std::optional<int64_t> WakeAtMs() const { return wakeAtMs_; }
    bool Done() const { return done_; }
    bool Connected() const { return connected_; }
    std::vector<ReplayReport> TakeReports();
    const ReplayCounts& Counts() const { return counts_; }
    // How far the replay got, for its progress: the recorded lines played and their number, and
    // the recorded time of the line it stands at (the last one's at the end).
    size_t Played() const { return cursor_; }
    size_t Total() const { return lines_.size(); }
    int64_t RecordedTime() const {
        return lines_.empty() ? 0 : lines_[cursor_ < lines_.size() ? cursor_ : lines_.size() - 1].at;
    }

private:
    struct Expected {
        size_t line;
        Message message;
        int64_t deadlineMs;
    };
    // What playing the line at the cursor came to: it is done, it is to be looked at again, or
    // the replay waits for the clock or for the driver.
    enum class Course { Next, Again, Wait };

    Course Play(const TraceLine& l, int64_t nowMs);
    Course PlaySent(const TraceLine& l, int64_t nowMs);
    Course PlayReceived(const TraceLine& l, int64_t nowMs);
    Course PlayState(const TraceLine& l, int64_t nowMs);
    Course PlayOutage(const TraceLine& l, int64_t nowMs);
    Course PlayRecovery(const TraceLine& l, int64_t nowMs);
    Course PlayTimeout(int64_t nowMs);
    // After the last line: done once the driver's lines are in and it has been quiet a while.
    void Finish(int64_t nowMs);
    void NextLine(int64_t nowMs);
    std::vector<ReplayAction> TakeActions();
    void QueueRequest(const Message& request);
    void SendFrame(const std::string& text);
    void DropConnection();
    // True when the recorded time `at` is due now, with the clock's anchor moved to it where the
    // replay is late; otherwise the replay is woken when it is due.
    bool Due(int64_t at, int64_t nowMs);
    // Whether the recorded line after the cursor is the driver dropping a frame as damaged.
    bool DamagedNext() const;

    int64_t DueMs(int64_t at) const;
    void Reached(int64_t at, int64_t nowMs);
    // Gives up expected lines past their time; true when none is left.
    bool Settled(int64_t nowMs);
    // True when connected; otherwise arranges the wait (and its limit) and returns false.
    bool Connection(int64_t nowMs);
    void Wake(int64_t atMs);
    void Report(bool difference, size_t line, std::string text, bool after = false);
    std::string Compare(const Message& recorded, std::string_view recordedText, const Message& sent,
                        std::string_view sentText) const;
    size_t NextBlockingLine() const;
    // Whether a request numbered sent where the trace has recorded is numbered as expected: the
    // replay's first one, numbered 0 by a freshly loaded driver, sets the distance between the two
    // numberings; a later one that keeps it (or has none) is right, one that changes it is a
    // difference and sets the new distance, so that it is reported once.
    bool Numbering(size_t line, int64_t recorded, int64_t sent);
    // The recorded frame text, an acknowledgement of a request the driver numbered otherwise
    // carrying the driver's number.
    std::string Renumbered(const std::string& text);
    static std::string Describe(const Message& m);

    std::vector<TraceLine> lines_;
    ReplayConfig config_;
    size_t cursor_ = 0;
    int64_t lineSinceMs_ = -1;  // since when the cursor stands at its line
    size_t notedLine_ = static_cast<size_t>(-1);
    bool lineDue_ = false;  // its time has come (for the waits that count from then)
    std::deque<Expected> expected_;
    bool anchored_ = false;
    int64_t anchorMs_ = 0, anchorAt_ = 0;
    bool connected_ = false, everConnected_ = false, listenerOpen_ = true;
    int connectionSerial_ = 0, claimedSerial_ = 0;
    int expectedResets_ = 0;
    bool startSeen_ = false;
    int64_t lastActivityMs_ = 0;
    std::optional<int64_t> wakeAtMs_;
    bool done_ = false;
    unsigned frameCounter_ = 0;
    bool frameOpen_ = false;  // the last frame sent leaves a message open: no ETX yet
    std::vector<ReplayReport> reports_;
    std::vector<ReplayAction> actions_;
    bool numberingSeen_ = false, renumberNoted_ = false;
    int64_t offset_ = 0;                     // recorded minus sent, modulo 32768
    std::map<int64_t, int64_t> renumbered_;  // recorded Sequence of a request: the driver's
    ReplayCounts counts_;
};

}  // namespace pbxsim
