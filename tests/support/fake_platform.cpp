// SPDX-License-Identifier: MIT
// Test platform.
#include "support/fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pbxtest {

// Gives tests a platform whose files are real while clock, local time and paths come from fields
// the test sets. The constructor makes a directory, ReadFile and TraceLines read back the trace
// files found there, and the destructor removes the whole tree.
std::string Stamp(const pbx::LocalDateTime& t) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", t.year, t.month, t.day);
    return buffer;
}

FakePlatform::FakePlatform() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pbxlink-test-XXXXXX").string();
    // mkdtemp writes the generated letters over the six X in place, so it needs the string's own
    // writable buffer.
    char* made = mkdtemp(pattern.data());
    directory = made ? made : pattern;
    executablePath = directory + "/host";
}

FakePlatform::~FakePlatform() {
    // With an error code, a failed removal is reported there instead of being thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

bool FakePlatform::ExecutablePath(std::string& path) {
    if (executablePath.empty()) return false;
    path = executablePath;
    return true;
}

pbx::AppendResult FakePlatform::AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) {
    return pbx::SystemPlatform().AppendLine(path, bytes, limit);
}

pbx::AppendResult FakePlatform::AppendHeld(pbx::HeldFile& held, const std::string& path, std::string_view bytes,
                                           uint64_t limit) {
    return pbx::SystemPlatform().AppendHeld(held, path, bytes, limit);
}

std::string FakePlatform::ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> FakePlatform::TraceLines(const std::string& stamp, const std::string& tag, int number) const {
    std::string content = ReadFile(directory + "/" + stamp + "-" + tag + "-" + std::to_string(number) + ".trace");
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a\r\nb\r\n" this gives "a" and "b" and leaves start at the end, so no empty tail
    // follows.
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    if (start < content.size()) lines.push_back(content.substr(start));  // an unterminated tail
    return lines;
}

}  // namespace pbxtest
