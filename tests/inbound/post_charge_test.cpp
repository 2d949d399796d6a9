// SPDX-License-Identifier: MIT
// Call charge posting: validation, conversions, the summary and the call to the host.
#include "inbound/post_charge.h"

#include "core/datetime.h"

#include <dlfcn.h>

#include <clocale>
#include <cmath>

#include "inbound/dispatcher.h"
#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

// Builds one field of a message. The value is not escaped, so it must be fit to stand inside
// quotes.
std::string Data(const std::string& field, const std::string& value) {
    return "<Data Field=\"" + field + "\" Value=\"" + value + "\"/>";
}

// Wraps the fields in a message that the dispatcher hands to the charge posting. The order of the
// fields is kept, which matters where one occurs twice.
std::string PostCharge(int sequence, const std::string& data) {
    return "<Msg Command=\"PostCharge\" Sequence=\"" + std::to_string(sequence) + "\">" + data + "</Msg>";
}

// A call with every field the tests read back: 75 seconds, 3 impulses and a charge of 1.50. Tests
// that need a call to be accepted without caring about its details use it as it is.
const std::string kFullCall = Data("CallingNumber", "101") + Data("CalledNumber", "0123456") + Data("Duration", "75") +
                              Data("Charge", "1.50") + Data("Impulses", "3") + Data("Date", "2017-05-22") +
                              Data("Time", "07:09:12");

// Sets a numeric locale for one test and restores the previous one.
class NumericLocale {
public:
    // With a null name setlocale only reports the current locale. The text it returns may be
    // overwritten by the next call, so it is copied into a string before the locale is changed.
    explicit NumericLocale(const char* name) : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        // For a locale that is not installed setlocale returns null and changes nothing, so tests
        // must check Active before they rely on it.
        active_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    // The locale belongs to the whole process, so without this a decimal comma would carry over
    // into later tests.
    ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

class PostChargeTest : public pbxtest::DriverFixture {
protected:
    // Goes through the dispatcher and not straight to the charge code, so the log line, the
    // sequence and the reply are tested along with it.
    pbx::Result Handle(const std::string& message) {
        return pbx::HandleInboundMessage(facade, state.inbound, state.activity, state.numbering, message);
    }
};

TEST_F(PostChargeTest, RoadOfOneCallCharge) {
    // Noon on 31 January 2024 is 45322.5 in OLE days: 45322 whole days since 30 December 1899 and
    // half a day. It differs from the call's own date, so a mix-up of the two would show.
    os.localTime = {2024, 1, 31, 12, 0, 0};
    EXPECT_EQ(Handle(PostCharge(8, kFullCall)), pbx::kOk);
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(8)}) << "exactly one acknowledgement";
    ASSERT_EQ(host.EventTexts(),
              (Texts{"Primljena je poruka PostCharge", "Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n"}));
    for (const auto& e : host.events) EXPECT_DOUBLE_EQ(e.at.value, 45322.5) << "the receipt time";
    ASSERT_EQ(host.charges.size(), 1u);
    const auto& c = host.charges[0];
    EXPECT_EQ(c.kind, 105);
    EXPECT_TRUE(c.sameTimePointer);
    EXPECT_EQ(c.callTime.status, PBX_DATETIME_VALID);
    // 22 May 2017 is OLE day 42877, and 07:09:12 is 25752 seconds, added as a fraction of 86400.
    EXPECT_DOUBLE_EQ(c.callTime.value, 42877.0 + (7 * 3600 + 9 * 60 + 12) / 86400.0);
    EXPECT_EQ(c.duration.status, PBX_DATETIME_VALID);
    // 75 seconds are one minute, 1/1440 of a day, and 15 seconds.
    EXPECT_DOUBLE_EQ(c.duration.value, 1 / 1440.0 + 15 / 86400.0);
    EXPECT_EQ(c.callingNumber, "101");
    EXPECT_EQ(c.calledNumber, "0123456");
    EXPECT_EQ(c.impulses, 3);
    EXPECT_DOUBLE_EQ(c.charge, 1.5);
    // The host has the call before the exchange hears that it was taken: a failure in between
    // costs a retransmission, never a charge.
    const auto posted = std::find(host.journal.begin(), host.journal.end(), "PostCallCharge 101");
    const auto summary = std::find_if(host.journal.begin(), host.journal.end(),
                                      [](const std::string& e) { return e.rfind("LogEvent Razgovor", 0) == 0; });
    const auto ack = std::find(host.journal.begin(), host.journal.end(), "WriteBytes " + pbxtest::PositiveAck(8));
    // Only the acknowledgement needs this check. A missing summary or posting would be end() as
    // well, and end() cannot come before the entry it is compared with below.
    ASSERT_NE(ack, host.journal.end());
    EXPECT_LT(summary, posted);
    EXPECT_LT(posted, ack);
}

