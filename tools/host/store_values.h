// SPDX-License-Identifier: MIT
// The store's exact forms of what the driver hands over and of the host's own times: money as an
// integer count of ten-thousandths, durations in whole seconds, the exchange's call time as ISO
// 8601 local text, and the host's times as ISO 8601 with their UTC offset.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace pbxhost {

// Ten-thousandths of the currency unit in one unit: the store's money is charge × 10000.
inline constexpr int64_t kAmountScale = 10000;

// The driver's charge rounded to four places (halves away from zero) as ten-thousandths; nothing
// when it is not finite or beyond ±900,000,000,000,000 (no exchange bills that much).
std::optional<int64_t> ChargeAmount(double charge);
// The amount with `point` as its decimal separator and at least minDecimals places (trailing
// zeros beyond them dropped): 15000 "1.50", 10050 "1.005", -3000 "-0.30", 125 "0.0125".
std::string FormatAmount(int64_t amount, char point = '.', int minDecimals = 2);

// A duration in days (the driver's span) as whole seconds, to the nearest; nothing when it is not
// finite or beyond a hundred years either way.
std::optional<int64_t> DurationSeconds(double days);

// An OLE Automation date as "YYYY-MM-DDTHH:MM:SS" (to the nearest second), a wall-clock time with
// no zone; nothing outside the years 0 to 9999.
std::optional<std::string> OleToIsoLocal(double ole);
// "YYYY-MM-DDTHH:MM:SS" (or with a blank for the T, and anything after the seconds, such as an
// offset, ignored) as an OLE Automation date; nothing when it is not such a text.
std::optional<double> IsoLocalToOle(const std::string& text);

// The host's own time: local wall-clock time with its UTC offset, "2026-10-25T02:30:00+02:00".
std::string HostTime(std::time_t when);
// A wall-clock time of this machine's zone ("YYYY-MM-DD HH:MM:SS" or with a T, or an OLE date)
// with the offset it had. In the hour an autumn clock change repeats, the earliest reading at or
// after `after` (a Unix time; the row before it, or now less a little) is taken, else the
// earliest; a time the spring change skips keeps the offset from before it. Nothing when the text is
// no such time. A text that has an offset already is returned as it is.
std::optional<std::string> WithUtcOffset(const std::string& wallTime, std::time_t after);
std::optional<std::string> OleWithUtcOffset(double ole, std::time_t after);
// The Unix time of an ISO 8601 text with an offset; nothing without one.
std::optional<std::time_t> InstantOf(const std::string& isoWithOffset);
// A stored time as the operator's tables show it, "YYYY-MM-DD HH:MM:SS" (the wall-clock part).
std::string WallTimeText(const std::string& iso);

}  // namespace pbxhost
