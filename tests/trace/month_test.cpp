// SPDX-License-Identifier: MIT
// Days of a busy hotel written by the real driver on an injected clock, read back: the summary's
// figures against what the exchange and the host did, the daylight-saving day, and the filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/month_traffic.h"
#include "trace/render.h"
#include "trace/report.h"

namespace {

namespace fs = std::filesystem;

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

// A few days written once for all the tests here, in Central European time, across the
// autumn change (25 October 2026: 03:00 summer time is 02:00 again).
class HotelDays : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zone_ = new ZoneScope("Europe/Zagreb");
        std::string pattern = (fs::temp_directory_path() / "pbxtrace-days-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        plan_.directory = pattern;
        plan_.year = 2026;
        plan_.month = 10;
        plan_.day = 24;
        plan_.days = 4;
        plan_.callsPerDay = 800;
        ASSERT_TRUE(pbxtracetest::RunMonth(plan_, result_));
        std::vector<pbxtrace::InputFile> inputs;
        for (const auto& entry : fs::directory_iterator(plan_.directory))
            inputs.push_back({entry.path().string(), std::nullopt});
        conversation_ = new pbxtrace::Conversation(pbxtrace::ReadConversation(inputs));
    }
    static void TearDownTestSuite() {
        delete conversation_;
        conversation_ = nullptr;
        fs::remove_all(plan_.directory);
        delete zone_;
        zone_ = nullptr;
    }
    long Count(pbxtrace::Direction d, const char* command, uint32_t mark = 0) const {
        long n = 0;
        for (const auto& e : conversation_->events)
            if (e.direction == d && e.isMessage && e.message.Is(command) && (mark == 0 || (e.marks & mark))) ++n;
        return n;
    }

    static inline ZoneScope* zone_ = nullptr;
    static inline pbxtracetest::MonthPlan plan_;
    static inline pbxtracetest::MonthResult result_;
    static inline pbxtrace::Conversation* conversation_ = nullptr;
};

TEST_F(HotelDays, EveryChargeReadIsAnsweredOnceAndPostedOrRefused) {
    const auto& c = *conversation_;
    ASSERT_EQ(c.files.size(), 4u);
    EXPECT_TRUE(c.notes.Empty()) << pbxtrace::NoteLines(c.notes).front();
    const long charges = Count(pbxtrace::Direction::FromExchange, "PostCharge");
    long refused = 0, unanswered = 0;
    for (const auto& e : c.events) {
        if (e.direction != pbxtrace::Direction::FromExchange || !e.message.Is("PostCharge")) continue;
        if (e.answeredBy < 0)
            ++unanswered;
        else if (c.events[static_cast<size_t>(e.answeredBy)].marks & pbxtrace::kNegative)
            ++refused;
    }
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(charges, result_.charges + refused);
    EXPECT_GT(refused, 0);
}

