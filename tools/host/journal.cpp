// SPDX-License-Identifier: MIT
// The charge journal. Appender and importer take an exclusive lock on the whole file (flock on
// POSIX, LockFileEx on Windows), so that an import never empties a journal between another
// process's append and its sync.
#include "host/journal.h"
#include "host/file_mode.h"
#include "host/diagnostics.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "common/utf8_path.h"
#include "host/db_path.h"
#include "host/line.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

void AppendJsonString(std::string& out, const std::string& bytes) {
    out += '"';
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double, with a decimal point whatever the
// process's numeric locale (`run` sets a Croatian one, which writes a comma). NaN and the
// infinities have no JSON number: null keeps the line JSON, and it reads back as no number.
std::string Number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : "null";
}

// A flat object of strings and numbers, as JournalLine writes it; nothing for anything else.
std::optional<std::map<std::string, std::string>> ParseFlatObject(std::string_view s) {
    std::map<std::string, std::string> values;
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    };
    auto string = [&](std::string& out) -> bool {
        if (i >= s.size() || s[i] != '"') return false;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] != '\\') {
                out += s[i];
                continue;
            }
            if (++i >= s.size()) return false;
            switch (s[i]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (i + 4 >= s.size()) return false;
                    char* end = nullptr;
                    const std::string hex(s.substr(i + 1, 4));
                    const long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4 || code > 0xFF) return false;
                    out += static_cast<char>(code);
                    i += 4;
                    break;
                }
                default: return false;
            }
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    };
    skip();
    if (i >= s.size() || s[i++] != '{') return std::nullopt;
    for (;;) {
        skip();
        std::string key, value;
        if (!string(key)) return std::nullopt;
        skip();
        if (i >= s.size() || s[i++] != ':') return std::nullopt;
        skip();
        if (i < s.size() && s[i] == '"') {
            if (!string(value)) return std::nullopt;
        } else {
            const size_t start = i;
            while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ') ++i;
            value = std::string(s.substr(start, i - start));
            if (value.empty()) return std::nullopt;
        }
        values[key] = value;
        skip();
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i < s.size() && s[i] == '}') break;
        return std::nullopt;
    }
    ++i;
    skip();
    if (i != s.size()) return std::nullopt;
    return values;
}

bool ParseDouble(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && std::isfinite(value);
}

bool ParseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
    value = static_cast<int>(n);
    return true;
}

bool SetAside(const std::string& path, const std::string& lines, std::string& error);

// The journal's text into the store in one transaction, and the lines that are not charges set
// aside. false: the journal must be kept (nothing stored, or lines not set aside); error says why.
bool StoreJournalText(const std::string& text, const std::string& path, Store& store, JournalImport& result,
                      std::string& error) {
    std::vector<StoredCharge> charges;
    std::string unreadable;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            // Its append never came back, so the driver never acknowledged it: the exchange sends it again.
            result.torn++;
            break;
        }
        std::string_view line(text.data() + start, lf - start);
        start = lf + 1;
        if (line.empty()) continue;
        if (auto c = ParseJournalLine(line)) {
            charges.push_back(*c);
        } else {
            result.unreadable++;
            unreadable.append(line.data(), line.size()).append("\n");
        }
    }
    result.read = static_cast<int>(charges.size());
    if (!store.AddCharges(charges, result.stored, result.repeated, error)) {
        error = "the charges of " + path + " could not be stored: " + error;
        return false;
    }
    if (result.unreadable == 0) return true;
    // A line that is not a charge (a value no number, a line damaged by hand) would otherwise
    // keep every later charge out of the store: it goes beside the journal for the operator.
    const std::string aside = UnreadableJournalPath(path);
    if (!SetAside(aside, unreadable, error)) {
        error = "the charges of " + path + " are stored, but its " + std::to_string(result.unreadable) +
                " line(s) that are not call charges could not be set aside (" + error + "); the journal is kept";
        return false;
    }
    Warn(std::to_string(result.unreadable) + " line(s) of " + path + " are not call charges; they are set aside in " +
         aside + ": enter any call they name by hand, then remove the file");
    store.AddEvent(NowOleDate(), "Ne\xE8itljivi redovi rezervnog dnevnika (" + std::to_string(result.unreadable) +
                                     ") premje\x9Ateni su u " + aside);
    return true;
}

