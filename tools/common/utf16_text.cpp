// SPDX-License-Identifier: MIT
// UTF-8 and Windows-1250 to UTF-16.
#include "common/utf16_text.h"

#include "common/cp1250.h"

namespace pbxtools {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::u16string Utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // The length the lead byte announces, and the range its first continuation byte must
        // fall in: the narrower ones shut out overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        size_t taken = 1;
        bool whole = length > 0;
        for (; whole && taken < length; ++taken) {
            if (i + taken >= utf8.size()) {
                whole = false;
                break;
            }
            const unsigned char next = static_cast<unsigned char>(utf8[i + taken]);
            const bool fits = taken == 1 ? next >= low && next <= high : IsContinuation(next);
            if (!fits) {
                whole = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (!whole) {
            // One replacement for the lead and the continuation bytes that fitted it; the byte
            // that broke the character starts the next one.
            out += kReplacement;
            i += taken;
            continue;
        }
        if (code < 0x10000) {
            out += static_cast<char16_t>(code);
        } else {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
        i += length;
    }
    return out;
}

std::u16string Utf16FromCp1250(std::string_view cp1250) { return Utf16FromUtf8(Cp1250ToUtf8(cp1250)); }

size_t Utf16PieceLength(std::u16string_view text, size_t at, size_t most) {
    if (at >= text.size()) return 0;
    const size_t left = text.size() - at;
    if (left <= most) return left;
    size_t count = most;
    const char16_t last = text[at + count - 1];
    if (count > 1 && last >= 0xD800 && last <= 0xDBFF) --count;
    return count;
}

}  // namespace pbxtools
