// SPDX-License-Identifier: MIT
// A local time (and the current one) as the C library's broken-down time, on POSIX and Windows
// alike, and its offset from UTC.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/civil_date.h"

namespace pbxtools {

inline std::tm LocalTimeOf(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

inline std::tm LocalTimeNow() { return LocalTimeOf(std::time(nullptr)); }

// How far the local clock of the instant `when` is ahead of UTC, in seconds (the local time read
// as if it were UTC, less the instant).
inline int64_t UtcOffsetOf(std::time_t when) {
    const std::tm l = LocalTimeOf(when);
    const int64_t civil = DaysFromCivil(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday) * 86400 + l.tm_hour * 3600 +
                          l.tm_min * 60 + l.tm_sec;
    return civil - static_cast<int64_t>(when);
}

// An offset from UTC as RFC 3339 writes it after a time: "+02:00", "-03:30", "+00:00" (whole
// minutes).
inline std::string OffsetText(int64_t seconds) {
    const int64_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', static_cast<int>(minutes / 60 % 100),
                  static_cast<int>(minutes % 60));
    return text;
}

}  // namespace pbxtools
