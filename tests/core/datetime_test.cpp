// SPDX-License-Identifier: MIT
// OLE Automation dates and the driver's date and time texts.
#include "core/datetime.h"

#include <gtest/gtest.h>

namespace {

TEST(OleDate, KnownDates) {
    struct Case {
        int y, mo, d, h, mi, s;
        // Whole days since 30 December 1899 plus the time as a fraction of a day: 07:09:12 is
        // 25752 seconds, so 25752 / 86400 is added to 42877.
        double ole;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1899, 12, 31, 0, 0, 0, 1.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1899, 12, 29, 0, 0, 0, -1.0},
        {1899, 12, 29, 6, 0, 0, -1.25},  // before the epoch the time is counted away from zero
        {2017, 5, 22, 7, 9, 12, 42877.0 + (7 * 3600 + 9 * 60 + 12) / 86400.0},
        {2024, 1, 31, 12, 0, 0, 45322.5},
        {2016, 2, 29, 0, 0, 0, 42429.0},
    };
    for (const auto& c : cases) {
        // No row expects -99, so a call that returned true without storing a result would fail
        // below.
        double ole = -99;
        ASSERT_TRUE(pbx::MakeOleDate(c.y, c.mo, c.d, c.h, c.mi, c.s, ole)) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_DOUBLE_EQ(ole, c.ole) << c.y << "-" << c.mo << "-" << c.d;
        pbx::LocalDateTime back;
        ASSERT_TRUE(pbx::FromOleDate(ole, back));
        EXPECT_EQ(back, (pbx::LocalDateTime{c.y, c.mo, c.d, c.h, c.mi, c.s}));
    }
}

// Each row breaks one field only. 1900 is no leap year, being divisible by 100 but not by 400.
TEST(OleDate, InvalidPiecesAreRefused) {
    struct Case {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {2017, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2017, 13, 1, 0, 0, 0}, {2017, 0, 1, 0, 0, 0},
        {2017, 4, 31, 0, 0, 0}, {2017, 1, 0, 0, 0, 0},  {2017, 1, 1, 24, 0, 0}, {2017, 1, 1, 0, 60, 0},
        {2017, 1, 1, 0, 0, 60}, {10000, 1, 1, 0, 0, 0}, {-1, 1, 1, 0, 0, 0},    {2017, 1, 1, -1, 0, 0},
    };
    for (const auto& c : cases) {
        double ole = 123.0;
        EXPECT_FALSE(pbx::MakeOleDate(c.y, c.mo, c.d, c.h, c.mi, c.s, ole)) << c.y << "-" << c.mo << "-" << c.d;
        // A refused call must leave the caller's value as it was.
        EXPECT_EQ(ole, 123.0);
    }
    double ole;
    // The accepted side of the limits: 2000 is a leap year, 23:59:59 the last second, and years 0
    // and 9999 the neighbours of the refused -1 and 10000.
    EXPECT_TRUE(pbx::MakeOleDate(2000, 2, 29, 23, 59, 59, ole));
    EXPECT_TRUE(pbx::MakeOleDate(0, 1, 1, 0, 0, 0, ole));
    EXPECT_TRUE(pbx::MakeOleDate(9999, 12, 31, 0, 0, 0, ole));
}

TEST(OleDate, RoundsToWholeSecondsAcrossMidnight) {
    pbx::LocalDateTime t;
    // Cutting off the fraction would give 30 January 23:59:59; rounding up has to carry through
    // the minutes and hours into the date.
    ASSERT_TRUE(pbx::FromOleDate(45322.0 - 0.1 / 86400.0, t));  // a tenth of a second before midnight
    EXPECT_EQ(t, (pbx::LocalDateTime{2024, 1, 31, 0, 0, 0}));
    // Far too many days for a calendar date, so the conversion has to report failure.
    EXPECT_FALSE(pbx::FromOleDate(1e300, t));
}

TEST(DateTimeText, Formats) {
    // One-digit month, hour and minute show that the texts pad with zeros.
    pbx::LocalDateTime t{2017, 5, 22, 7, 9, 12};
    EXPECT_EQ(pbx::FormatTime(t), "07:09:12");
    EXPECT_EQ(pbx::FormatDateStamp(t), "20170522");
    EXPECT_EQ(pbx::FormatDate(t), "22.05.2017");
    EXPECT_EQ(pbx::FormatDateTime(t), "22.05.2017 07:09:12");
    DateTimeValue v = pbx::ToDateTimeValue(t);
    EXPECT_EQ(v.status, PBX_DATETIME_VALID);
    EXPECT_DOUBLE_EQ(v.value, 42877.0 + (7 * 3600 + 9 * 60 + 12) / 86400.0);
}

}  // namespace
