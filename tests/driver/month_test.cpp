// SPDX-License-Identifier: MIT
// Weeks of supervision on simulated clocks: the acknowledgement limit and the inactivity rule to
// the millisecond across the 2^31 and 2^32 ms edges of the monotonic clock, and the daily trace
// file rolling at local midnight through both daylight-saving changes of Central European time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/state.h"
#include "platform/platform.h"
#include "support/scripted_host.h"

namespace {

constexpr int64_t kAckLimitMs = 11'000;       // elapsed whole seconds exceed 10
constexpr int64_t kSilenceLimitMs = 121'000;  // elapsed whole seconds exceed 120
constexpr int64_t kEdge31 = int64_t{1} << 31;
constexpr int64_t kEdge32 = int64_t{1} << 32;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;

// The process's time zone for one scope, restored afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            had_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// Milliseconds since the epoch of a local date and time (normalised: day 32 is the next month's 1st).
int64_t LocalMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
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

// "YYYYMMDD" of a local date, normalised as above.
std::string DateStamp(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &t);
    return text;
}

// The host's machine: a monotonic counter and a wall clock that the test moves together, local
// time from the wall clock through the C library's zone rules, and the real shared append.
class SimulatedPlatform : public pbx::Platform {
public:
    SimulatedPlatform(int64_t monotonicStart, int64_t utcStartMs) : monoStart_(monotonicStart), utcStart_(utcStartMs) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pbxlink-month-XXXXXX").string();
        if (mkdtemp(pattern.data())) directory = pattern;
    }
    ~SimulatedPlatform() override {
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }
    SimulatedPlatform(const SimulatedPlatform&) = delete;
    SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;

    int64_t MonotonicMs() override { return monoStart_ + elapsed_; }
    pbx::LocalDateTime LocalNow() override {
        const std::time_t seconds = static_cast<std::time_t>((utcStart_ + elapsed_) / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    }
    bool ExecutablePath(std::string& path) override {
        path = directory + "/host";
        return !directory.empty();
    }
    char PathSeparator() const override { return '/'; }
    pbx::AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        return pbx::SystemPlatform().AppendLine(path, bytes, limit);
    }

    // Both clocks to this many ms after the start; time never runs back.
    void MoveTo(int64_t elapsed) { elapsed_ = std::max(elapsed_, elapsed); }
    int64_t Elapsed() const { return elapsed_; }
    int64_t MonotonicStart() const { return monoStart_; }

    std::string directory;

private:
    const int64_t monoStart_;
    const int64_t utcStart_;
    int64_t elapsed_ = 0;
};

struct Alarm {
    int32_t failed;
    int64_t at;  // ms after the start of the run
    bool operator==(const Alarm&) const = default;
};

// One pass of the loop as the test arranges it: at its start the clocks jump to `at`.
struct Pass {
    enum Kind { kIdle, kMessage, kCheckIn };
    int64_t at;
    Kind kind;
    std::string stamp;  // a message's local date and time ("YYYYMMDD HHMMSS"), carried in its text
};

// The passes of a run and the alarms they must give. Every stretch of silence is probed on both
// sides of the inactivity limit, 1 ms short of it and at it, and counts again from each firing.
class Timeline {
public:
    void SilenceUntil(int64_t until) {
        while (activity_ + kSilenceLimitMs < until) {
            Add({activity_ + kSilenceLimitMs - 1, Pass::kIdle, ""}, 1);
            Add({activity_ + kSilenceLimitMs, Pass::kIdle, ""}, 1);
            alarms.push_back({0, activity_ + kSilenceLimitMs});
            activity_ += kSilenceLimitMs;
        }
    }
    // A status message from the exchange, handled in its pass: activity.
    void Message(int64_t at, const std::string& stamp) {
        SilenceUntil(at);
        Add({at, Pass::kMessage, stamp}, 1);
        activity_ = at;
    }
    // A check-in that the exchange never answers; its send is activity.
    void CheckIn(int64_t at) {
        SilenceUntil(at);
        Add({at, Pass::kCheckIn, ""}, kAckLimitMs);
        alarms.push_back({1, at + kAckLimitMs});
        activity_ = at;
        ++checkIns;
    }

    std::vector<Pass> passes;
    std::vector<Alarm> alarms;
    int checkIns = 0;
    bool overlapped = false;  // an action was placed where an earlier pass still runs

private:
    void Add(Pass pass, int64_t length) {
        if (pass.at < free_) overlapped = true;
        free_ = pass.at + length;
        passes.push_back(std::move(pass));
    }
    int64_t activity_ = 0;  // Run reads the clock first thing
    int64_t free_ = 1;
};