TEST_F(PostChargeTest, RefusalsSendOnlyTheNegativeAcknowledgement) {
    // The rules run in a fixed order: the room, then the amounts, then date and time. A missing
    // amount, a zero and a text without a number all count as 0, and the call is refused only when
    // duration, impulses and charge are all 0.
    struct Case {
        std::string data, reason;
    } cases[] = {
        {Data("Charge", "1") + Data("Date", "2017-05-22"), "Room number missing"},
        {Data("CallingNumber", "") + Data("Charge", "1") + Data("Date", "2017-05-22"), "Room number missing"},
        {Data("CallingNumber", "101") + Data("Duration", "0") + Data("Impulses", "0") + Data("Charge", "0.00") +
             Data("Date", "2017-05-22"),
         "Charge, impulses or duration missing"},
        {Data("CallingNumber", "101") + Data("Date", "2017-05-22"), "Charge, impulses or duration missing"},
        {Data("CallingNumber", "101") + Data("Charge", "abc") + Data("Date", "2017-05-22"),
         "Charge, impulses or duration missing"},
        {Data("CallingNumber", "101") + Data("Charge", "1"), "Date and/or time is wrong or missing"},
        {Data("CallingNumber", "101") + Data("Charge", "1") + Data("Date", "2017-02-29"),
         "Date and/or time is wrong or missing"},
        {Data("CallingNumber", "101") + Data("Charge", "1") + Data("Date", "2017-05-22") + Data("Time", "24:00:00"),
         "Date and/or time is wrong or missing"},
        {Data("CallingNumber", "101") + Data("Charge", "1") + Data("Date", "2017-05-22") + Data("Time", "12:60:00"),
         "Date and/or time is wrong or missing"},
        {Data("CallingNumber", "101") + Data("Charge", "1") + Data("Date", "10000-01-01"),
         "Date and/or time is wrong or missing"},  // year 1000, month "0-" is 0
        // The first failing rule is reported.
        {Data("Date", "bad"), "Room number missing"},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        // A refused call is a message dealt with, so the result is kOk as long as the negative
        // acknowledgement could be written.
        EXPECT_EQ(pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering, PostCharge(5, c.data)), pbx::kOk)
            << c.data;
        EXPECT_EQ(h.writes, Texts{pbxtest::NegativeAck(5, c.reason)}) << c.data;
        // A refusal must end before the host is given the call.
        EXPECT_TRUE(h.charges.empty()) << c.data;
        EXPECT_EQ(h.EventTexts(), Texts{"Primljena je poruka PostCharge"}) << "no summary for " << c.data;
        EXPECT_EQ(s.activity.LastMs(), 0) << "a negative reply is not activity";
    }
}

TEST_F(PostChargeTest, AnySingleNonZeroAmountPasses) {
    // The rule asks for an amount other than zero, not for a positive one, so a duration of -5 or
    // a charge of -0.01 passes. Each case sets just one of the three amounts.
    for (const std::string& amounts : {Data("Duration", "-5"), Data("Impulses", "1"), Data("Charge", "-0.01"),
                                       Data("Charge", "0,5"), Data("Duration", "1")}) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering,
                                  PostCharge(1, Data("CallingNumber", "9") + amounts + Data("Date", "2020-01-01")));
        EXPECT_EQ(h.charges.size(), 1u) << amounts;
        EXPECT_EQ(h.writes, Texts{pbxtest::PositiveAck(1)}) << amounts;
    }
}

