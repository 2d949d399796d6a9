// SPDX-License-Identifier: MIT
// Console output of the tools on POSIX and Windows.
#include "common/console_text.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <string>

#include "common/utf16_text.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pbxtools {

// Formats in up to two passes: the first goes into a stack buffer and reports the full length, and
// the second runs only when the text did not fit. A formatting error returns false with nothing
// written; otherwise the result is that of WriteText.
bool PrintText(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs a copy taken before it.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return false;
    }
    std::string text;
    // The terminating NUL needs a place too: 511 bytes still fit in small, 512 take the second
    // pass.
    if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else {
        // One byte more than the text, for the NUL that vsnprintf writes; the resize after it
        // drops that byte again.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return WriteText(stream, text);
}

#ifdef _WIN32
namespace {

// The console behind stream, or null when it is redirected to a file, a pipe or NUL, or is a
// file of the program's own.
HANDLE ConsoleOf(std::FILE* stream) {
    if (stream != stdout && stream != stderr) return nullptr;
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode is the real test: it fails for a handle that is not a console, such as a file
    // or a pipe.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

bool WriteConsoleUtf8(HANDLE console, std::string_view utf8) {
    const std::u16string text = Utf16FromUtf8(utf8);
    // Older consoles refuse one large write: pieces of a few thousand characters, a surrogate
    // pair never cut in two.
    size_t at = 0;
    while (at < text.size()) {
        const size_t count = Utf16PieceLength(text, at, kConsolePieceUnits);
        DWORD written = 0;
        if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data() + at), static_cast<DWORD>(count),
                           &written, nullptr) ||
            written == 0)
            return false;
        // Advances by what the console took, not by what was offered, so a short write resumes
        // where it stopped. A write of nothing has already returned false, which keeps the loop
        // from running forever.
        at += written;
    }
    return true;
}

}  // namespace

bool WriteText(std::FILE* stream, std::string_view utf8) {
    if (const HANDLE console = ConsoleOf(stream)) {
        // What the C runtime holds for the stream comes first.
        std::fflush(stream);
        return WriteConsoleUtf8(console, utf8);
    }
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

bool IsTerminal(std::FILE* stream) { return ConsoleOf(stream) != nullptr; }

// Not a pure query: where the mode is off, it tries to switch it on and leaves it on for later
// output.
bool TerminalShowsColour(std::FILE* stream) {
    const HANDLE console = ConsoleOf(stream);
    DWORD mode = 0;
    if (!console || !GetConsoleMode(console, &mode)) return false;
    // ENABLE_VIRTUAL_TERMINAL_PROCESSING, which consoles before Windows 10 refuse.
    const DWORD virtualTerminal = 0x0004;
    return (mode & virtualTerminal) != 0 || SetConsoleMode(console, mode | virtualTerminal) != 0;
}

void WriteProgress(std::FILE* stream, std::string_view utf8) {
    // A console before Windows 10 shows an erase sequence as it stands: blanks overwrite instead.
    static size_t shown = 0;
    std::string text = "\r";
    text += utf8;
    // A shorter text needs the rest of the old one blanked: "12" after "12345" sends "12", three
    // blanks, a return and "12" again, which leaves the cursor right after the text.
    if (utf8.size() < shown) text += std::string(shown - utf8.size(), ' ') + "\r" + std::string(utf8);
    if (utf8.empty()) text += "\r";
    shown = utf8.size();
    WriteText(stream, text);
}
#else
bool WriteText(std::FILE* stream, std::string_view utf8) {
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool TerminalShowsColour(std::FILE* stream) { return IsTerminal(stream); }

void WriteProgress(std::FILE* stream, std::string_view utf8) {
    std::string text = "\r";
    text += utf8;
    // Erases from the cursor to the end of the line, so the tail of a longer earlier text goes;
    // with empty text the whole line is cleared.
    text += "\x1B[K";
    WriteText(stream, text);
}
#endif

namespace {

struct Range {
    // Both ends belong to the range.
    char32_t first, last;
};

// Combining marks and zero-width characters.
constexpr Range kZeroWidth[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
                                {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};

// East Asian wide and full-width characters.
constexpr Range kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
                           {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},
                           {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
                           {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

bool In(const Range* ranges, size_t count, char32_t c) {
    for (size_t i = 0; i < count; ++i)
        if (c >= ranges[i].first && c <= ranges[i].last) return true;
    return false;
}

}  // namespace

// Decodes one code point at a time and looks it up in the two tables. Control characters get no
// special treatment and count one column each.
size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. E4 B8 AD starts as 4, becomes 0x138, then 0x4E2D, which lies in kWide and
        // adds two columns.
        char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
        // Checked before the loop reads the following bytes, so a sequence cut off by the end of
        // the text is never read past it.
        bool valid = i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            ++width;
            // Skips only the one byte, so what follows is decoded afresh: a lone E4 B8 at the end
            // counts two columns.
            ++i;
            continue;
        }
        i += length;
        if (In(kZeroWidth, std::size(kZeroWidth), c)) continue;
        width += In(kWide, std::size(kWide), c) ? 2 : 1;
    }
    return width;
}

std::string PadRight(std::string_view text, size_t width) {
    const size_t have = DisplayWidth(text);
    // Pads by columns, not bytes: a two-byte letter one column wide gets four blanks at width 5.
    // The comparison keeps the unsigned subtraction from wrapping when the text is already wider.
    return std::string(text) + std::string(have < width ? width - have : 0, ' ');
}

std::string PadLeft(std::string_view text, size_t width) {
    const size_t have = DisplayWidth(text);
    return std::string(have < width ? width - have : 0, ' ') + std::string(text);
}

}  // namespace pbxtools
