// SPDX-License-Identifier: MIT
// The started path of this program from the kernel's auxiliary vector, checked against the
// running file.
#include "common/start_path.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pbxtools {

// Finds an absolute path for the running program and accepts it only if it leads to the running
// file. StartedExecutable gathers the working directory and the exec's file name, has
// StartPathNamingFile join and check them, and falls back to the /proc link.
std::string StartPathNamingFile(const char* startPath, const std::string& workingDirectory, const char* running) {
    if (startPath == nullptr || startPath[0] == '\0') return {};
    std::string path;
    if (startPath[0] != '/') {
        if (workingDirectory.empty() || workingDirectory[0] != '/') return {};
        path = workingDirectory;
    }
    // With "/srv" and "./bin//tool" this gives "/srv/bin/tool". A ".." is copied, since dropping
    // it with the component before could change the file when that one is a link.
    for (const char* part = startPath; *part != '\0';) {
        const char* end = part;
        while (*end != '\0' && *end != '/') ++end;
        const size_t length = static_cast<size_t>(end - part);
        if (length > 0 && !(length == 1 && part[0] == '.')) {
            if (path.empty() || path.back() != '/') path += '/';
            path.append(part, length);
        }
        part = *end == '/' ? end + 1 : end;
    }
    struct stat started;
    struct stat executable;
    if (::stat(path.c_str(), &started) != 0 || ::stat(running, &executable) != 0) return {};
    if (started.st_dev != executable.st_dev || started.st_ino != executable.st_ino) return {};
    return path;
}

std::string StartedExecutable() {
    std::string workingDirectory;
    // ERANGE means the buffer is too small, so it doubles; after another error the directory stays
    // empty and only an absolute start path can pass.
    for (std::vector<char> buffer(256);; buffer.resize(buffer.size() * 2)) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            workingDirectory = buffer.data();
            break;
        }
        if (errno != ERANGE) break;
    }
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    std::string path = StartPathNamingFile(started, workingDirectory, "/proc/self/exe");
    if (!path.empty()) return path;
    for (std::vector<char> buffer(256);; buffer.resize(buffer.size() * 2)) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long target silently and adds no terminator, so a full buffer counts as
        // possibly cut and is read again at twice the size.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    }
}

}  // namespace pbxtools