TEST(CallDateTime, PositionsOfThePieces) {
    // The pieces are cut out by position: the month from the two characters after the first
    // separator's place, the day from the ninth character on. For "2017-5-22" that makes "5-" the
    // month, read as 5, and the last "2" the day. The hour is the first two characters of the time
    // and the seconds the last two, so "12:34" gives 34 for both minutes and seconds.
    struct Case {
        std::string date, time;
        bool valid;
        pbx::LocalDateTime when;
    } cases[] = {
        {"2017-05-22", "07:09:12", true, {2017, 5, 22, 7, 9, 12}},
        {"2017/05/22", "07.09.12", true, {2017, 5, 22, 7, 9, 12}},  // separators are not examined
        {"2017-5-22", "07:09:12", true, {2017, 5, 2, 7, 9, 12}},
        {"2017-05-22", "12:34", true, {2017, 5, 22, 12, 34, 34}},
        {"2017-05-22", "", true, {2017, 5, 22, 0, 0, 0}},
        {"2017-05-22", "7", true, {2017, 5, 22, 7, 0, 7}},
        {"2016-02-29", "23:59:59", true, {2016, 2, 29, 23, 59, 59}},
        {"2000-02-29", "00:00:00", true, {2000, 2, 29, 0, 0, 0}},
        {"2017-05-22T", "07:09:12.5", true, {2017, 5, 22, 7, 9, 0}},  // last two characters: ".5", no digits
        {"2017-02-29", "", false, {}},
        {"1900-02-29", "", false, {}},
        {"2017-05", "", false, {}},
        {"", "07:09:12", false, {}},
        {"2017-05-22", "24:00:00", false, {}},
        {"2017-05-22", "-1:00:00", false, {}},
        {"2017-13-01", "", false, {}},
    };
    for (const auto& c : cases) {
        const DateTimeValue v = pbx::CallDateTime(c.date, c.time);
        EXPECT_EQ(v.status == PBX_DATETIME_VALID, c.valid) << c.date << " " << c.time;
        // For a refused date only the status counts; there is no value to convert back.
        if (!c.valid) continue;
        pbx::LocalDateTime back;
        // Converting back allows a comparison field by field, so a value that is off by a second
        // fails visibly.
        ASSERT_TRUE(pbx::FromOleDate(v.value, back));
        EXPECT_EQ(back, c.when) << c.date << " " << c.time;
    }
}

TEST(CallDuration, OverADayAndNegative) {
    // 90061 seconds are one day, one hour, one minute and one second, so each unit takes part.
    // -3725 is one hour, two minutes and five seconds below zero, and the sign must hold for all
    // the parts.
    struct Case {
        int32_t seconds;
        double days;
    } cases[] = {{75, 75 / 86400.0}, {90061, 90061 / 86400.0}, {-5, -5 / 86400.0}, {0, 0.0}, {-3725, -3725 / 86400.0}};
    for (const auto& c : cases) {
        const DateTimeSpanValue v = pbx::CallDuration(c.seconds);
        // The tolerance is in days; 1e-12 of a day is less than a millionth of a second and leaves
        // room only for rounding.
        EXPECT_NEAR(v.value, c.days, 1e-12) << c.seconds;
        EXPECT_EQ(v.status, PBX_DATETIME_VALID);
    }
}

