// SPDX-License-Identifier: MIT
// UTF-16 file names as UTF-8 paths and back, exactly: Windows names files in UTF-16 code units
// that need not pair up, and a name read from the system must open the same file again. A lone
// surrogate is carried as the three bytes its value would take (as WTF-8 does), where the
// system's UTF-8 conversion would put a replacement character and name another file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pbx {

// Appends the code units [units, units + count) to out as UTF-8.
template <typename Unit>
void AppendUtf8OfUtf16(const Unit* units, size_t count, std::string& out) {
    for (size_t i = 0; i < count; ++i) {
        unsigned long code = static_cast<unsigned long>(units[i]) & 0xFFFF;
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count) {
            const unsigned long low = static_cast<unsigned long>(units[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
}

// The UTF-8 text as UTF-16 code units in out; false (out then undefined) when it is not UTF-8
// as AppendUtf8OfUtf16 writes it: a byte out of place, an overlong form, a value past U+10FFFF.
template <typename Unit>
bool Utf16OfUtf8(std::string_view utf8, std::basic_string<Unit>& out) {
    out.clear();
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        size_t length;
        unsigned long code;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07u;
        } else {
            return false;
        }
        if (utf8.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
        if (code < 0x10000) {
            out += static_cast<Unit>(code);
        } else {
            code -= 0x10000;
            out += static_cast<Unit>(0xD800 + (code >> 10));
            out += static_cast<Unit>(0xDC00 + (code & 0x3FF));
        }
        i += length;
    }
    return true;
}

}  // namespace pbx
