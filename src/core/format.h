// SPDX-License-Identifier: MIT
// printf-style formatting of the driver's event texts, in the process's numeric locale.
#pragma once

#include <string>

namespace pbx {

// Laid out by hand: clang-format would break the line after the return type.
// clang-format off
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string FormatText(const char* format, ...);
// clang-format on

}  // namespace pbx
