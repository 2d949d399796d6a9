// SPDX-License-Identifier: MIT
// The tools' UTF-8 text on standard output and standard error: a Windows console is written in
// UTF-16, whatever its code page, and anything else (a file, a pipe, a POSIX terminal) gets the
// UTF-8 bytes as they are.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#if defined(__MINGW32__)
#define PBXTOOLS_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PBXTOOLS_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define PBXTOOLS_PRINTF_LIKE(f, a)
#endif

namespace pbxtools {

// The most UTF-16 code units one console write takes (Utf16PieceLength).
inline constexpr size_t kConsolePieceUnits = 8192;

// Writes UTF-8 text to stream (stdout or stderr); false when it could not be written.
bool WriteText(std::FILE* stream, std::string_view utf8);

// printf's formatting, then WriteText: every line a tool prints goes out this way.
bool PrintText(std::FILE* stream, const char* format, ...) PBXTOOLS_PRINTF_LIKE(2, 3);

// Whether stream is a terminal a person reads: a tty on POSIX, a console window on Windows (not
// the NUL device, which the C runtime takes for one).
bool IsTerminal(std::FILE* stream);

// Whether the terminal behind stream shows ANSI colour sequences: always on POSIX, on Windows
// only where the console can be switched to them (Windows 10 and later).
bool TerminalShowsColour(std::FILE* stream);

// Writes text that the next one may overwrite in place ("\r" text), or erases it (empty).
void WriteProgress(std::FILE* stream, std::string_view utf8);

// The columns UTF-8 text takes on a terminal: one per code point, none for a combining mark or a
// zero-width character, two for an East Asian wide or full-width one. A byte that is not UTF-8
// counts one.
size_t DisplayWidth(std::string_view utf8);

// The text padded with blanks to `width` columns, on the right (left-aligned) or on the left;
// text wider than that is kept whole.
std::string PadRight(std::string_view utf8, size_t width);
std::string PadLeft(std::string_view utf8, size_t width);

}  // namespace pbxtools
