// SPDX-License-Identifier: MIT
// The tools keep every path as a UTF-8 text, as the command line gives it (on Windows after the
// conversion from UTF-16). A narrow text given to std::filesystem is read in the ANSI code page
// on Windows, which loses every letter outside it ("Đakovo" under code page 1252); these two go
// through UTF-8 on both systems, so a path is the same file whatever letters it holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pbxtools {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace pbxtools
