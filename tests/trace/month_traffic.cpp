// SPDX-License-Identifier: MIT
// The month's exchange, host and clock around the real supervision loop.
#include "trace/month_traffic.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/state.h"
#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbxtracetest {
namespace {

// Drives RunDriver through a planned stretch of hotel traffic on a simulated clock. Plan fills a
// time-ordered schedule before the run, Release moves what has come due to the line or the request
// queue, and the driver takes it from there through the callbacks in the host record. The clock
// moves only inside ReadByte and PollLink, when there is nothing to hand over, so weeks pass
// without real waiting. Check-in and check-out messages the driver writes come back as scheduled
// acknowledgements. The callbacks find their object through a static pointer that is set only
// while Run is inside RunDriver.
int64_t LocalToUtcMs(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1000;
}

// The host's machine: a monotonic counter and a wall clock moved together by the month.
class MonthPlatform : public pbx::Platform {
public:
    MonthPlatform(std::string directory, int64_t utcStartMs) : directory_(std::move(directory)), utcMs_(utcStartMs) {}
    int64_t MonotonicMs() override { return monotonic_; }
    // Local time is worked out from the UTC clock on each call, so at a daylight-saving change it
    // jumps while the monotonic counter runs on evenly.
    pbx::LocalDateTime LocalNow() override {
        const std::time_t seconds = static_cast<std::time_t>(utcMs_ / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    }
    bool ExecutablePath(std::string& path) override {
        path = directory_ + "/host";
        return true;
    }
    char PathSeparator() const override { return '/'; }
    // Goes to the real system platform, so the trace lines land on disk even though the time in
    // them is simulated.
    pbx::AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        return pbx::SystemPlatform().AppendLine(path, bytes, limit);
    }
    void Advance(int64_t ms) {
        monotonic_ += ms;
        utcMs_ += ms;
    }
    int64_t Now() const { return utcMs_; }

private:
    std::string directory_;
    int64_t monotonic_ = 5'000'000;
    int64_t utcMs_;
};

// One planned event. The priority queue orders these with std::greater, which puts the earliest
// time on top, and the lower order number first among equal times.
struct Scheduled {
    int64_t at;  // utc ms
    long order;  // ties in the order they were planned
    enum Kind { kFrame, kRequest } kind;
    std::string text;  // a frame's message text; a request's code
    std::string room;
    bool operator>(const Scheduled& o) const { return at != o.at ? at > o.at : order > o.order; }
};

// A half-open span: the instant at from is inside, the one at to is not, so a default {0, 0}
// window contains nothing.
struct Window {
    int64_t from, to;
    bool Contains(int64_t t) const { return t >= from && t < to; }
};

std::string Data(const std::string& field, const std::string& value) {
    return "<Data Field=\"" + field + "\" Value=\"" + value + "\"/>";
}

class Month {
public:
    // Plan runs last because it draws from random_ and fills the schedule, which must be
    // constructed by then. The end is one second before the midnight after the last day, so a
    // month from 1 October with 31 days ends at 23:59:59 on the 31st.
    Month(const MonthPlan& plan, MonthResult& result)
        : plan_(plan),
          result_(result),
          random_(plan.seed),
          start_(LocalToUtcMs(plan.year, plan.month, plan.day, 0, 0, 0)),
          end_(LocalToUtcMs(plan.year, plan.month, plan.day + plan.days, 0, 0, 0) - 1000),
          os_(plan.directory, start_) {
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
        // Only the pointer is kept here, so the caller's plan must outlive this object.
        record_.TraceTag = plan_.tag.c_str();
        record_.TraceNumber = plan_.number;
        Plan();
    }

