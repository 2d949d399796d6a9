// SPDX-License-Identifier: MIT
// OLE Automation dates and the driver's date and time texts.
#include "core/datetime.h"

#include <cmath>

namespace pbx {
namespace {

// Days from 0000-03-01 based civil calendar arithmetic (proleptic Gregorian).
long DaysFromCivil(long y, long m, long d) {
    // Counting the year from 1 March puts the leap day last, so January and February belong to the
    // year before: 2024-02-29 becomes year 2023, day 365 counted from 0.
    y -= m <= 2;
    // Division truncates toward zero, hence the shift for negative years: January of year 0 gives
    // y = -1, which must fall in era -1 as year 399 of it.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps day 146096, the final
    // day of an era, in year 399; without it the result would be 400.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

const long kOleEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1-12, as it indexes the table; MakeOleDate tests it before
    // calling.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Digits with leading zeros, written directly: these texts go into every trace line.
void AppendDigits(std::string& out, int value, int width) {
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 12);
    // The width is a minimum: shorter values are padded, longer ones are never cut.
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

std::string Join(int a, int wa, char s1, int b, int wb, char s2, int c, int wc) {
    std::string out;
    out.reserve(12);
    AppendDigits(out, a, wa);
    if (s1) out += s1;
    AppendDigits(out, b, wb);
    if (s2) out += s2;
    AppendDigits(out, c, wc);
    return out;
}

}  // namespace

bool MakeOleDate(int year, int month, int day, int hour, int minute, int second, double& out) {
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    const double days = static_cast<double>(DaysFromCivil(year, month, day) - kOleEpoch);
    const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before the epoch the day count is negative and the time of day is counted away from zero.
    out = days >= 0 ? days + fraction : days - fraction;
    return true;
}

DateTimeValue ToDateTimeValue(const LocalDateTime& t) {
    // Stays 0.0 and invalid when MakeOleDate refuses the fields, for instance a second of 60.
    DateTimeValue v{0.0, PBX_DATETIME_INVALID};
    if (MakeOleDate(t.year, t.month, t.day, t.hour, t.minute, t.second, v.value)) v.status = PBX_DATETIME_VALID;
    return v;
}

bool FromOleDate(double value, LocalDateTime& t) {
    // Must precede the conversion to long, which is undefined for NaN or values out of range. The
    // exact year limit is tested further down.
    if (!std::isfinite(value) || std::fabs(value) > 3000000.0) return false;
    double whole = std::trunc(value);
    // The fraction counts forward in the day even for negative values: -1.25 is day -1 at 21600
    // seconds, 1899-12-29 06:00.
    long seconds = std::lround(std::fabs(value - whole) * 86400.0);
    long days = static_cast<long>(whole);
    // For example, 1.999999 rounds to 86400 seconds and becomes day 2 at 00:00:00.
    if (seconds >= 86400) {  // rounding reached the next day, away from the epoch
        seconds -= 86400;
        days += value < 0 ? -1 : 1;
    }
    int y, m, d;
    CivilFromDays(days + kOleEpoch, y, m, d);
    if (y < 0 || y > 9999) return false;
    t = LocalDateTime{
        y, m, d, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)};
    return true;
}

std::string FormatTime(const LocalDateTime& t) { return Join(t.hour, 2, ':', t.minute, 2, ':', t.second, 2); }

// A separator of 0 is left out by Join, giving 20240305 for 5 March 2024.
std::string FormatDateStamp(const LocalDateTime& t) { return Join(t.year, 4, 0, t.month, 2, 0, t.day, 2); }

std::string FormatDate(const LocalDateTime& t) { return Join(t.day, 2, '.', t.month, 2, '.', t.year, 4); }

std::string FormatDateTime(const LocalDateTime& t) { return FormatDate(t) + " " + FormatTime(t); }

}  // namespace pbx