TEST(ReadCharge, EitherSeparatorInEveryLocale) {
    // Reading takes leading white space, one sign, digits with one point or comma, and an exponent
    // only if it has digits. It stops at the first character that does not fit: "1.2.3" gives 1.2,
    // "2e+" gives 2 and "0x10" gives 0. A text without a number at the start, such as "+-1", is 0.
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"12.50", 12.5},
                 {"12,50", 12.5},
                 {" 1.5", 1.5},
                 {"+3", 3},
                 {"-0,25", -0.25},
                 {"7", 7},
                 {"", 0},
                 {"abc", 0},
                 {"1.2.3", 1.2},
                 {"1,2x", 1.2},
                 {".5", 0.5},
                 {"1e2", 100},
                 {"+-1", 0},
                 {"0.00", 0},
                 {"5.", 5},
                 {",5", 0.5},
                 {".", 0},
                 {"-", 0},
                 {"1E-2", 0.01},
                 {"1e+2", 100},
                 {"1,5e1", 15},
                 {"2e", 2},
                 {"2e+", 2},
                 {"2ex", 2},
                 {"-.5e1", -5},
                 {"\t\n 4", 4},
                 {"0012", 12},
                 // Words and forms of the C conversion the grammar does not have.
                 {"nan", 0},
                 {"NaN", 0},
                 {"-nan", 0},
                 {"nan(1)", 0},
                 {"inf", 0},
                 {"-inf", 0},
                 {"INF", 0},
                 {"Infinity", 0},
                 {"-Infinity", 0},
                 {"0x1p3", 0},
                 {"0x10", 0},
                 {"1x", 1},
                 // Beyond a double: too small is the nearest value, a zero; too large is infinite.
                 {"1e-400", 0},
                 {"0e999999", 0},
                 {"0.0000e400", 0},
                 {"1.7976931348623157e308", 1.7976931348623157e308}};
    // The Croatian and German locales write a decimal comma, the C locale a point. Equal results
    // in all three show that the reading does not depend on the host's locale.
    for (const char* locale : {"C", "hr_HR.UTF-8", "de_DE.UTF-8"}) {
        NumericLocale scoped(locale);
        // Without this check a missing locale would leave the previous one in force, and the round
        // would prove nothing new.
        ASSERT_TRUE(scoped.Active()) << locale;
        for (const auto& c : cases) EXPECT_DOUBLE_EQ(pbx::ReadCharge(c.text), c.value) << c.text << " in " << locale;
        // Too large a number becomes infinite with its sign, which lets the posting tell it from a
        // text that is no number. "18e307" is 1.8e308, just above the largest double, and
        // "0,1e310" is 1e309 although its digits begin with a zero.
        for (const char* huge : {"1e400", "1e99999999999999999999", "18e307", "0,1e310"}) {
            EXPECT_EQ(pbx::ReadCharge(huge), HUGE_VAL) << huge;
            EXPECT_EQ(pbx::ReadCharge(std::string("-") + huge), -HUGE_VAL) << huge;
        }
        // 400 nines exceed a double without any exponent, so the length of the digits alone has to
        // lead to the same result.
        EXPECT_EQ(pbx::ReadCharge(std::string(400, '9')), HUGE_VAL);
    }
}

// What the exchange's Charge text makes of a call that has a room and a date but neither
// duration nor impulses: the amount handed to the host, or the reason it is refused.
TEST_F(PostChargeTest, ChargeTextsPostedOrRefused) {
    // An empty reason means that the call is posted. Words and values too small for a double read
    // as 0 and are refused as a missing amount, whereas numbers too large get a reason of their
    // own. The longest case, a 1 with 309 zeros, is 1e309.
    struct Case {
        std::string charge;
        double posted;       // when no reason
        std::string reason;  // of the refusal
    } cases[] = {
        {"3.20", 3.2, ""},
        {"3,20", 3.2, ""},
        {"-0,01", -0.01, ""},
        {"1.7976931348623157e308", 1.7976931348623157e308, ""},
        {"nan", 0, "Charge, impulses or duration missing"},
        {"NAN", 0, "Charge, impulses or duration missing"},
        {"-nan", 0, "Charge, impulses or duration missing"},
        {"inf", 0, "Charge, impulses or duration missing"},
        {"Infinity", 0, "Charge, impulses or duration missing"},
        {"-Infinity", 0, "Charge, impulses or duration missing"},
        {"0x1p3", 0, "Charge, impulses or duration missing"},
        {"1e-400", 0, "Charge, impulses or duration missing"},
        {"1e400", 0, "Charge out of range"},
        {"-1e400", 0, "Charge out of range"},
        {"1" + std::string(309, '0'), 0, "Charge out of range"},
        {"1e99999999999999999999", 0, "Charge out of range"},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        pbx::HandleInboundMessage(
            f, s.inbound, s.activity, s.numbering,
            PostCharge(4, Data("CallingNumber", "101") + Data("Charge", c.charge) + Data("Date", "2020-01-01")));
        // Each case is checked for both sides: an accepted one must reach the host and be
        // acknowledged, a refused one must do neither.
        if (c.reason.empty()) {
            ASSERT_EQ(h.charges.size(), 1u) << c.charge;
            EXPECT_DOUBLE_EQ(h.charges[0].charge, c.posted) << c.charge;
            EXPECT_EQ(h.writes, Texts{pbxtest::PositiveAck(4)}) << c.charge;
        } else {
            EXPECT_TRUE(h.charges.empty()) << c.charge;
            EXPECT_EQ(h.writes, Texts{pbxtest::NegativeAck(4, c.reason)}) << c.charge;
            EXPECT_EQ(h.EventTexts(), Texts{"Primljena je poruka PostCharge"}) << "no summary for " << c.charge;
        }
    }
}

