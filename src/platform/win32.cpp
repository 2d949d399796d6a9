// SPDX-License-Identifier: MIT
// Win32 implementation of the platform seam: the tick clock, local time, the host's
// executable path and the shared append to the trace file. Paths go through the wide API and
// are kept in UTF-8 in between.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/tick_clock.h"
#include "platform/utf16.h"

namespace pbx {
namespace {

class Win32Platform final : public Platform {
public:
    // GetTickCount64 is missing on Windows XP and Server 2003, where hotels still run the host:
    // the 32-bit count, extended past its wrap every 49.7 days, works on every version.
    int64_t MonotonicMs() override { return ticks_.NowMs(); }

    LocalDateTime LocalNow() override {
        SYSTEMTIME local{};
        GetLocalTime(&local);
        LocalDateTime t;
        t.year = local.wYear;
        t.month = local.wMonth;
        t.day = local.wDay;
        t.hour = local.wHour;
        t.minute = local.wMinute;
        t.second = local.wSecond;
        return t;
    }

    bool ExecutablePath(std::string& path) override {
        // The wide form: the ANSI one loses every letter outside the ANSI code page (the D with
        // stroke of a Croatian folder under code page 1252), and the trace file with it. A full
        // buffer means the path was cut short (with or without ERROR_INSUFFICIENT_BUFFER,
        // depending on the Windows version): grow it until the whole path fits. In UTF-8 a
        // backslash is one byte that is never part of another character, so the directory is cut
        // where it would be cut in the wide path.
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD size = static_cast<DWORD>(buffer.size());
            const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
            if (n == 0) return false;
            if (n < size) {
                path.clear();
                AppendUtf8OfUtf16(buffer.data(), n, path);
                return true;
            }
            if (size >= kLongestPath) return false;
            buffer.resize(buffer.size() * 2);
        }
    }

    char PathSeparator() const override { return '\\'; }

    bool Utf8Paths() const override { return true; }

    AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        // Opened, written and closed for the one line.
        const HANDLE file = OpenForAppend(path);
        if (file == INVALID_HANDLE_VALUE) return AppendResult::kNotOpened;
        const AppendResult result = AppendAt(file, bytes, limit);
        CloseHandle(file);
        return result;
    }

    AppendResult AppendHeld(HeldFile& held, const std::string& path, std::string_view bytes, uint64_t limit) override {
        // The handle is kept for the rest of the pass as it is: a file another program deleted
        // meanwhile (it may, FILE_SHARE_DELETE) stays pending deletion while the handle is open,
        // and its name cannot be opened again until then; the next pass opens the name anew.
        if (!held.IsOpen()) {
            const HANDLE file = OpenForAppend(path);
            if (file == INVALID_HANDLE_VALUE) return AppendResult::kNotOpened;
            held.Hold(reinterpret_cast<intptr_t>(file), &CloseFile);
        }
        return AppendAt(reinterpret_cast<HANDLE>(held.Handle()), bytes, limit);
    }

private:
    // Shared for reading, writing and deleting, so a viewer or another driver instance that holds
    // the file open does not cost us the line, and the file held through a pass neither keeps
    // another program from removing it. Opened to append only (no FILE_WRITE_DATA): every write
    // goes to the end of the file as it is at that write, so another instance appending to the
    // same file cannot come between a line's bytes. The day's name is the same for every line:
    // converted once, and not again for the note that may follow a line, which must go in even
    // when memory has run out.
    HANDLE OpenForAppend(const std::string& path) {
        if (path != widePathOf_) {
            widePathOf_.clear();
            if (!WidePath(path, widePath_)) return INVALID_HANDLE_VALUE;
            widePathOf_ = path;
        }
        return CreateFileW(widePath_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    static void CloseFile(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

    // The line, when it fits: the file's size from the position of its end (on a handle that only
    // appends, the position decides nothing about where the line goes).
    static AppendResult AppendAt(HANDLE file, std::string_view bytes, uint64_t limit) {
        LARGE_INTEGER origin{};
        LARGE_INTEGER end{};
        if (!SetFilePointerEx(file, origin, &end, FILE_END)) return AppendResult::kWritten;  // ignored
        if (!LineFits(static_cast<uint64_t>(end.QuadPart), bytes.size(), limit)) return AppendResult::kOverLimit;
        WriteLine(file, bytes);
        return AppendResult::kWritten;
    }

    TickClock<decltype(&GetTickCount)> ticks_{&GetTickCount};
    std::string widePathOf_;  // the path widePath_ holds in UTF-16; empty: none
    std::wstring widePath_;

    // Long paths ("\\?\" form) are limited to 32767 characters.
    static constexpr DWORD kLongestPath = 65536;

    // The UTF-8 path in UTF-16 for the wide API. A path as long as MAX_PATH or longer opens only
    // in the "\\?\" form, which takes a full path as it is: the executable's directory is one.
    static bool WidePath(const std::string& path, std::wstring& wide) {
        if (!Utf16OfUtf8(path, wide)) return false;
        if (wide.size() < MAX_PATH || wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0)
            return true;
        if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\')
            wide.insert(0, L"\\\\?\\");
        else if (wide.compare(0, 2, L"\\\\") == 0)
            wide.replace(0, 2, L"\\\\?\\UNC\\");
        return true;
    }

    // WriteFile takes one buffer: the line and its carriage return and line feed are put together
    // (on the stack for a line of usual length) so that one write appends both. Should memory for
    // a long line run out, they go in two writes.
    static void WriteLine(HANDLE file, std::string_view bytes) {
        char usual[4096];
        std::unique_ptr<char[]> large;
        const size_t size = bytes.size() + 2;
        char* line = usual;
        if (size > sizeof usual) {
            large.reset(new (std::nothrow) char[size]);
            if (!large) {
                WriteAll(file, bytes);
                WriteAll(file, "\r\n");
                return;
            }
            line = large.get();
        }
        std::memcpy(line, bytes.data(), bytes.size());
        line[bytes.size()] = '\r';
        line[bytes.size() + 1] = '\n';
        WriteAll(file, std::string_view(line, size));
    }

    static void WriteAll(HANDLE file, std::string_view bytes) {
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
            if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return;
            bytes.remove_prefix(written);
        }
    }
};

}  // namespace

Platform& SystemPlatform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace pbx
