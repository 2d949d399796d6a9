// SPDX-License-Identifier: MIT
// A local time (and the current one) as the C library's broken-down time, on POSIX and Windows alike.
#pragma once

#include <ctime>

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

}  // namespace pbxtools