TEST_F(HotelDays, OutagesLastAsLongAsTheLineWasDownAndEveryTimeoutLeavesItsMessageUnanswered) {
    const pbxtrace::Summary s = pbxtrace::Summarize(*conversation_, {});
    std::vector<int64_t> seconds;
    for (const auto& o : s.outages) seconds.push_back(o.seconds);
    // The plan's outages (day modulo 4): 7 min 20 s on day 0; 48 min, 95 s and 16 min on day 3.
    EXPECT_EQ(seconds, (std::vector<int64_t>{440, 2880, 960, 95}));
    const long unansweredSent = Count(pbxtrace::Direction::ToExchange, "CheckIn", pbxtrace::kUnanswered) +
                                Count(pbxtrace::Direction::ToExchange, "CheckOut", pbxtrace::kUnanswered);
    EXPECT_EQ(s.timeouts, unansweredSent);
    EXPECT_GE(s.timeouts, result_.timeoutsPlanned);
    EXPECT_EQ(s.late, 1);  // the exchange's one answer after the driver gave up
    EXPECT_EQ(s.stray, 0);
    // Every check-in or check-out is either answered or left unanswered by a timeout.
    EXPECT_EQ(static_cast<long>(s.driverRoundTrips.size()) + unansweredSent, result_.checkIns + result_.checkOuts);
    EXPECT_LE(s.driverRoundTrips.back(), 10'000);
}

TEST_F(HotelDays, TheRepeatedHourOfTheAutumnChangeIsReadInTheOrderItWasWritten) {
    const auto& c = *conversation_;
    int64_t previous = INT64_MIN;
    long repeated = 0;  // lines of 25 October whose local time is earlier than the line before
    pbxtrace::Civil before{};
    for (const auto& e : c.events) {
        EXPECT_GE(e.utc, previous) << pbxtrace::TimeText(e.local);
        if (e.local.day == 25 && pbxtrace::CivilSeconds(e.local) < pbxtrace::CivilSeconds(before)) ++repeated;
        previous = e.utc;
        before = e.local;
    }
    EXPECT_EQ(repeated, 1);  // 02:59:xx, then 02:00:xx once more
    const pbxtrace::Summary s = pbxtrace::Summarize(c, {});
    for (int64_t ms : s.driverRoundTrips) EXPECT_LT(ms, 12'000);
    // The 25th has 25 hours of traffic.
    int64_t first = 0, last = 0;
    for (const auto& e : c.events) {
        if (e.local.day != 25) continue;
        if (first == 0) first = e.utc;
        last = e.utc;
    }
    EXPECT_GT(last - first, 24 * 3600);
}

TEST_F(HotelDays, FiltersChooseByRoomCommandAndTime) {
    const auto& c = *conversation_;
    pbxtrace::Filter room;
    room.room = "101";
    long byRoom = 0;
    for (const auto& e : c.events) {
        if (!room.Passes(c, e)) continue;
        ++byRoom;
        const pbxtrace::Message& m = e.answers >= 0 && e.message.Is("Acknowledgment")
                                         ? c.events[static_cast<size_t>(e.answers)].message
                                         : e.message;
        EXPECT_EQ(m.Field("Room").value_or(m.Field("CallingNumber").value_or("")), "101") << m.text;
    }
    EXPECT_GT(byRoom, 0);

    pbxtrace::Filter command;
    command.command = "checkout";
    long checkOuts = 0;
    for (const auto& e : c.events) {
        if (!command.Passes(c, e)) continue;
        ++checkOuts;
        EXPECT_TRUE(e.message.Is("CheckOut"));
    }
    EXPECT_EQ(checkOuts, result_.checkOuts);

    // --from and --to take in the whole minute given.
    pbxtrace::Filter window;
    int64_t first = 0, last = 0, ignored = 0;
    ASSERT_TRUE(pbxtrace::ParseWhen("2026-10-26 09:00", first, ignored));
    ASSERT_TRUE(pbxtrace::ParseWhen("2026-10-26 09:59", ignored, last));
    window.from = first;
    window.to = last;
    long inWindow = 0, counted = 0;
    for (const auto& e : c.events) {
        const bool inside = e.local.day == 26 && e.local.hour == 9;
        counted += inside;
        inWindow += window.Passes(c, e);
        if (window.Passes(c, e)) {
            EXPECT_TRUE(inside) << pbxtrace::TimeText(e.local);
        }
    }
    EXPECT_EQ(inWindow, counted);
    EXPECT_GT(inWindow, 0);
}

// The report's alarm band is read from the trace alone; the driver's own SetLinkAlarm calls say
// when the host's alarm really was on. The trace has whole seconds, and the driver looks at its
// inactivity rule only in passes, which this host spaces up to a minute apart when idle.
TEST_F(HotelDays, TheAlarmReadFromTheTraceIsTheOneTheDriverSet) {
    std::vector<pbxtrace::AlarmSpan> actual;
    bool on = false;
    for (const auto& [ms, failed] : result_.alarms) {
        if (failed && !on) actual.push_back({ms / 1000, 0});
        if (!failed && on) actual.back().to = ms / 1000;
        on = failed != 0;
    }
    ASSERT_FALSE(on);
    std::vector<size_t> all(conversation_->events.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto read = pbxtrace::AlarmSpans(*conversation_, all);
    ASSERT_EQ(read.size(), actual.size());
    ASSERT_GE(read.size(), 5u);  // the outages and the storm at least
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(read[i].from), static_cast<double>(actual[i].from), 1.0) << "span " << i;
        EXPECT_GE(actual[i].to, read[i].to - 1) << "span " << i;
        EXPECT_LE(actual[i].to, read[i].to + 61) << "span " << i;
    }
}

TEST(WhenText, TakesADayAMinuteOrASecondAndRefusesTheRest) {
    const struct {
        const char* text;
        bool ok;
        int64_t span;
    } cases[] = {
        {"2026-10-25", true, 86400},  {"2026-10-25 02:30", true, 60}, {"2026-10-25T02:30:15", true, 1},
        {"2026-02-29", false, 0},     {"2026-10-25 24:00", false, 0}, {"25.10.2026", false, 0},
        {"2026-10-25 2:3", true, 60}, {"2026-10-25x02:30", false, 0},
    };
    for (const auto& c : cases) {
        int64_t first = 0, last = 0;
        EXPECT_EQ(pbxtrace::ParseWhen(c.text, first, last), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(last - first + 1, c.span) << c.text;
        }
    }
}

}  // namespace
