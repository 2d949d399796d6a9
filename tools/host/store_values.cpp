// SPDX-License-Identifier: MIT
// The store's exact values: ten-thousandths of money, whole seconds, ISO 8601 times. Offsets are
// worked out from the C library's local time, so the machine's zone (TZ, or Windows' own) decides.
#include "host/store_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/civil_date.h"
#include "common/local_time.h"

namespace pbxhost {
namespace {

using pbxtools::CivilFromDays;
using pbxtools::DaysFromCivil;

const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

// A wall-clock reading as seconds since 1970-01-01 00:00 of the same calendar, with no zone.
struct Wall {
    int64_t seconds = 0;
    std::string rest;  // what follows the seconds
};

bool Digits(const std::string& text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<Wall> ParseWall(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 19 || !Digits(text, 0, 4, y) || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
        !Digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, h) || text[13] != ':' ||
        !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return Wall{DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s, text.substr(19)};
}

std::string FormatWall(int64_t seconds, char separator) {
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    const pbxtools::CivilDate date = CivilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d%c%02lld:%02lld:%02lld", static_cast<long long>(date.year),
                  date.month, date.day, separator, static_cast<long long>(inDay / 3600),
                  static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
    return text;
}

std::string OffsetText(int64_t offset) {
    char text[48];
    const int64_t magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude / 60 % 60));
    return text;
}

// The offset of local time from UTC at the instant `when`, in seconds (0 where the C library
// cannot say, such as before 1970 on Windows).
int64_t OffsetAt(int64_t when) {
    const std::tm local = pbxtools::LocalTimeOf(static_cast<std::time_t>(when));
    if (local.tm_mday == 0) return 0;
    const int64_t wall = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                         local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return wall - when;
}

// "+HH:MM", "-HH:MM" or "Z" at the start of rest, as seconds.
std::optional<int64_t> ParseOffset(const std::string& rest) {
    if (rest == "Z") return 0;
    int h = 0, m = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !Digits(rest, 1, 2, h) || rest[3] != ':' ||
        !Digits(rest, 4, 2, m))
        return std::nullopt;
    const int64_t offset = h * 3600 + m * 60;
    return rest[0] == '-' ? -offset : offset;
}

std::string WallWithOffset(int64_t wall, std::time_t after) {
    // Zones change their offset at most once in two days: the offsets a day either side are the
    // only ones this reading can have.
    const int64_t before = OffsetAt(wall - 86400), later = OffsetAt(wall + 86400);
    std::vector<int64_t> instants;
    for (int64_t offset : {before, later})
        if (OffsetAt(wall - offset) == offset &&
            std::find(instants.begin(), instants.end(), wall - offset) == instants.end())
            instants.push_back(wall - offset);
    std::sort(instants.begin(), instants.end());
    int64_t offset = before;  // a reading the spring change skips
    if (!instants.empty()) {
        const auto taken = std::find_if(instants.begin(), instants.end(), [&](int64_t t) { return t >= after; });
        // Rows out of time order tell nothing: the first pass, as the clock read it first.
        offset = wall - (taken != instants.end() ? *taken : instants.front());
    }
    return FormatWall(wall, 'T') + OffsetText(offset);
}

std::optional<int64_t> OleSeconds(double ole) {
    // Years 0 to 9999, as the exchange may send them.
    if (!std::isfinite(ole) || ole <= -693960.0 || ole >= 2958466.0) return std::nullopt;
    // The whole part counts days from 1899-12-30; the fraction's magnitude is the time of day.
    const double whole = std::trunc(ole);
    int64_t seconds = std::llround(std::fabs(ole - whole) * 86400.0);
    int64_t days = static_cast<int64_t>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += ole < 0 ? -1 : 1;
    }
    return (days + kOleEpoch) * 86400 + seconds;
}

}  // namespace

std::optional<int64_t> ChargeAmount(double charge) {
    if (!std::isfinite(charge)) return std::nullopt;
    // The product in the wider type: a double's 53 bits times 10000 are nearly exact there, so
    // that 1.005 is 10050 and 0.1 + 0.2 is 3000.
    const long double scaled = static_cast<long double>(charge) * 10000.0L;
    if (std::fabs(scaled) > 9.0e18L) return std::nullopt;
    return static_cast<int64_t>(std::llroundl(scaled));
}

std::string FormatAmount(int64_t amount, char point, int minDecimals) {
    const bool negative = amount < 0;
    const uint64_t magnitude = negative ? static_cast<uint64_t>(-(amount + 1)) + 1 : static_cast<uint64_t>(amount);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%04llu", static_cast<unsigned long long>(magnitude % kAmountScale));
    std::string decimals = fraction;
    while (static_cast<int>(decimals.size()) > std::max(minDecimals, 0) && decimals.back() == '0') decimals.pop_back();
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / kAmountScale);
    if (!decimals.empty()) {
        out += point;
        out += decimals;
    }
    return out;
}

std::optional<int64_t> DurationSeconds(double days) {
    if (!std::isfinite(days) || std::fabs(days) > 36600.0) return std::nullopt;
    return std::llround(days * 86400.0);
}

std::optional<std::string> OleToIsoLocal(double ole) {
    const auto seconds = OleSeconds(ole);
    if (!seconds) return std::nullopt;
    return FormatWall(*seconds, 'T');
}

std::optional<double> IsoLocalToOle(const std::string& text) {
    const auto wall = ParseWall(text);
    if (!wall) return std::nullopt;
    const int64_t day = (wall->seconds >= 0 ? wall->seconds : wall->seconds - 86399) / 86400;
    const int64_t seconds = wall->seconds - day * 86400;
    const int64_t oleDay = day - kOleEpoch;
    const double fraction = static_cast<double>(seconds) / 86400.0;
    return oleDay < 0 ? static_cast<double>(oleDay) - fraction : static_cast<double>(oleDay) + fraction;
}

std::string HostTime(std::time_t when) {
    const int64_t offset = OffsetAt(when);
    return FormatWall(static_cast<int64_t>(when) + offset, 'T') + OffsetText(offset);
}

std::optional<std::string> WithUtcOffset(const std::string& wallTime, std::time_t after) {
    const auto wall = ParseWall(wallTime);
    if (!wall) return std::nullopt;
    if (ParseOffset(wall->rest)) return wallTime;
    if (!wall->rest.empty()) return std::nullopt;
    return WallWithOffset(wall->seconds, after);
}

std::optional<std::string> OleWithUtcOffset(double ole, std::time_t after) {
    const auto seconds = OleSeconds(ole);
    if (!seconds) return std::nullopt;
    return WallWithOffset(*seconds, after);
}

std::optional<std::time_t> InstantOf(const std::string& iso) {
    const auto wall = ParseWall(iso);
    if (!wall) return std::nullopt;
    const auto offset = ParseOffset(wall->rest);
    if (!offset) return std::nullopt;
    return static_cast<std::time_t>(wall->seconds - *offset);
}

std::string WallTimeText(const std::string& iso) {
    const auto wall = ParseWall(iso);
    return wall ? FormatWall(wall->seconds, ' ') : iso;
}

}  // namespace pbxhost
