// SPDX-License-Identifier: MIT
// Conversion between the terminal's UTF-8 and the Windows-1250 bytes that the exchange, the
// driver and the store use for every text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pbxtools {

// The Windows-1250 form of a UTF-8 text, or nothing when the text holds a character the code
// page cannot represent (or is not valid UTF-8); `offending` then names the first such character.
std::optional<std::string> Utf8ToCp1250(std::string_view utf8, std::string* offending = nullptr);

// The UTF-8 form of Windows-1250 bytes. The five bytes the code page leaves undefined become
// U+FFFD, so any byte string the exchange sends can be shown.
std::string Cp1250ToUtf8(std::string_view cp1250);

// The store's lossless pair: every byte string round-trips. The five bytes the code page leaves
// undefined (0x81, 0x83, 0x88, 0x90, 0x98) become the C1 control characters of the same number
// (U+0081 ...), which no defined byte maps to, and back; any other character Windows-1250 cannot
// hold (or a byte that is not UTF-8) comes back as '?'.
std::string Cp1250ToUtf8Exact(std::string_view cp1250);
std::string Utf8ToCp1250Exact(std::string_view utf8);

// Windows-1250 bytes in plain printable ASCII, for a line that carries 7 data bits: every
// letter loses its accent (ü to u, Ł to L, ß to ss, đ to dj as the driver writes it), punctuation
// takes its nearest ASCII form („ and “ to ", – and — to -), the soft hyphen is dropped, and a
// byte with no such form (the five undefined ones, the currency sign) becomes '?'. Bytes below
// 0x80 stay as they are.
std::string Cp1250ToAscii(std::string_view cp1250);

}  // namespace pbxtools
