// SPDX-License-Identifier: MIT
// Version text and command line of the tools.
#include "common/program_info.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#ifndef PBXLINK_VERSION
#define PBXLINK_VERSION "unknown"
#endif

namespace pbxtools {

std::string VersionText(const std::string& program) {
    std::string text = program + " " + PBXLINK_VERSION;
#ifdef PBXLINK_GIT_REVISION
    if (PBXLINK_GIT_REVISION[0] != '\0') text += std::string(" (") + PBXLINK_GIT_REVISION + ")";
#endif
    return text;
}

#ifdef _WIN32
namespace {
std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}
}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // argv is in the ANSI code page, which loses every letter outside it (a "Đ" on a western
    // desk); the wide command line has them all, and the tools take UTF-8 on every system.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}
#else
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // POSIX hands the bytes over as typed, which on our systems is UTF-8.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

}  // namespace pbxtools