// A word where the amount should be is an amount of 0: with a duration the call is posted, and
// what the host gets is a number it can store and add up.
TEST_F(PostChargeTest, ACallWithADurationAndAWordForItsChargeIsPostedAtZero) {
    // The duration of 75 satisfies the rule on amounts, so the word for the charge no longer
    // causes a refusal.
    for (const char* word : {"nan", "inf", "-Infinity"}) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering,
                                  PostCharge(6, Data("CallingNumber", "101") + Data("Duration", "75") +
                                                    Data("Charge", word) + Data("Date", "2020-01-01")));
        ASSERT_EQ(h.charges.size(), 1u) << word;
        EXPECT_EQ(h.charges[0].charge, 0.0) << word;
        // The called number is missing, which leaves two blanks after the colon, and without a
        // Time field the call is dated to midnight.
        EXPECT_EQ(h.EventTexts().back(), "Razgovor 101:  01.01.2020 00:00:00       0.00\n") << word;
    }
}

// The charge's own check stands after the room's and before the others.
TEST_F(PostChargeTest, AChargeOutOfRangeIsRefusedAfterTheRoomAndBeforeTheRest) {
    // A range check before the room check would change the first reason, and one after the amounts
    // or the date would change the third: there duration and impulses are 0 and the date is bad,
    // yet the charge is what gets reported.
    struct Case {
        std::string data, reason;
    } cases[] = {
        {Data("Charge", "1e400") + Data("Date", "2020-01-01"), "Room number missing"},
        {Data("CallingNumber", "101") + Data("Charge", "1e400"), "Charge out of range"},
        {Data("CallingNumber", "101") + Data("Duration", "0") + Data("Impulses", "0") + Data("Charge", "-1e400") +
             Data("Date", "bad"),
         "Charge out of range"},
        // The last Charge element counts, as for every field.
        {Data("CallingNumber", "101") + Data("Charge", "1e400") + Data("Charge", "2") + Data("Date", "2020-01-01"), ""},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering, PostCharge(9, c.data));
        // The empty reason of the last case stands for acceptance: the 1e400 is replaced by the
        // later 2 before the check.
        EXPECT_EQ(h.writes, Texts{c.reason.empty() ? pbxtest::PositiveAck(9) : pbxtest::NegativeAck(9, c.reason)})
            << c.data;
        EXPECT_EQ(h.charges.size(), c.reason.empty() ? 1u : 0u) << c.data;
    }
}

TEST_F(PostChargeTest, SummaryFormatsTheChargeInTheProcesssLocale) {
    NumericLocale comma("hr_HR.UTF-8");
    ASSERT_TRUE(comma.Active()) << "the Croatian locale is installed by make deps (locales-all)";
    Handle(PostCharge(1, kFullCall));
    ASSERT_EQ(host.events.size(), 2u);
    // Writing follows the process's locale, hence the comma, whereas reading took "1.50" with a
    // point in the same locale.
    EXPECT_EQ(host.events[1].text, "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n");
    ASSERT_EQ(host.charges.size(), 1u);
    EXPECT_DOUBLE_EQ(host.charges[0].charge, 1.5) << "the decimals are kept";
}

TEST_F(PostChargeTest, FieldNamesInAnyCaseAndTheLastOccurrenceWins) {
    // Charge is given twice in different case, and the later 2.25 counts. The unknown field is
    // passed over without an error.
    Handle(PostCharge(1, Data("callingnumber", "101") + Data("CALLEDNUMBER", "55") + Data("charge", "1.00") +
                             Data("Charge", "2.25") + Data("Unknown", "9") + Data("dAtE", "2020-03-04") +
                             Data("TIME", "01:02:03") + Data("IMPULSES", "4.9") + Data("Duration", "1e3")));
    ASSERT_EQ(host.charges.size(), 1u);
    const auto& c = host.charges[0];
    EXPECT_EQ(c.callingNumber, "101");
    EXPECT_EQ(c.calledNumber, "55");
    EXPECT_DOUBLE_EQ(c.charge, 2.25);
    EXPECT_EQ(c.impulses, 4) << "a fractional part is dropped";
    // "1e3" gives 1 second as a duration, though the same text as a charge would be 1000: whole
    // numbers have no exponent.
    EXPECT_NEAR(c.duration.value, 1 / 86400.0, 1e-12) << "the integer rule stops at the 'e'";
    EXPECT_EQ(host.events[1].text, "Razgovor 101: 55 04.03.2020 01:02:03       2.25\n");
}

