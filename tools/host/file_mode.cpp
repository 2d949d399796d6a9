// SPDX-License-Identifier: MIT
// File modes beside the database: one rule, looked up from the directory each time a file is made.
#include "host/file_mode.h"

#include <filesystem>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

std::string AccessErrorText(int code) {
#ifndef _WIN32
    if (code == EACCES || code == EPERM) return "permission denied";
#endif
    return std::strerror(code);
}

#ifdef _WIN32
std::string DatabasePermissionProblem(const std::string&, bool) { return ""; }
#else
namespace {

// "owned by pbxlink:pbxlink, mode 2770", for the operator who asks to be let in.
std::string Ownership(const struct stat& st) {
    const passwd* user = ::getpwuid(st.st_uid);
    const group* grp = ::getgrgid(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return "owned by " + (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
           (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid)) + ", mode " + mode;
}

bool Denied(const std::string& path, int how) {
    return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

}  // namespace

std::string DatabasePermissionProblem(const std::string& path, bool write) {
    const std::string verb = write ? "cannot write the database " : "cannot open the database ";
    // The directories on the way, from the top: the first that may not be entered is named.
    const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    std::filesystem::path walked;
    for (const auto& part : absolute.parent_path()) {
        walked /= part;
        if (Denied(walked.string(), X_OK)) {
            struct stat st {};
            ::stat(walked.string().c_str(), &st);
            return verb + path + ": permission denied: the directory " + walked.string() +
                   " may not be entered by this account (" + Ownership(st) + ")";
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";  // not there: no permission problem
    if (Denied(path, write ? R_OK | W_OK : R_OK)) return verb + path + ": permission denied (" + Ownership(st) + ")";
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = path + suffix;
        struct stat sideSt {};
        if (::stat(side.c_str(), &sideSt) != 0) continue;
        // A reader of a database in WAL mode maps the index as well as reading the log.
        if (Denied(side, R_OK | W_OK) && (write || Denied(side, R_OK)))
            return verb + path + ": permission denied: " + side + " (" + Ownership(sideSt) + ")";
    }
    if (write) {
        const std::string dir = DirectoryOf(path);
        struct stat dirSt {};
        const bool sidesThere = ::access((path + "-wal").c_str(), F_OK) == 0 &&
                                ::access((path + "-shm").c_str(), F_OK) == 0;
        if (!sidesThere && Denied(dir, W_OK | X_OK) && ::stat(dir.c_str(), &dirSt) == 0)
            return verb + path + ": permission denied: its WAL files cannot be made in the directory " + dir + " (" +
                   Ownership(dirSt) + ")";
    }
    return "";
}
#endif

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