    // False means that StopRequested gave up on the pass count, not that the driver reported an
    // error.
    bool Run() {
        pbx::DriverState state;
        current_ = this;
        pbx::RunDriver(record_, state, os_);
        current_ = nullptr;
        result_.simulatedSeconds = (os_.Now() - start_) / 1000;
        return !cutShort_;
    }

private:
    // Days count from 0. mktime carries fields that are out of range, which the callers rely on:
    // day 32 of October becomes 1 November, and second 348 becomes 5 minutes 48.
    int64_t At(int day, int hour, int minute, int second = 0) {
        return LocalToUtcMs(plan_.year, plan_.month, plan_.day + day, hour, minute, second);
    }

    void Add(int64_t at, Scheduled::Kind kind, std::string text, std::string room = "") {
        schedule_.push({at, order_++, kind, std::move(text), std::move(room)});
    }

    // With 300 rooms, index 0 gives 101, 49 gives 150, 50 gives 201 and 299 gives 650.
    std::string Room() {
        const int index = std::uniform_int_distribution<int>(0, plan_.rooms - 1)(random_);
        return std::to_string(100 * (1 + index / 50) + 1 + index % 50);  // floors of 50 rooms
    }

    // Calls through the day: few at night, most in the morning and the evening.
    int64_t CallTime(int day) {
        static const double weights[24] = {1, 0.5, 0.3, 0.3, 0.3, 0.5, 2,  5,  8, 9, 9, 8,
                                           7, 7,   8,   8,   8,   9,   10, 10, 9, 7, 4, 2};
        // The weights add up to 132.9, so of 2000 calls about 150 fall in the hour from 18:00
        // (weight 10) and four or five in the hour from 02:00 (weight 0.3).
        std::discrete_distribution<int> hour(std::begin(weights), std::end(weights));
        const int h = hour(random_);
        return At(day, h, 0) + std::uniform_int_distribution<int64_t>(0, 3'599'999)(random_);
    }

