// SPDX-License-Identifier: MIT
// Trace file housekeeping: the writability probe before the driver starts and the removal of
// this host's trace files past their keeping time, matched by exact name only.
#include "host/trace_files.h"
#include "host/diagnostics.h"

#include "common/civil_date.h"
#include "common/local_time.h"
#include "common/utf8_path.h"
#include "host/line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {

// Ages daily files by the date in their names, not by file times. A sweep runs from
// TraceFileKeeper::SweepIfNewDay, which takes the day from its DayClock, to RemoveOldTraceFiles,
// where TraceFileDay and CivilDay turn each name into a day count, and a name that yields none is
// left alone. TraceFileName goes the other way, from day to name, for the check of the file's
// mode. Days are counts since 1970-01-01, so an age is a plain subtraction. The keeper's last
// swept day is the one state that changes between calls.
std::optional<int64_t> CivilDay(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int inMonth = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > inMonth) return std::nullopt;
    return pbxtools::DaysFromCivil(year, month, day);
}

std::optional<int64_t> TraceFileDay(const std::string& name, const std::string& tag, int32_t number) {
    const std::string tail = "-" + tag + "-" + std::to_string(number) + ".trace";
    // The exact length is compared first, so the eight characters read below exist. With tag "ab"
    // and number 7 the tail is "-ab-7.trace", 11 characters, so the name must have 19; number 17
    // does not match.
    if (name.size() != 8 + tail.size() || name.compare(8, std::string::npos, tail) != 0) return std::nullopt;
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        digits[i] = name[i] - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int day = digits[6] * 10 + digits[7];
    // Eight digits need not be a date: 20230229 gives nothing here, 20240229 a day.
    return CivilDay(year, month, day);
}

TraceSweep RemoveOldTraceFiles(const std::filesystem::path& dir, const std::string& tag, int32_t number, int keepDays,
                               int64_t today) {
    namespace fs = std::filesystem;
    TraceSweep sweep;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        sweep.errors.push_back("cannot read " + pbxtools::Utf8FromPath(dir) + ": " + ec.message());
        return sweep;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            sweep.errors.push_back("cannot read " + pbxtools::Utf8FromPath(dir) + ": " + ec.message());
            break;
        }
        const std::string name = pbxtools::Utf8FromPath(it->path().filename());
        auto day = TraceFileDay(name, tag, number);
        // With keepDays 30 and today 20000, day 19970 stays and 19969 goes. A file dated after
        // today has a negative age and stays for any keepDays from 0 up.
        if (!day || today - *day <= keepDays) continue;
        // Only a plain file: a directory or a link of that name is someone else's doing.
        std::error_code statEc;
        if (!fs::is_regular_file(it->symlink_status(statEc)) || statEc) continue;
        std::error_code removeEc;
        // remove gives false without an error when the file has gone in the meantime; that counts
        // neither as removed nor as a failure.
        if (fs::remove(it->path(), removeEc)) {
            sweep.removed.push_back(name);
        } else if (removeEc) {
            sweep.errors.push_back("cannot remove " + pbxtools::Utf8FromPath(it->path()) + ": " + removeEc.message());
        }
    }
    return sweep;
}

std::string CheckTraceDirectory(const std::filesystem::path& dir) {
    if (dir.empty()) return "the directory of this program cannot be told";
        // A name the driver never writes and another process of ours does not share.
#ifdef _WIN32
    const std::wstring probe = (dir / (".pbxlink-host-probe-" + std::to_string(_getpid()))).wstring();
    // CREATE_NEW fails on a name that exists, and the delete-on-close flag makes CloseHandle the
    // removal.
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Fetched before the message is built, since later calls may overwrite the thread's last
        // error.
        const std::string why = SystemErrorText(static_cast<int>(GetLastError()));
        return "cannot create a file in " + pbxtools::Utf8FromPath(dir) + ": " + why;
    }
    CloseHandle(h);
    return "";
#else
    const std::string probe = (dir / (".pbxlink-host-probe-" + std::to_string(::getpid()))).string();
    // O_EXCL and O_NOFOLLOW: a link planted under the probe's name is refused, not followed.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot create a file in " + pbxtools::Utf8FromPath(dir) + ": " + SystemErrorText(errno);
    ::close(fd);
    // A probe left behind would make O_EXCL refuse the next process that gets the same pid.
    if (::unlink(probe.c_str()) != 0) return "cannot remove the probe file " + probe + ": " + SystemErrorText(errno);
    return "";
#endif
}

std::string TraceFileName(const std::string& tag, int32_t number, int64_t day) {
    const pbxtools::CivilDate date = pbxtools::CivilFromDays(day);
    char ymd[48];
    std::snprintf(ymd, sizeof ymd, "%04lld%02d%02d", static_cast<long long>(date.year), date.month, date.day);
    return std::string(ymd) + "-" + tag + "-" + std::to_string(number) + ".trace";
}

std::string LooseTraceFileWarning(const std::filesystem::path& dir, const std::string& tag, int32_t number,
                                  int64_t day) {
#ifdef _WIN32
    (void)dir, (void)tag, (void)number, (void)day;
    return "";
#else
    const std::filesystem::path file = dir / TraceFileName(tag, number, day);
    struct stat st {};
    // stat follows links, so a link is judged by its target's mode. Mode 0640 leaves 040 under the
    // mask and warns, 0600 leaves 0. A file not there yet gives no warning.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return "the trace file " + pbxtools::Utf8FromPath(file) + " is not owner-only (mode " + mode +
           "): it holds guests' names, and the driver appends to it as it is; chmod 600 it";
#endif
}

bool WarnOfLooseTraceFile(const std::filesystem::path& dir, const std::string& tag, int32_t number, int64_t day) {
    const std::string warning = LooseTraceFileWarning(dir, tag, number, day);
    if (warning.empty()) return false;
    Warn(warning);
    return true;
}

namespace {
class LocalDays final : public DayClock {
public:
    int64_t Today() override {
        const std::tm local = pbxtools::LocalTimeNow();
        // A reading that is no date becomes day 0, which makes files dated 1970 or later look no
        // older than today, so a sweep keeps them.
        return CivilDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).value_or(0);
    }
};
}  // namespace

DayClock& LocalDayClock() {
    static LocalDays clock;
    return clock;
}

// The clock is held by reference and must outlive the keeper.
TraceFileKeeper::TraceFileKeeper(std::filesystem::path dir, std::string tag, int32_t number, int keepDays,
                                 DayClock& clock)
    : dir_(std::move(dir)), tag_(std::move(tag)), number_(number), keepDays_(keepDays), clock_(clock) {}

std::optional<TraceSweep> TraceFileKeeper::SweepIfNewDay() {
    const int64_t today = clock_.Today();
    // Tested for equality, so a clock set back to an earlier day sweeps too. Nothing returned
    // means no sweep was due; a sweep that found nothing returns empty lists.
    if (lastSweepDay_ && *lastSweepDay_ == today) return std::nullopt;
    // Noted before the sweep runs, so files that could not be removed are tried again when the day
    // changes, not on the next call.
    lastSweepDay_ = today;
    return RemoveOldTraceFiles(dir_, tag_, number_, keepDays_, today);
}

}  // namespace pbxhost