// The scripted host with every SetLinkAlarm stamped with the clock of the moment.
class ClockedHost : public pbxtest::ScriptedHost {
public:
    explicit ClockedHost(SimulatedPlatform& os) : os_(os), record_(Record()) {
        forward_ = record_.SetLinkAlarm;
        record_.SetLinkAlarm = &StampedAlarm;
        guests["101"] = {"7", "Ana", "Horvat", "HR"};
    }
    const HostInterface& StampedRecord() const { return record_; }
    std::vector<Alarm> timedAlarms;

private:
    static int32_t PBXLINK_CALL StampedAlarm(PbxInstance instance, int32_t failed) {
        auto& self = static_cast<ClockedHost&>(*reinterpret_cast<pbxtest::ScriptedHost*>(const_cast<char*>(instance)));
        self.timedAlarms.push_back({failed, self.os_.Elapsed()});
        return self.forward_(instance, failed);
    }
    SimulatedPlatform& os_;
    HostInterface record_;
    PbxSetLinkAlarmFn forward_ = nullptr;
};

std::string StatusMessage(int sequence, const std::string& stamp) {
    return "<Msg Command=\"RoomStatus\" Sequence=\"" + std::to_string(sequence) + "\"><Data Field=\"Stamp\" Value=\"" +
           stamp + "\"/></Msg>";
}

// Plays the timeline against Run: each pass's clock and traffic are set as the pass polls the
// line. During the wait for an acknowledgement the clock stands 1 ms short of the limit for a few
// reads, then at the limit for a few, then moves on by seconds, so that a wait that misses its
// limit still ends and shows when it did.
void Play(const Timeline& timeline, SimulatedPlatform& os, ClockedHost& host) {
    size_t next = 0;
    bool stopping = false;
    bool waiting = false;
    int64_t waitStart = 0;
    int waitReads = 0;
    int sequence = 0;
    host.onPoll = [&] {
        host.journal.clear();  // weeks of passes: only the recorded results matter
        waiting = false;
        if (next == timeline.passes.size()) {
            stopping = true;  // seen by the request step: Run returns quietly
            return;
        }
        const Pass& pass = timeline.passes[next++];
        os.MoveTo(pass.at);
        if (pass.kind == Pass::kMessage) host.DeliverFrame(StatusMessage(++sequence % 30000, pass.stamp));
        if (pass.kind == Pass::kCheckIn) {
            host.queue.push_back({"66", "101"});
            waiting = true;
            waitStart = pass.at;
            waitReads = 0;
        }
    };
    host.onRead = [&] {
        if (!waiting) return;
        ++waitReads;
        if (waitReads <= 3)
            os.MoveTo(waitStart + kAckLimitMs - 1);
        else if (waitReads <= 6)
            os.MoveTo(waitStart + kAckLimitMs);
        else
            os.MoveTo(waitStart + kAckLimitMs + (waitReads - 6) * 1000);
        if (waitReads > 1000) stopping = true;  // a wait without a limit: end the run, not the test
    };
    host.stopWhen = [&] { return stopping; };
    pbx::DriverState state;
    pbx::RunDriver(host.StampedRecord(), state, os);
}

std::string Describe(const Alarm& alarm, const SimulatedPlatform& os) {
    return "SetLinkAlarm(" + std::to_string(alarm.failed) + ") at " + std::to_string(alarm.at) + " ms, monotonic " +
           std::to_string(os.MonotonicStart() + alarm.at);
}

// The first difference between the alarms expected and those given, with both clocks' values.
::testing::AssertionResult SameAlarms(const std::vector<Alarm>& expected, const std::vector<Alarm>& actual,
                                      const SimulatedPlatform& os) {
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i)
        if (!(expected[i] == actual[i]))
            return ::testing::AssertionFailure() << "alarm " << i << ": expected " << Describe(expected[i], os)
                                                 << ", given " << Describe(actual[i], os);
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << expected.size() << " alarms expected, " << actual.size() << " given; first unmatched: "
               << (expected.size() > common ? "expected " + Describe(expected[common], os)
                                            : "given " + Describe(actual[common], os));
    return ::testing::AssertionSuccess();
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

const char* const kTimeoutEvent = "Istek vremena za odgovor: Telefonska Centrala se ne odaziva";

class Month : public ::testing::Test {
protected:
    ZoneScope zone{"Europe/Zagreb"};
};

