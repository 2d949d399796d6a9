// SPDX-License-Identifier: MIT
// UTF-16 for the Windows functions that take wide text, the console's and the Event Log's. The
// conversion is the tools' own, the same on every system, so that what a Windows console or
// Event Viewer shows is what the tests see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pbxtools {

// The UTF-16 form of UTF-8 text. Each byte that does not belong to a well-formed character (a
// stray continuation byte, a character cut short, an overlong form, a surrogate, a value past
// U+10FFFF) becomes one U+FFFD, and the text goes on after it.
std::u16string Utf16FromUtf8(std::string_view utf8);

// The UTF-16 form of Windows-1250 bytes, the driver's and the store's texts; the five bytes the
// code page leaves undefined become U+FFFD.
std::u16string Utf16FromCp1250(std::string_view cp1250);

// How many code units of text, from at, one write of at most `most` units takes: all that is
// left when it fits, else `most`, one fewer when a surrogate pair would be cut in two.
size_t Utf16PieceLength(std::u16string_view text, size_t at, size_t most);

}  // namespace pbxtools
