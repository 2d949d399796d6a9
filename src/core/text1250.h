// SPDX-License-Identifier: MIT
// Windows-1250 text: the code page of every exchange message, event text and trace line.
// One implementation on every platform, so the driver behaves the same wherever it runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pbx {

// Lower-case forms of the 256 bytes; every search of the driver goes through it, so it is inline.
extern const std::array<unsigned char, 256> kCp1250Lower;

// The lower-case form of one Windows-1250 byte (A-Z and the accented capitals).
inline unsigned char LowerChar(unsigned char c) { return kCp1250Lower[c]; }

// The text with every letter in lower case; same length, so offsets carry over.
std::string ToLower(std::string_view text);

// Whole texts equal without regard to letter case.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Bytes of the character that starts at p: 1 for every byte of this single-byte code page,
// 0 at the terminating zero.
inline int CharLength(const char* p) { return *p == '\0' ? 0 : 1; }

// The Windows-1250 byte of a UTF-16 code unit, or -1 when the code page has no such character
// (and for 0). Values 0x01-0x7F map to themselves.
int WideToCp1250(uint32_t wide);

// The UTF-16 code unit of a Windows-1250 byte, or -1 for the five bytes the code page leaves
// undefined.
int Cp1250ToWide(unsigned char byte);

// The text in UTF-8. A byte the code page leaves undefined becomes the C1 control of its value,
// as Windows' own conversion makes it: every text gets a name of its own and none is refused.
std::string Cp1250ToUtf8(std::string_view text);

// UTF-8 text as Windows-1250 bytes, for the host: a character the code page lacks, and each byte
// that does not belong to a well-formed sequence, becomes '?'.
std::string Utf8ToCp1250(std::string_view utf8);

// The C library's decimal (or other base) text-to-long rule with a 32-bit long: leading white
// space, an optional sign, the digits of the base up to the first other character; no digits
// gives 0; values beyond the 32-bit range saturate at its limits.
int32_t TextToLong(std::string_view text, int base = 10);

}  // namespace pbx
