// SPDX-License-Identifier: MIT
// File modes beside the database: one rule, looked up from the directory each time a file is made.
#include "host/file_mode.h"

#include <filesystem>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {

namespace {

std::string DirectoryOf(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

}  // namespace

bool DirectoryGrantsGroup(const std::string& dir) {
#ifdef _WIN32
    (void)dir;
    return false;
#else
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IRWXG) == S_IRWXG;
#endif
}

unsigned NewFileMode(const std::string& path) { return DirectoryGrantsGroup(DirectoryOf(path)) ? 0660 : 0600; }

unsigned LooseModeBits(const std::string& path, unsigned mode) { return mode & 0777 & ~NewFileMode(path); }

#ifndef _WIN32
int OpenCreating(const std::string& path, int flags) {
    const bool exclusive = (flags & O_EXCL) != 0;
    const int others = flags & ~(O_CREAT | O_EXCL);
    const unsigned mode = NewFileMode(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Made here, or opened as it is: only a file this call made gets the mode.
        int fd = ::open(path.c_str(), others | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
        if (fd >= 0) {
            // The umask has taken its bits; the rule gives them back (and never more).
            if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
                const int why = errno;
                ::close(fd);
                ::unlink(path.c_str());
                errno = why;
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST || exclusive) return -1;
        fd = ::open(path.c_str(), others);
        if (fd >= 0 || errno != ENOENT) return fd;
        // Removed between the two opens: made again.
    }
    errno = EEXIST;
    return -1;
}
#endif

}  // namespace pbxhost
