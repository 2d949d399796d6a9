// SPDX-License-Identifier: MIT
// One `run` per database. POSIX: flock on the database file (SQLite locks it with fcntl record
// locks, which on Linux are independent of flock) and on the lock file beside it. Windows: a
// one-byte LockFileEx at 2^56 in the database file, far past anything SQLite reads, writes or
// locks (its lock bytes lie at 1 GiB, and no database reaches 2^48 bytes), and the lock file
// beside it opened without sharing. The system drops every one of them with the process.
#include "host/instance_lock.h"
#include "host/file_mode.h"

#include "host/line.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {

namespace {

std::string LockPath(const std::string& database) { return database + ".lock"; }

// The PID a holder wrote; 0 when the file holds none (a holder between open and write).
int64_t ParsePid(const char* text, size_t size) {
    int64_t pid = 0;
    size_t i = 0;
    while (i < size && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r')) ++i;
    size_t digits = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9' && digits < 18; ++i, ++digits) {
        pid = pid * 10 + (text[i] - '0');
    }
    return digits > 0 ? pid : 0;
}

#ifdef _WIN32
// Paths are UTF-8, as the command line gave them and as SQLite takes them; the ANSI calls would
// read them in the local code page and miss any directory whose name has a letter outside it.
std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// The holder keeps the file open without sharing, so its PID is read from a side file that
// anyone may read.
std::string PidPath(const std::string& database) { return database + ".lock.pid"; }

int64_t ReadHolderPid(const std::string& database) {
    HANDLE h = CreateFileW(Wide(PidPath(database)).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    char text[32];
    DWORD got = 0;
    BOOL ok = ReadFile(h, text, sizeof text, &got, nullptr);
    CloseHandle(h);
    return ok ? ParsePid(text, got) : 0;
}

// The database file with every sharing SQLite's own opens need; made empty when it is not there.
HANDLE OpenDatabaseFile(const std::string& database, DWORD disposition) {
    return CreateFileW(Wide(database).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The range of the run's lock in the database file: one byte at 2^56.
OVERLAPPED LockRange() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x01000000;
    return at;
}

// Opened with no sharing: a second open fails with a sharing violation while the holder lives.
HANDLE OpenExclusive(const std::string& database, DWORD& code) {
    HANDLE h = CreateFileW(Wide(LockPath(database)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}
#else
// Opens the lock file and tries the lock without waiting. fd -1 with busy false: the file
// could not be made (error set).
int OpenAndLock(const std::string& database, bool& busy, std::string& error) {
    busy = false;
    int fd = OpenCreating(LockPath(database), O_RDWR | O_CREAT | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the lock file " + LockPath(database) + ": " + AccessErrorText(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EWOULDBLOCK) {
            busy = true;
        } else {
            error = "cannot lock " + LockPath(database) + ": " + SystemErrorText(e);
        }
        return fd;
    }
    return fd;
}

int64_t ReadPid(int fd) {
    char text[32];
    ssize_t got = ::pread(fd, text, sizeof text, 0);
    return got > 0 ? ParsePid(text, static_cast<size_t>(got)) : 0;
}

// The database file itself, made empty when it is not there yet (`run` makes it; SQLite takes an
// empty file for a new database). Read-only is enough for flock. -1: error set.
int OpenDatabaseFile(const std::string& database, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(database.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            if (fd < 0) error = "cannot open the database " + database + ": " + AccessErrorText(errno);
            return fd;
        }
        fd = OpenCreating(database, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            error = "cannot create the database " + database + ": " + AccessErrorText(errno);
            return -1;
        }
    }
    error = "cannot open the database " + database;
    return -1;
}

// Another name of the same file would be served a second time under its own lock file.
std::string NameProblem(int fd, const std::string& database) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot look at the database " + database + ": " + SystemErrorText(errno);
    if (!S_ISREG(st.st_mode)) return "the database " + database + " is not a regular file";
    if (st.st_nlink > 1)
        return "the database " + database + " has " + std::to_string(static_cast<long long>(st.st_nlink)) +
               " names (hard links): a run and the commands must meet in one file under one name, so 'run' does "
               "not serve it; remove the other links (find / -samefile " +
               database + ")";
    return "";
}
#endif

}  // namespace

struct InstanceLock::Handle {
#ifdef _WIN32
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE database = INVALID_HANDLE_VALUE;
    std::string pidPath;
#else
    int fd = -1;
    int database = -1;
#endif
};

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& database, int64_t& holderPid,
                                                    std::string& error) {
    holderPid = 0;
    error.clear();
#ifdef _WIN32
    HANDLE dbFile = OpenDatabaseFile(database, OPEN_ALWAYS);
    if (dbFile == INVALID_HANDLE_VALUE) {
        error = "cannot open the database " + database + ": " + SystemErrorText(static_cast<int>(GetLastError()));
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(dbFile, &info) && info.nNumberOfLinks > 1) {
        CloseHandle(dbFile);
        error = "the database " + database + " has " + std::to_string(info.nNumberOfLinks) +
                " names (hard links): a run and the commands must meet in one file under one name, so 'run' does "
                "not serve it; remove the other links (fsutil hardlink list)";
        return nullptr;
    }
    OVERLAPPED range = LockRange();
    if (!LockFileEx(dbFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD why = GetLastError();
        CloseHandle(dbFile);
        if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING)
            holderPid = ReadHolderPid(database);
        else
            error = "cannot lock the database " + database + ": " + SystemErrorText(static_cast<int>(why));
        return nullptr;
    }
    DWORD code = 0;
    HANDLE h = OpenExclusive(database, code);
    if (h == INVALID_HANDLE_VALUE) {
        CloseHandle(dbFile);
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
            holderPid = ReadHolderPid(database);
        } else {
            error = "cannot open the lock file " + LockPath(database) + ": " + SystemErrorText(static_cast<int>(code));
        }
        return nullptr;
    }
    std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    SetEndOfFile(h);
    HANDLE side = CreateFileW(Wide(PidPath(database)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (side != INVALID_HANDLE_VALUE) {
        WriteFile(side, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
        CloseHandle(side);
    }
    std::unique_ptr<InstanceLock> lock(new InstanceLock());
    lock->handle_ = std::make_unique<Handle>();
    lock->handle_->file = h;
    lock->handle_->database = dbFile;
    lock->handle_->pidPath = PidPath(database);
    return lock;
#else
    const int dbFd = OpenDatabaseFile(database, error);
    if (dbFd < 0) return nullptr;
    error = NameProblem(dbFd, database);
    if (!error.empty()) {
        ::close(dbFd);
        return nullptr;
    }
    if (::flock(dbFd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(dbFd);
        if (e != EWOULDBLOCK) {
            error = "cannot lock the database " + database + ": " + SystemErrorText(e);
            return nullptr;
        }
        // Its PID is in the lock file of the name it serves, which may be another one.
        int side = ::open(LockPath(database).c_str(), O_RDONLY | O_CLOEXEC);
        if (side >= 0) {
            holderPid = ReadPid(side);
            ::close(side);
        }
        return nullptr;
    }
    bool busy = false;
    int fd = OpenAndLock(database, busy, error);
    if (fd < 0) {
        ::close(dbFd);
        return nullptr;
    }
    if (busy || !error.empty()) {
        if (busy) holderPid = ReadPid(fd);
        ::close(fd);
        ::close(dbFd);
        return nullptr;
    }
    // The PID is rewritten in place: a reader sees either the old text or the new, never an
    // empty file between a truncate and a write of its own.
    std::string pid = std::to_string(static_cast<long long>(::getpid())) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
        ::ftruncate(fd, static_cast<off_t>(pid.size())) != 0) {
        // The lock holds without the PID; a second run then only cannot name this one.
    }
    std::unique_ptr<InstanceLock> lock(new InstanceLock());
    lock->handle_ = std::make_unique<Handle>();
    lock->handle_->fd = fd;
    lock->handle_->database = dbFd;
    return lock;
#endif
}

InstanceLock::~InstanceLock() {
    if (!handle_) return;
#ifdef _WIN32
    if (handle_->file != INVALID_HANDLE_VALUE) {
        DeleteFileW(Wide(handle_->pidPath).c_str());
        CloseHandle(handle_->file);
    }
    if (handle_->database != INVALID_HANDLE_VALUE) CloseHandle(handle_->database);
#else
    // The file stays: removing it would let a second run lock a fresh file of the same name
    // while a third still holds the old one.
    if (handle_->fd >= 0) ::close(handle_->fd);
    if (handle_->database >= 0) ::close(handle_->database);
#endif
}

bool InstanceRunning(const std::string& database, int64_t& pid) {
    pid = 0;
#ifdef _WIN32
    // The database file's own lock, whatever name the run reached it by.
    HANDLE dbFile = OpenDatabaseFile(database, OPEN_EXISTING);
    if (dbFile != INVALID_HANDLE_VALUE) {
        OVERLAPPED range = LockRange();
        const bool free = LockFileEx(dbFile, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != 0;
        if (free) {
            OVERLAPPED again = LockRange();
            UnlockFileEx(dbFile, 0, 1, 0, &again);
        }
        CloseHandle(dbFile);
        if (!free) {
            pid = ReadHolderPid(database);
            return true;
        }
    }
    DWORD code = 0;
    // Only look when the lock file exists: a status on a database no run ever served must not
    // leave a lock file behind.
    if (GetFileAttributesW(Wide(LockPath(database)).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    HANDLE h = OpenExclusive(database, code);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
        pid = ReadHolderPid(database);
        return true;
    }
    return false;
#else
    bool running = false;
    // The database file's own lock, whatever name the run reached it by.
    int dbFd = ::open(database.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (dbFd >= 0) {
        if (::flock(dbFd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) running = true;
        ::close(dbFd);  // drops the lock taken just now, if it was taken
    }
    int fd = ::open(LockPath(database).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return running;  // no run ever locked this name, or the file is not ours to open
    if (running) {
        pid = ReadPid(fd);
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            running = true;
            pid = ReadPid(fd);
        }
    }
    ::close(fd);  // drops the lock taken just now, if it was taken
    return running;
#endif
}

}  // namespace pbxhost
