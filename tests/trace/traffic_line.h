// SPDX-License-Identifier: MIT
// A traffic line as the driver writes it, for the trace reader's tests: the time, the kind, the
// text, its dump, CR LF.
#pragma once

#include <cstdio>
#include <string>

namespace pbxtracetest {

inline std::string Traffic(const std::string& time, const char* kind, const std::string& text) {
    std::string line = time + " " + kind + ": " + text + " (";
    for (unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        line += hex;
    }
    return line + ")\r\n";
}

}  // namespace pbxtracetest
