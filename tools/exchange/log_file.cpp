// SPDX-License-Identifier: MIT
// Creating and tightening the simulator's log file.
#include "exchange/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pbxsim {
namespace {

// Opens the log through a file descriptor, takes group and other permissions off an existing
// regular file, and only then wraps it in the stream that is returned.
std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::FILE* OpenPrivateLog(const std::string& path, std::string& warning, std::string& error) {
    warning.clear();
    // The mode given to open is only narrowed by the umask, never widened: 0600 or less.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = "cannot write the log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the check and the change of mode concern the very
    // file that will be written.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Keeps the owner's bits and adds none: 0644 becomes 0600, 0750 becomes 0700.
        const mode_t tight = st.st_mode & S_IRWXU;
        if (::fchmod(fd, tight) == 0)
            warning = "the log " + path + " was open to others (mode " + Octal(st.st_mode) +
                      "); it holds guests' names and is now " + Octal(tight);
        else
            warning = "the log " + path + " is open to others (mode " + Octal(st.st_mode) +
                      ") and holds guests' names; it cannot be made owner-only: " + std::strerror(errno);
    }
    // On success the stream owns the descriptor and the caller's fclose closes both; only on
    // failure is it closed here.
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        error = "cannot write the log " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace pbxsim
