// SPDX-License-Identifier: MIT
// The current local time as the C library's broken-down time, on POSIX and Windows alike.
#pragma once

#include <ctime>

namespace pbxtools {

inline std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

}  // namespace pbxtools