#ifndef _WIN32
// A closing file descriptor whose flock goes with it.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool Lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Appended and synced before the journal is emptied. Owner-only: the lines may name guests' calls.
bool SetAside(const std::string& path, const std::string& lines, std::string& error) {
    File file(OpenCreating(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd() < 0) return error = "cannot open " + path + ": " + AccessErrorText(errno), false;
    if (!WriteAll(file.fd(), lines)) return error = "cannot write " + path + ": " + std::strerror(errno), false;
    if (::fsync(file.fd()) != 0) return error = "cannot sync " + path + ": " + std::strerror(errno), false;
    std::string dir = std::filesystem::path(path).parent_path().string();
    File directory(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd() >= 0) ::fsync(directory.fd());
    return true;
}
#endif

}  // namespace

std::string JournalPath(const std::string& database) { return ResolveJournal({}, {}, database); }

std::string UnreadableJournalPath(const std::string& journal) { return journal + ".unreadable"; }

int64_t UnreadableJournalLines(const std::string& journal) {
    const std::filesystem::path aside = pbxtools::PathFromUtf8(UnreadableJournalPath(journal));
    std::error_code ec;
    if (!std::filesystem::exists(aside, ec)) return 0;
    std::ifstream in(aside, std::ios::binary);
    if (!in || !std::filesystem::is_regular_file(aside, ec)) return -1;
    int64_t lines = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) ++lines;
    return lines;
}

std::string UnreadableJournalNote(const std::string& journal) {
    const int64_t n = UnreadableJournalLines(journal);
    if (n == 0) return "";
    return "journal: " + (n < 0 ? std::string("some") : std::to_string(n)) +
           " line(s) that are not call charges are set aside in " + UnreadableJournalPath(journal) +
           "; enter any call they name by hand, then remove the file";
}

std::string DescribeImport(const JournalImport& r, const std::string& journal) {
    std::string text = "moved " + std::to_string(r.stored) + " call charge(s) from " + journal + " into the database";
    if (r.repeated > 0) text += "; " + std::to_string(r.repeated) + " were stored already and were not stored twice";
    if (r.torn > 0) text += "; an unfinished last line was left out (it was never acknowledged to the exchange)";
    if (r.unreadable > 0)
        text += "; " + std::to_string(r.unreadable) + " line(s) that are not call charges were set aside in " +
                UnreadableJournalPath(journal);
    return text;
}

void ImportAtStart(Store& store, const std::string& journal) {
    JournalImport imported;
    std::string error;
    if (!ImportJournal(store, journal, imported, error)) {
        Fail(error);
        return;
    }
    if (!imported.found) return;
    Say(Priority::Notice, DescribeImport(imported, journal));
    store.AddEvent(NowOleDate(),
                   "Razgovori iz rezervnog dnevnika upisani su u bazu: " + std::to_string(imported.stored) +
                       " novih, " + std::to_string(imported.repeated) + " ve\xE6 upisanih");
}

std::string JournalLine(const StoredCharge& c) {
    std::string line = "{\"kind\":" + std::to_string(c.kind) + ",\"call_time\":" + Number(c.callTime) +
                       ",\"call_time_status\":" + std::to_string(c.callTimeStatus) +
                       ",\"duration_days\":" + Number(c.durationDays) + ",\"calling_number\":";
    AppendJsonString(line, c.callingNumber);
    line += ",\"called_number\":";
    AppendJsonString(line, c.calledNumber);
    line += ",\"impulses\":" + std::to_string(c.impulses) + ",\"charge\":" + Number(c.charge) + ",\"posted_at\":";
    AppendJsonString(line, c.postedAt);
    return line + "}";
}