TEST_F(Month, LimitsFireAtTheirMillisecondOnBothSidesOfTheClockEdges) {
    // Where the limit lands relative to the edge decides the case: the start of the silence or of
    // the wait is edge + offset.
    const struct {
        int64_t offset;
        const char* what;
    } cases[] = {
        {-121'001, "silence limit 1 ms before the edge"},
        {-121'000, "silence limit on the edge"},
        {-120'999, "silence limit 1 ms after the edge"},
        {-60'000, "silence across the edge"},
        {-11'001, "wait limit 1 ms before the edge"},
        {-11'000, "wait limit on the edge"},
        {-10'999, "wait limit 1 ms after the edge"},
        {-5'000, "wait across the edge"},
        {-1, "start 1 ms before the edge"},
        {0, "start on the edge"},
        {1, "start 1 ms after the edge"},
    };
    const int64_t utcStart = LocalMs(2024, 6, 12, 10, 0, 0);
    for (const int64_t edge : {kEdge31, kEdge32}) {
        for (const auto& c : cases) {
            const int64_t start = edge + c.offset;
            SCOPED_TRACE(std::string(c.what) + ", edge " + std::to_string(edge) + ", start " + std::to_string(start));
            // The run begins a second before the start; every alarm is checked as a monotonic value.
            for (const bool checkIn : {true, false}) {
                SimulatedPlatform os(start - 1000, utcStart);
                ClockedHost host(os);
                Timeline timeline;
                if (checkIn)
                    timeline.CheckIn(1000);
                else
                    timeline.Message(1000, "20240612 100001");
                timeline.SilenceUntil(1000 + 2 * kSilenceLimitMs + 1);
                Play(timeline, os, host);
                std::vector<std::pair<int32_t, int64_t>> given;
                for (const Alarm& a : host.timedAlarms) given.push_back({a.failed, os.MonotonicStart() + a.at});
                std::vector<std::pair<int32_t, int64_t>> expected;
                if (checkIn) expected.push_back({1, start + 11'000});
                expected.push_back({0, start + 121'000});
                expected.push_back({0, start + 242'000});
                EXPECT_EQ(given, expected) << (checkIn ? "check-in unanswered" : "status message, then silence");
                EXPECT_EQ(Count(host.EventTexts(), kTimeoutEvent), checkIn ? 1 : 0);
                EXPECT_EQ(host.resets, checkIn ? 1 : 0);
            }
        }
    }
}

// A month of nights, noons and clock edges; every RX line carries the local date and time at
// which it must be traced, and lands in the file of that date.
struct MonthRun {
    const char* what;
    int64_t monotonicStart;
    int year, month, day;                   // local start at 00:30:00
    int64_t zoneChangeUtcMs;                // the daylight-saving change, 01:00 UTC on the last Sunday
    std::string beforeChange, afterChange;  // local stamps of the millisecond before it and of it
    std::string shortOrLongDay;
    int64_t dayLengthMs;
};

int64_t UtcMs(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return static_cast<int64_t>(timegm(&t)) * 1000;
}

TEST_F(Month, ThirtyDaysOfSupervisionAcrossClockEdgesAndDaylightSaving) {
    const MonthRun runs[] = {
        {"March, clock from just below 2^31", kEdge31 - 60'000, 2024, 3, 15, UtcMs(2024, 3, 31, 1), "20240331 015959",
         "20240331 030000", "20240331", 23 * kHourMs},
        {"October, clock from just below 2^32", kEdge32 - 60'000, 2024, 10, 10, UtcMs(2024, 10, 27, 1),
         "20241027 025959", "20241027 020000", "20241027", 25 * kHourMs},
    };
    for (const MonthRun& run : runs) {
        SCOPED_TRACE(run.what);
        const int64_t utcStart = LocalMs(run.year, run.month, run.day, 0, 30, 0);
        const int64_t length = 30 * kDayMs;

        // The zone must be the real one, or the daylight-saving days below are ordinary days.
        int changeDay = 0;
        for (int d = 0; d < 31; ++d)
            if (DateStamp(run.year, run.month, run.day + d) == run.shortOrLongDay) changeDay = run.day + d;
        ASSERT_NE(changeDay, 0);
        ASSERT_EQ(LocalMs(run.year, run.month, changeDay + 1) - LocalMs(run.year, run.month, changeDay),
                  run.dayLengthMs)
            << "no zone data for Europe/Zagreb (tzdata)";

        // What happens, by time after the start: messages on both sides of every local midnight
        // and of the zone change, an unanswered check-in every noon, and one whose wait ends
        // exactly on each clock edge the run crosses.
        struct Action {
            int64_t at;
            bool checkIn;
            std::string stamp;
        };
        std::vector<Action> actions;
        std::set<std::string> days{DateStamp(run.year, run.month, run.day)};
        for (int d = 0; d <= 31; ++d) {
            const std::string previous = DateStamp(run.year, run.month, run.day + d - 1);
            const std::string today = DateStamp(run.year, run.month, run.day + d);
            const int64_t midnight = LocalMs(run.year, run.month, run.day + d) - utcStart;
            if (midnight > 0 && midnight < length) {
                actions.push_back({midnight - 1, false, previous + " 235959"});
                actions.push_back({midnight, false, today + " 000000"});
                days.insert(today);
            }
            const int64_t noon = LocalMs(run.year, run.month, run.day + d, 12, 0, 0) - utcStart;
            if (noon > 0 && noon + kAckLimitMs < length) actions.push_back({noon, true, today});
        }
        actions.push_back({run.zoneChangeUtcMs - 1 - utcStart, false, run.beforeChange});
        actions.push_back({run.zoneChangeUtcMs - utcStart, false, run.afterChange});
        int edges = 0;
        for (const int64_t edge : {kEdge31, kEdge32}) {
            const int64_t at = edge - kAckLimitMs - run.monotonicStart;
            if (at > 0 && at + kAckLimitMs < length) {
                actions.push_back({at, true, ""});
                ++edges;
            }
        }
        ASSERT_GE(edges, 1);
        std::sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.at < b.at; });

        Timeline timeline;
        std::map<std::string, int> noons;  // days with a noon check-in: one timeout line each
        for (const Action& a : actions) {
            if (a.checkIn) {
                timeline.CheckIn(a.at);
                if (!a.stamp.empty()) noons[a.stamp] = 0;
            } else {
                timeline.Message(a.at, a.stamp);
            }
        }
        timeline.SilenceUntil(length);
        ASSERT_FALSE(timeline.overlapped) << "two actions of the month overlap: move one";

        SimulatedPlatform os(run.monotonicStart, utcStart);
        ASSERT_FALSE(os.directory.empty());
        ClockedHost host(os);
        Play(timeline, os, host);

        EXPECT_TRUE(SameAlarms(timeline.alarms, host.timedAlarms, os));
        EXPECT_EQ(Count(host.EventTexts(), kTimeoutEvent), timeline.checkIns);
        EXPECT_EQ(host.resets, timeline.checkIns);
        EXPECT_EQ(host.completed.size(), static_cast<size_t>(timeline.checkIns));

        // One file per local day, named by it; each RX line in the file of its own date, traced
        // at its own local time; every message traced exactly once.
        std::set<std::string> files;
        std::map<std::string, int> traced;  // stamp -> times seen
        for (const auto& entry : std::filesystem::directory_iterator(os.directory)) {
            const std::string name = entry.path().filename().string();
            ASSERT_EQ(name.size(), std::string("YYYYMMDD-test-1.trace").size()) << name;
            ASSERT_EQ(name.substr(8), "-test-1.trace") << name;
            const std::string date = name.substr(0, 8);
            files.insert(date);
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            const std::string text = content.str();
            size_t start = 0;
            for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
                const std::string line = text.substr(start, end - start);
                if (line.size() > 9 && line.compare(8, std::string::npos, " Timeout: Komunikacija je prekinuta") == 0 &&
                    line.compare(0, 8, "12:00:11") == 0 && noons.count(date))
                    ++noons[date];
                const size_t field = line.find("Field=\"Stamp\" Value=\"");
                if (line.find(" RX: ") != 8 || field == std::string::npos) continue;
                const std::string stamp = line.substr(field + 21, 15);
                ++traced[stamp];
                EXPECT_EQ(stamp.substr(0, 8), date) << "line \"" << line.substr(0, 8) << "\" of " << stamp;
                const std::string clock = stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
                EXPECT_EQ(line.substr(0, 8), clock) << stamp;
            }
            EXPECT_EQ(start, text.size()) << name << " ends in an unfinished line";
        }
        EXPECT_EQ(files, days);
        for (const Pass& pass : timeline.passes) {
            if (pass.kind != Pass::kMessage) continue;
            EXPECT_EQ(traced[pass.stamp], 1) << pass.stamp;
        }
        for (const auto& [date, timeouts] : noons) EXPECT_EQ(timeouts, 1) << "noon check-in timeout traced on " << date;
    }
}

}  // namespace