TEST_F(PostChargeTest, PositiveAcknowledgementThatCannotBeWrittenStillPostsTheCall) {
    // Even -99, which is fatal for other replies, yields kOk here. The host already has the call
    // when the acknowledgement is written, and the single write shows that the reply is not tried
    // again.
    for (int32_t answer : {5, -99}) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        h.writeDefault = answer;
        EXPECT_EQ(pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering, PostCharge(2, kFullCall)), pbx::kOk);
        EXPECT_EQ(h.charges.size(), 1u);
        EXPECT_EQ(h.writes.size(), 1u);
    }
}

TEST_F(PostChargeTest, NegativeAcknowledgementResultIsPassedOn) {
    host.writeDefault = -99;
    // The message lacks the room number, so it is refused and the failed write of the refusal
    // becomes the result. In contrast to an accepted call, nothing has been posted that could
    // outweigh it.
    EXPECT_EQ(Handle(PostCharge(2, Data("Charge", "1"))), pbx::kFatal);
    host.writeDefault = 7;
    EXPECT_EQ(Handle(PostCharge(3, Data("Charge", "1"))), pbx::kWriteFailed);
    // An ordinary write failure is also logged, as the last event.
    EXPECT_EQ(host.EventTexts().back(), "Neuspjelo slanje paketa");
}

// Through the real library as a host loads it: the exchange's "nan" and "1e400" are answered
// negatively and never reach PostCallCharge; the call after them is posted as usual.
TEST(PostChargeThroughRun, NanAndOutOfRangeChargesAreNeverPosted) {
    // RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not in
    // the middle of the run. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* library = dlopen(PBXLINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto run = reinterpret_cast<PbxRunFn>(dlsym(library, PBXLINK_RUN_SYMBOL));
    ASSERT_NE(run, nullptr);

    // Leaves out all three amounts, so each frame below decides for itself what the call is worth.
    const std::string call = Data("CallingNumber", "101") + Data("CalledNumber", "0123456") +
                             Data("Date", "2017-05-22") + Data("Time", "07:09:12");
    pbxtest::ScriptedHost host;
    host.Record().TraceTag = "chargetest";
    host.DeliverFrame(PostCharge(1, call + Data("Charge", "nan")));
    // The duration is there on purpose: it would satisfy the rule on amounts, but must not rescue
    // a charge that is out of range.
    host.DeliverFrame(PostCharge(2, call + Data("Charge", "1e400") + Data("Duration", "75")));
    host.DeliverFrame(PostCharge(3, call + Data("Charge", "-Infinity")));
    host.DeliverFrame(PostCharge(4, call + Data("Charge", "2,75") + Data("Duration", "75")));
    // Each of the four frames gets one reply, so the fourth write means that all have been
    // handled. The lambda refers to host, which has to outlive the run.
    host.stopWhen = [&] { return host.writes.size() >= 4; };
    // The call returns only after the stop, with 0, so the lists can be read afterwards without
    // waiting.
    EXPECT_EQ(run(&host.Record()), 0);
    EXPECT_EQ(host.writes,
              (Texts{pbxtest::NegativeAck(1, "Charge, impulses or duration missing"),
                     pbxtest::NegativeAck(2, "Charge out of range"),
                     pbxtest::NegativeAck(3, "Charge, impulses or duration missing"), pbxtest::PositiveAck(4)}));
    ASSERT_EQ(host.charges.size(), 1u);
    // 2.75 is exact in binary, so plain equality is enough.
    EXPECT_EQ(host.charges[0].charge, 2.75);
    // After this the pointer in run is no longer valid, so it comes after the last use.
    dlclose(library);
}

}  // namespace