    // All random draws, here and during the run, come from the one generator, so adding or
    // removing a draw changes everything that follows it for the same seed.
    void Plan() {
        // The exchange's charges, a few status messages and an odd command now and then.
        for (int day = 0; day < plan_.days; ++day) {
            for (int i = 0; i < plan_.callsPerDay; ++i) Add(CallTime(day), Scheduled::kFrame, "charge", Room());
            for (int i = 0; i < 60; ++i) Add(CallTime(day), Scheduled::kFrame, "status", Room());
            // And one every quarter of an hour around the clock (by elapsed time, so also twice
            // through the hour that the autumn change repeats).
            for (int64_t t = At(day, 0, 7); t < At(day + 1, 0, 7); t += 15 * 60'000)
                Add(t, Scheduled::kFrame, "status", Room());
            Add(CallTime(day), Scheduled::kFrame, "unknown", Room());
            // Arrivals in the afternoon, departures in the morning: a third of the rooms change.
            for (int i = 0; i < plan_.rooms / 3; ++i) {
                // Each turn of the loop plans one departure between 07:00 and 11:59 and one
                // arrival between 13:00 and 20:59. The rooms are drawn independently, so a room
                // may come up twice or leave without having arrived.
                Add(At(day, 7 + static_cast<int>(random_() % 5), static_cast<int>(random_() % 60),
                       static_cast<int>(random_() % 60)),
                    Scheduled::kRequest, random_() % 2 ? "77" : "67", Room());
                Add(At(day, 13 + static_cast<int>(random_() % 8), static_cast<int>(random_() % 60),
                       static_cast<int>(random_() % 60)),
                    Scheduled::kRequest, random_() % 2 ? "76" : "66", Room());
            }
        }
        if (!plan_.faults) return;
        // The fault days are taken modulo the length of the plan, so a short one still gets them
        // all: with 7 days, day 11 becomes 4 and day 16 becomes 2. The times of day do not
        // overlap, so the faults stay apart even when they all fall on day 0. The plan needs at
        // least one day here.
        const int d = plan_.days;
        const struct {
            int day, hour, minute;
            int seconds;
        } outages[] = {
            {4 % d, 10, 12, 7 * 60 + 20}, {11 % d, 2, 40, 48 * 60}, {19 % d, 18, 5, 95}, {27 % d, 9, 30, 16 * 60}};
        for (const auto& o : outages) {
            const int64_t from = At(o.day, o.hour, o.minute);
            // The first outage lasts 440 seconds, from 10:12:00 to 10:19:20.
            outages_.push_back({from, from + o.seconds * 1000LL});
        }
        result_.outages = static_cast<long>(std::size(outages));
        // The timeout storm: a group of 25 arrives while the exchange answers nothing for 35 minutes.
        const int stormDay = 16 % d;
        silent_ = {At(stormDay, 14, 0), At(stormDay, 14, 35)};
        // One request a minute, from 14:01:10 to 14:25:10, all within the silent window. Ordinary
        // arrivals that fall in the window go unanswered too but are not in the planned count.
        for (int i = 0; i < 25; ++i) Add(At(stormDay, 14, 1 + i, 10), Scheduled::kRequest, "76", Room());
        result_.timeoutsPlanned = 25;
        // A burst of charges the driver must refuse: a wrong date from the exchange for 6 minutes.
        refusing_ = {At(22 % d, 11, 0), At(22 % d, 11, 6)};
        // A charge every 12 seconds; the last, at 348 seconds, is due at 11:05:48, just inside the
        // window.
        for (int i = 0; i < 30; ++i) Add(At(22 % d, 11, 0, i * 12), Scheduled::kFrame, "charge", Room());
    }

    bool Down(int64_t t) const {
        for (const auto& o : outages_)
            if (o.Contains(t)) return true;
        return false;
    }

    // The 0x02 byte needs a literal of its own: written together with the zeros, they would be
    // read as further digits of the hex escape.
    std::string Frame(const std::string& message) { return std::string("\x02") + "00" + message + "\r\n\x03"; }

    // The next Sequence of the exchange; now and then it skips a few, as a real one does after a
    // restart or a lost message.
    int64_t NextSequence() {
        if (random_() % 4000 == 0) sequence_ += 1 + random_() % 3;
        // The number sent wraps from 99999 to 0, while the counter itself keeps growing.
        return sequence_++ % 100000;
    }

    std::string Compose(const Scheduled& s) {
        // The number is taken when the message goes out, not when it is planned, so numbers follow
        // the order on the line even after an outage has held frames back.
        const std::string seq = std::to_string(NextSequence());
        if (s.text == "status")
            return "<Msg Command=\"RoomStatus\" Sequence=\"" + seq + "\">" + Data("Room", s.room) +
                   Data("Status", std::to_string(random_() % 4)) + "</Msg>";
        if (s.text == "unknown")
            return "<Msg Command=\"ConferenceBridge\" Sequence=\"" + seq + "\">" + Data("Room", s.room) + "</Msg>";
        // The call is dated 30 to 629 seconds before now, so a charge sent just after midnight can
        // carry the previous day's date.
        const std::time_t call = static_cast<std::time_t>(os_.Now() / 1000 - 30 - random_() % 600);
        std::tm t{};
        localtime_r(&call, &t);
        char date[16], time[16], charge[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &t);
        std::strftime(time, sizeof time, "%H:%M:%S", &t);
        const int seconds = 5 + static_cast<int>(random_() % 900);
        // A call of 60 seconds costs 0.1 + 0.66 = 0.76 and, below, counts 2 impulses.
        std::snprintf(charge, sizeof charge, "%.2f", 0.1 + seconds * 0.011);
        std::string dateText = date;
        // Every charge composed in the window gets the impossible date and is counted, ordinary
        // calls as well as the planned burst.
        if (refusing_.Contains(os_.Now())) {
            dateText = "2026-13-45";
            ++result_.invalidCharges;
        }
        return "<Msg Command=\"PostCharge\" Sequence=\"" + seq + "\">" + Data("CallingNumber", s.room) +
               Data("CalledNumber", "09" + std::to_string(10000000 + random_() % 89999999)) +
               Data("Duration", std::to_string(seconds)) + Data("Charge", charge) +
               Data("Impulses", std::to_string(1 + seconds / 60)) + Data("Date", dateText) + Data("Time", time) +
               "</Msg>";
    }

    // What is due by now goes on the line (frames) or into the queue (requests); a frame due
    // while the line is down waits for it to come back.
    void Release() {
        // Handles everything due, however far the clock has moved since the last call. A frame
        // held by an outage stays on top and so also holds back the requests planned after it.
        while (!schedule_.empty() && schedule_.top().at <= os_.Now()) {
            // Copied before the pop, which destroys the element that top refers to.
            Scheduled s = schedule_.top();
            if (s.kind == Scheduled::kFrame && Down(os_.Now())) break;
            schedule_.pop();
            if (s.kind == Scheduled::kRequest) {
                requests_.push_back(s);
            } else if (s.text == "ack") {
                // For an acknowledgement the room field carries the complete frame, so it must not
                // go through Compose, which would take it for a charge.
                wire_.insert(wire_.end(), s.room.begin(), s.room.end());  // an acknowledgement, framed already
            } else {
                const std::string f = Frame(Compose(s));
                wire_.insert(wire_.end(), f.begin(), f.end());
            }
        }
    }

    // The exchange's answer to a check-in or check-out: mostly quick, now and then slow, rarely
    // refused; nothing while the exchange is silent, and a late answer after the storm's first one.
    void Answer(int64_t sequence, const std::string& room) {
        if (silent_.Contains(os_.Now())) {
            // The flag is never reset, so one command in the whole run gets this answer, 14
            // seconds later; the others sent in the window get none.
            if (!lateSent_) {
                lateSent_ = true;
                const std::string ack = "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) +
                                        "\">" + Data("Success", "TRUE") + Data("ErrorCode", "0") +
                                        Data("ErrorMsg", "OK") + "</Msg>";
                Add(os_.Now() + 14'000, Scheduled::kFrame, "ack", Frame(ack));
            }
            return;
        }
        const unsigned roll = random_() % 1000;
        int64_t delay = 80 + random_() % 700;
        // The second test overrides the first, so the order matters: rolls 0 to 7 take 4 to 9
        // seconds, 8 to 59 take 1 to 3.5 seconds, and the rest under 0.8 seconds. Refusals are
        // rolls 985 to 999, so 1.5 percent, and come quickly.
        if (roll < 60) delay = 1000 + random_() % 2500;
        if (roll < 8) delay = 4000 + random_() % 5000;
        const bool refuse = roll >= 985;
        const std::string ack = "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) + "\">" +
                                Data("Success", refuse ? "FALSE" : "TRUE") + Data("ErrorCode", refuse ? "12" : "0") +
                                Data("ErrorMsg", refuse ? "Room not occupied" : "OK") + "</Msg>";
        (void)room;
        Add(os_.Now() + delay, Scheduled::kFrame, "ack", Frame(ack));
    }

    static Month& Self() { return *current_; }

    static int32_t PBXLINK_CALL LookupGuest(PbxInstance, PbxString room, GuestRecord* guest) {
        // Some names are split into two literals because the letter after the escape, such as e,
        // is itself a hex digit and would be taken into it.
        static const char* const first[] = {"Ana",
                                            "Ivan",
                                            "Marko",
                                            "Petra",
                                            "\x8Aime",
                                            "\x8E"
                                            "eljka",
                                            "Luka",
                                            "Mia"};
        static const char* const last[] = {"Horvat",
                                           "Kova\xE8"
                                           "evi\xE6",
                                           "Babi\xE6",
                                           "\xD0ur\xF0"
                                           "evi\xE6",
                                           "Novak",
                                           "Juri\xE6"};
        Month& m = Self();
        // The room string belongs to this callback once passed in, so it is released here; the
        // guest drawn below does not depend on it.
        PbxStringRelease(&room);
        PbxStringAssign(&guest->GuestNumber, std::to_string(1000 + m.random_() % 9000).c_str());
        PbxStringAssign(&guest->FirstName, first[m.random_() % std::size(first)]);
        PbxStringAssign(&guest->LastName, last[m.random_() % std::size(last)]);
        PbxStringAssign(&guest->Language, m.random_() % 3 ? "HR" : "EN");
        return 0;
    }
    // Returns 1 when there is nothing to fetch, which includes requests waiting out an outage.
    // Codes 76 and 66 count as check-ins and the others as check-outs, at the moment of fetching,
    // whatever the exchange answers later.
    static int32_t PBXLINK_CALL FetchRequest(PbxInstance, RequestRecord* request) {
        Month& m = Self();
        if (m.requests_.empty() || m.Down(m.os_.Now())) return 1;
        const Scheduled s = m.requests_.front();
        m.requests_.pop_front();
        PbxStringAssign(&request->RequestCode, s.text.c_str());
        PbxStringAssign(&request->RoomNumber, s.room.c_str());
        request->LookupKey = static_cast<int32_t>(m.order_ % 100000);
        (s.text == "76" || s.text == "66" ? m.result_.checkIns : m.result_.checkOuts)++;
        return 0;
    }
    static int32_t PBXLINK_CALL CompleteRequest(PbxInstance, RequestRecord*) { return 0; }
    static int32_t PBXLINK_CALL SetRequestStatus(PbxInstance, const char*, RequestRecord*) { return 0; }
    // Reading a byte takes no simulated time, so a whole frame arrives in one instant. On an empty
    // line the call returns 1 and leaves the byte untouched; anything Release puts on the line is
    // seen by the next read.
    static int32_t PBXLINK_CALL ReadByte(PbxInstance, unsigned char* byte) {
        Month& m = Self();
        if (m.wire_.empty()) {
            // Nothing on the line: a moment passes (this is also how an acknowledgement wait ends).
            m.os_.Advance(50);
            m.Release();
            return 1;
        }
        *byte = m.wire_.front();
        m.wire_.pop_front();
        return 0;
    }
    static int32_t PBXLINK_CALL WriteBytes(PbxInstance, const char* bytes, int32_t count) {
        Month& m = Self();
        const std::string text(bytes, static_cast<size_t>(count));
        // Looks for both attributes within this single write, so a message must arrive in one
        // piece to be answered. Writes without them, and commands other than the two below, are
        // accepted and ignored.
        const size_t c = text.find("Command=\"");
        const size_t s = text.find("Sequence=\"");
        if (c == std::string::npos || s == std::string::npos) return 0;
        // The 9 is the length of the searched text up to its opening quote: found at 5, the value
        // starts at 14, and a closing quote at 21 leaves the 7 letters of CheckIn.
        const std::string command = text.substr(c + 9, text.find('"', c + 9) - c - 9);
        const int64_t sequence = std::atoll(text.c_str() + s + 10);
        if (command == "CheckIn" || command == "CheckOut") m.Answer(sequence, "");
        return 0;
    }
    static int32_t PBXLINK_CALL StopRequested(PbxInstance) {
        Month& m = Self();
        // Bounds a run in which the clock no longer reaches the end, so that it returns instead of
        // looping on.
        if (++m.passes_ > 400'000'000) {
            m.cutShort_ = true;
            return 1;
        }
        // Past the end, the run still waits until the bytes on the line and the queued requests
        // are used up. Entries left in the schedule do not hold it open.
        return m.os_.Now() >= m.end_ && m.wire_.empty() && m.requests_.empty() ? 1 : 0;
    }
    // Counts what the driver accepted and posted, separately from the charges composed with an
    // invalid date.
    static int32_t PBXLINK_CALL PostCallCharge(PbxInstance, int32_t, const DateTimeValue*, const DateTimeValue*,
                                               const DateTimeSpanValue*, const char*, int32_t, double, const char*) {
        ++Self().result_.charges;
        return 0;
    }
    static int32_t PBXLINK_CALL LogEvent(PbxInstance, const DateTimeValue*, const char*) { return 0; }
    static int32_t PBXLINK_CALL SetLinkAlarm(PbxInstance, int32_t failed) {
        Self().result_.alarms.emplace_back(Self().os_.Now(), failed);
        return 0;
    }
    static int32_t PBXLINK_CALL PollLink(PbxInstance) {
        Month& m = Self();
        // An idle pass: the clock goes on to the next thing that happens, but by no more than a
        // minute, since the driver's inactivity rule looks at the clock in passes.
        const bool downNow = m.Down(m.os_.Now());
        // The clock may jump only when the driver has nothing to take; requests queued during an
        // outage do not count, since FetchRequest withholds them.
        if (m.wire_.empty() && (m.requests_.empty() || downNow)) {
            int64_t target = std::min(m.end_, m.os_.Now() + 60'000);
            // A frame held back by an outage is already overdue, so it is passed over here and the
            // clock can move on towards the end of the outage.
            if (!m.schedule_.empty() && m.schedule_.top().at > m.os_.Now())
                target = std::min(target, m.schedule_.top().at);
            // Stops exactly at the edges of an outage: at 10:11:30 with nothing else due, the jump
            // ends at 10:12:00 and not a minute later.
            for (const auto& o : m.outages_) {
                if (o.from > m.os_.Now() && o.from < target) target = o.from;
                if (o.to > m.os_.Now() && o.to < target) target = o.to;
            }
            // The target is not ahead only once the end has been reached; small steps then keep
            // time moving while the driver finishes.
            if (target > m.os_.Now())
                m.os_.Advance(target - m.os_.Now());
            else
                m.os_.Advance(50);
        }
        m.Release();
        // Asked again because the clock may have moved into or out of an outage since the check
        // above.
        const bool down = m.Down(m.os_.Now());
        // 1 reports the line coming back, -1 is repeated on every poll while it is down, and 0
        // means no change.
        int32_t answer = 0;
        if (m.first_)
            answer = 1;  // the host reports its first connection as the line coming back
        else if (down)
            answer = -1;
        else if (m.wasDown_)
            answer = 1;
        m.first_ = false;
        m.wasDown_ = down;
        return answer;
    }
    // Bytes already released but not yet read are lost, while the sequence numbers they used stay
    // used.
    static int32_t PBXLINK_CALL ResetLink(PbxInstance) {
        Self().wire_.clear();
        return 0;
    }

    // Shared by the whole process, so only one month can run at a time.
    static inline Month* current_ = nullptr;

    const MonthPlan& plan_;
    MonthResult& result_;
    std::mt19937 random_;
    // Declared ahead of os_, whose constructor takes start_: members are initialised in the order
    // of declaration.
    const int64_t start_, end_;
    MonthPlatform os_;
    HostInterface record_{};
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<Scheduled>> schedule_;
    long order_ = 0;
    std::deque<unsigned char> wire_;
    std::deque<Scheduled> requests_;
    std::vector<Window> outages_;
    Window silent_{0, 0}, refusing_{0, 0};
    bool lateSent_ = false;
    int64_t sequence_ = 0;
    bool first_ = true, wasDown_ = false, cutShort_ = false;
    long passes_ = 0;
};

}  // namespace

bool RunMonth(const MonthPlan& plan, MonthResult& result) {
    // Cleared before the month is constructed, because planning already writes the fault counts
    // into the result.
    result = MonthResult{};
    Month month(plan, result);
    return month.Run();
}

}  // namespace pbxtracetest