std::optional<StoredCharge> ParseJournalLine(std::string_view line) {
    auto values = ParseFlatObject(line);
    if (!values) return std::nullopt;
    auto get = [&](const char* key) -> const std::string* {
        auto it = values->find(key);
        return it == values->end() ? nullptr : &it->second;
    };
    StoredCharge c;
    const std::string *kind = get("kind"), *time = get("call_time"), *status = get("call_time_status"),
                      *duration = get("duration_days"), *calling = get("calling_number"),
                      *called = get("called_number"), *impulses = get("impulses"), *charge = get("charge"),
                      *posted = get("posted_at");
    if (!kind || !time || !status || !duration || !calling || !called || !impulses || !charge) return std::nullopt;
    if (!ParseInt(*kind, c.kind) || !ParseDouble(*time, c.callTime) || !ParseInt(*status, c.callTimeStatus) ||
        !ParseDouble(*duration, c.durationDays) || !ParseInt(*impulses, c.impulses) || !ParseDouble(*charge, c.charge))
        return std::nullopt;
    c.callingNumber = *calling;
    c.calledNumber = *called;
    if (posted) c.postedAt = *posted;
    return c;
}

#ifndef _WIN32

bool AppendToJournal(const std::string& journal, const StoredCharge& charge, std::string& error) {
    const std::string& path = journal;
    // Guests' calls: owner-only, like the database.
    File file(OpenCreating(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd() < 0) return error = "cannot open " + path + ": " + AccessErrorText(errno), false;
    if (!Lock(file.fd())) return error = "cannot lock " + path + ": " + std::strerror(errno), false;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return error = "cannot read " + path + ": " + std::strerror(errno), false;
    // A line that could not be written whole (a full disk) is taken back, so that the journal
    // holds only charges; the append under the lock is the file's only writer.
    auto failed = [&](const char* what) {
        error = std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
        if (::ftruncate(file.fd(), st.st_size) == 0) ::fsync(file.fd());
        return false;
    };
    // The line an earlier append left unfinished (a crash) is closed off, so this one stands alone.
    char last = '\n';
    if (st.st_size > 0 && ::pread(file.fd(), &last, 1, st.st_size - 1) == 1 && last != '\n' &&
        !WriteAll(file.fd(), "\n"))
        return failed("write");
    StoredCharge c = charge;
    if (c.postedAt.empty()) c.postedAt = LocalTimestamp();
    if (!WriteAll(file.fd(), JournalLine(c) + "\n")) return failed("write");
    if (::fsync(file.fd()) != 0) return failed("sync");
    // A journal made just now must also be found after a power cut: its directory entry is synced.
    std::string dir = std::filesystem::path(path).parent_path().string();
    File directory(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd() >= 0) ::fsync(directory.fd());
    return true;
}

bool ImportJournal(Store& store, const std::string& journal, JournalImport& result, std::string& error) {
    result = JournalImport{};
    const std::string& path = journal;
    File file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd() < 0) {
        if (errno == ENOENT) return true;
        return error = "cannot open the charge journal " + path + ": " + AccessErrorText(errno), false;
    }
    if (!Lock(file.fd())) return error = "cannot lock " + path + ": " + std::strerror(errno), false;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error = "cannot read " + path + ": " + std::strerror(errno), false;
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (text.empty()) return true;
    result.found = true;
    if (!StoreJournalText(text, path, store, result, error)) return false;
    // Emptied only once the store has committed: a crash before this line leaves charges that the
    // next import finds in the store already.
    if (::ftruncate(file.fd(), 0) != 0 || ::fsync(file.fd()) != 0)
        return error = "the charges are stored, but " + path + " could not be emptied: " + std::strerror(errno), false;
    return true;
}

