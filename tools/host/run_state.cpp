// SPDX-License-Identifier: MIT
// The run's state file: a fixed-size text record ("pbxlink-host state", then one "key value" line
// each), padded with blanks, written whole at offset 0 with one system call.
#include "host/run_state.h"
#include "host/file_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/utf8_path.h"
#include "host/line.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

// Turns a run's state into text and back, and keeps one open file that carries it from the running
// host to whoever asks. Create writes and syncs the first record and hands back the object that
// owns the handle; Write then overwrites that record for as long as the object lives. ReadRunState
// opens the path on its own, takes no lock, and relies on Decode rejecting a torn record to know
// when to read again. The POSIX and Windows halves differ only in their system calls.
constexpr const char* kMagic = "pbxlink-host state";

}  // namespace

std::string RunStatePath(const std::string& database) { return database + ".state"; }

// The result is 128 bytes whatever the values, so a later record covers the earlier one completely
// and the file never needs resizing.
std::string RunStateFile::Encode(const RunState& s) {
    std::string text = std::string(kMagic) + "\npid " + std::to_string(s.pid) + "\nrunning " + (s.running ? "1" : "0") +
                       "\nalarm " + std::to_string(s.alarm) + "\nheld " + std::to_string(s.held) +
                       "\nunrecorded-alarms " + std::to_string(s.unrecordedAlarms) + "\n";
    if (text.size() >= kSize) text.resize(kSize - 1);
    // One byte is kept for the closing line feed. With pid 4242, alarm -1 and zero counts the text
    // is 74 bytes, so 53 blanks follow.
    text.resize(kSize - 1, ' ');
    return text + "\n";
}

std::optional<RunState> RunStateFile::Decode(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) return std::nullopt;
    RunState s;
    // One bit for each key: 1, 2, 4, 8 and 16 add up to 31 when all five were read. Lines may come
    // in any order, and a repeated key keeps its last value.
    int seen = 0;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        // The blank padding ends here: it reads as a line whose first space is at 0.
        if (space == std::string::npos || space == 0) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        char* end = nullptr;
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // The number must fill the whole value, so "12x" or an empty value leaves its key unseen
        // and the record is refused.
        if (end == value.c_str() || *end != '\0') continue;
        if (key == "pid")
            s.pid = n, seen |= 1;
        else if (key == "running")
            s.running = n != 0, seen |= 2;
        else if (key == "alarm")
            s.alarm = static_cast<int>(n), seen |= 4;
        else if (key == "held")
            s.held = n, seen |= 8;
        else if (key == "unrecorded-alarms")
            s.unrecordedAlarms = n, seen |= 16;
    }
    // A record caught half-written lacks some of its lines.
    if (seen != 31) return std::nullopt;
    return s;
}

#ifndef _WIN32

struct RunStateFile::Handle {
    int fd = -1;
};

std::unique_ptr<RunStateFile> RunStateFile::Create(const std::string& path, const RunState& initial,
                                                   std::string& error) {
    // No O_TRUNC: an earlier run's file keeps its content until the new record replaces it.
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    const int fd = OpenCreating(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return error = "cannot open " + path + ": " + SystemErrorText(errno), nullptr;
    std::unique_ptr<RunStateFile> file(new RunStateFile());
    file->handle_ = std::make_unique<Handle>();
    // From here the object owns the descriptor, so a failed return below closes it through the
    // destructor.
    file->handle_->fd = fd;
    file->path_ = path;
    const std::string bytes = Encode(initial);
    // Writing comes first so that the space is claimed now; the truncation then cuts what a longer
    // old file had past 128 bytes, and the sync covers both.
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)
        return error = "cannot write " + path + ": " + SystemErrorText(errno), nullptr;
    return file;
}

RunStateFile::~RunStateFile() {
    if (handle_ && handle_->fd >= 0) ::close(handle_->fd);
}

// Not synced, unlike the first record: other processes see the new bytes at once, but a power cut
// may lose them.
bool RunStateFile::Write(const RunState& state) {
    const std::string bytes = Encode(state);
    return ::pwrite(handle_->fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

std::optional<RunState> ReadRunState(const std::string& path, int* openError) {
    if (openError) *openError = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (openError) *openError = errno;
        return std::nullopt;
    }
    std::optional<RunState> state;
    // A read that meets a write half-way is read again.
    for (int attempt = 0; attempt < 3 && !state; ++attempt) {
        char bytes[RunStateFile::kSize];
        const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
        // An empty file or a read error ends the attempts; the result is then empty while
        // openError stays 0.
        if (n <= 0) break;
        state = RunStateFile::Decode(std::string(bytes, static_cast<size_t>(n)));
    }
    ::close(fd);
    return state;
}

#else

struct RunStateFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

HANDLE OpenState(const std::string& path, DWORD access, DWORD disposition) {
    // Shared: `status` reads it while `run` writes.
    return CreateFileW(pbxtools::PathFromUtf8(path).wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAt0(HANDLE h, const std::string& bytes) {
    // The zeroed structure carries offset 0, so the write ignores where the file pointer stands.
    OVERLAPPED at{};
    DWORD written = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) && written == bytes.size();
}

}  // namespace

std::unique_ptr<RunStateFile> RunStateFile::Create(const std::string& path, const RunState& initial,
                                                   std::string& error) {
    // OPEN_ALWAYS creates a missing file and opens an existing one without emptying it.
    HANDLE h = OpenState(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE)
        return error = "cannot open " + path + ": " + SystemErrorText(static_cast<int>(GetLastError())), nullptr;
    std::unique_ptr<RunStateFile> file(new RunStateFile());
    file->handle_ = std::make_unique<Handle>();
    file->handle_->file = h;
    file->path_ = path;
    const std::string bytes = Encode(initial);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(bytes.size());
    // SetEndOfFile cuts at the file pointer, which therefore has to be moved to the record's end
    // first.
    if (!WriteAt0(h, bytes) || !SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
        !FlushFileBuffers(h))
        return error = "cannot write " + path + ": " + SystemErrorText(static_cast<int>(GetLastError())), nullptr;
    return file;
}

RunStateFile::~RunStateFile() {
    if (handle_ && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
}

bool RunStateFile::Write(const RunState& state) { return WriteAt0(handle_->file, Encode(state)); }

std::optional<RunState> ReadRunState(const std::string& path, int* openError) {
    if (openError) *openError = 0;
    HANDLE h = OpenState(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        if (openError) *openError = static_cast<int>(GetLastError());
        return std::nullopt;
    }
    std::optional<RunState> state;
    for (int attempt = 0; attempt < 3 && !state; ++attempt) {
        char bytes[RunStateFile::kSize];
        OVERLAPPED at{};
        DWORD got = 0;
        // With an offset given, reading at the end of an empty file can fail instead of returning
        // zero bytes; both cases stop here.
        if (!ReadFile(h, bytes, sizeof bytes, &got, &at) || got == 0) break;
        state = RunStateFile::Decode(std::string(bytes, got));
    }
    CloseHandle(h);
    return state;
}

#endif

}  // namespace pbxhost
