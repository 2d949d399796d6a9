// SPDX-License-Identifier: MIT
// Console output of the tools on POSIX and Windows.
#include "common/console_text.h"

#include <cstdarg>
#include <string>

#include "common/utf16_text.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pbxtools {

bool PrintText(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return false;
    }
    std::string text;
    if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return WriteText(stream, text);
}

std::string PadColumns(std::string_view utf8, size_t columns) {
    size_t characters = 0;
    for (char c : utf8) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    std::string out(utf8);
    if (characters < columns) out.append(columns - characters, ' ');
    return out;
}

#ifdef _WIN32
namespace {

// The console behind stream, or null when it is redirected to a file, a pipe or NUL, or is a
// file of the program's own.
HANDLE ConsoleOf(std::FILE* stream) {
    if (stream != stdout && stream != stderr) return nullptr;
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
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
    text += "\x1B[K";
    WriteText(stream, text);
}
#endif

}  // namespace pbxtools