#else

namespace {

// A closing handle; the byte-range lock taken on it goes with it.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

std::string LastError() { return SystemErrorText(static_cast<int>(GetLastError())); }

// The whole file is the lock's range, as flock is on POSIX: an import never empties a journal
// between another process's append and its flush.
bool Lock(HANDLE h) {
    OVERLAPPED at{};
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool WriteAll(HANDLE h, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        if (!WriteFile(h, text.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

HANDLE OpenJournal(const std::string& path, DWORD disposition) {
    // Shared for reading and writing, as the trace file: `status` counts its lines while `run`
    // appends. Not for deleting: the file holds charges not yet in the store.
    return CreateFileW(pbxtools::PathFromUtf8(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

bool SetAside(const std::string& path, const std::string& lines, std::string& error) {
    Handle file(CreateFileW(pbxtools::PathFromUtf8(path).wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return error = "cannot open " + path + ": " + LastError(), false;
    if (!WriteAll(file.get(), lines)) return error = "cannot write " + path + ": " + LastError(), false;
    if (!FlushFileBuffers(file.get())) return error = "cannot sync " + path + ": " + LastError(), false;
    return true;
}

}  // namespace

bool AppendToJournal(const std::string& journal, const StoredCharge& charge, std::string& error) {
    const std::string& path = journal;
    Handle file(OpenJournal(path, OPEN_ALWAYS));
    if (file.get() == INVALID_HANDLE_VALUE) return error = "cannot open " + path + ": " + LastError(), false;
    if (!Lock(file.get())) return error = "cannot lock " + path + ": " + LastError(), false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return error = "cannot read " + path + ": " + LastError(), false;
    // The line an earlier append left unfinished (a crash) is closed off, so this one stands alone.
    std::string text;
    if (size.QuadPart > 0) {
        LARGE_INTEGER last{};
        last.QuadPart = size.QuadPart - 1;
        char byte = '\n';
        DWORD got = 0;
        if (SetFilePointerEx(file.get(), last, nullptr, FILE_BEGIN) && ReadFile(file.get(), &byte, 1, &got, nullptr) &&
            got == 1 && byte != '\n')
            text += '\n';
    }
    StoredCharge c = charge;
    if (c.postedAt.empty()) c.postedAt = LocalTimestamp();
    text += JournalLine(c) + "\n";
    // Written at the end found under the lock: every appender holds it, so the end does not move.
    LARGE_INTEGER end{};
    end.QuadPart = size.QuadPart;
    // A line that could not be written whole (a full disk) is taken back, so that the journal
    // holds only charges.
    auto failed = [&](const char* what) {
        error = std::string("cannot ") + what + " " + path + ": " + LastError();
        if (SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()))
            FlushFileBuffers(file.get());
        return false;
    };
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !WriteAll(file.get(), text)) return failed("write");
    // Through the system's cache to the disk, the file's size and directory entry with it.
    if (!FlushFileBuffers(file.get())) return failed("sync");
    return true;
}

bool ImportJournal(Store& store, const std::string& journal, JournalImport& result, std::string& error) {
    result = JournalImport{};
    const std::string& path = journal;
    Handle file(OpenJournal(path, OPEN_EXISTING));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return true;
        return error = "cannot open the charge journal " + path + ": " + SystemErrorText(static_cast<int>(why)), false;
    }
    if (!Lock(file.get())) return error = "cannot lock " + path + ": " + LastError(), false;
    std::string text;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            return error = "cannot read " + path + ": " + LastError(), false;
        if (n == 0) break;
        text.append(buffer, n);
    }
    if (text.empty()) return true;
    result.found = true;
    if (!StoreJournalText(text, path, store, result, error)) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()) ||
        !FlushFileBuffers(file.get()))
        return error = "the charges are stored, but " + path + " could not be emptied: " + LastError(), false;
    return true;
}

#endif

}  // namespace pbxhost
