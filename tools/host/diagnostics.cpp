// SPDX-License-Identifier: MIT
// Standard error as the host writes it: one function, which knows each line's priority.
#include "host/diagnostics.h"

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>

#include "common/console_text.h"
#include "host/event_log.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

// A lock of its own: the Windows build's C++ runtime may come without std::mutex, and a line
// is held for no longer than one write.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class Held {
public:
    explicit Held(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~Held() { lock_.unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    SpinLock& lock_;
};

struct Output {
    SpinLock guard;
    bool probed = false;
    bool journal = false;        // standard error is the journal
    bool stdoutJournal = false;  // standard output is the same journal stream
    std::FILE* out = nullptr;    // null: standard error
};

Output& TheOutput() {
    static Output output;
    return output;
}

#ifndef _WIN32
bool DescriptorIs(int fd, const char* value) {
    struct stat st {};
    return value && ::fstat(fd, &st) == 0 &&
           JournalStreamNames(value, static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino));
}
#endif

// Called with the guard held.
void Probe(Output& o) {
    if (o.probed) return;
    o.probed = true;
#ifndef _WIN32
    const char* value = std::getenv("JOURNAL_STREAM");
    o.journal = DescriptorIs(STDERR_FILENO, value);
    o.stdoutJournal = DescriptorIs(STDOUT_FILENO, value);
#endif
}

bool ParseNumber(const char*& p, unsigned long long& value) {
    if (*p < '0' || *p > '9') return false;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (~0ULL - 9) / 10) return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    return true;
}

}  // namespace

bool JournalStreamNames(const char* value, unsigned long long device, unsigned long long inode) {
    if (!value) return false;
    const char* p = value;
    unsigned long long dev = 0, ino = 0;
    if (!ParseNumber(p, dev) || *p++ != ':' || !ParseNumber(p, ino) || *p != '\0') return false;
    return dev == device && ino == inode;
}

void SayEventLine(Priority priority, const std::string& text) {
    Output& o = TheOutput();
    Held held(o.guard);
    Probe(o);
    std::string lines;
    std::string prefix;
    if (o.journal) {
        prefix += '<';
        prefix += static_cast<char>('0' + static_cast<int>(priority));
        prefix += '>';
    }
    prefix += "pbxlink-host: ";
    size_t start = 0;
    do {
        const size_t lf = text.find('\n', start);
        lines += prefix;
        lines.append(text, start, lf == std::string::npos ? std::string::npos : lf - start);
        lines += '\n';
        start = lf == std::string::npos ? text.size() + 1 : lf + 1;
    } while (start < text.size());
    std::FILE* out = o.out ? o.out : stderr;
    pbxtools::WriteText(out, lines);
    std::fflush(out);
}

void Say(Priority priority, const std::string& text) {
    SayEventLine(priority, text);
    // Outside the guard: the Event Log may take a while, and lines of other threads need not wait.
    ReportHostLine(priority, text);
}

void Fail(const std::string& text) { Say(Priority::Error, text); }
void Warn(const std::string& text) { Say(Priority::Warning, "warning: " + text); }
void Inform(const std::string& text) { Say(Priority::Info, text); }

bool StderrIsJournal() {
    Output& o = TheOutput();
    Held held(o.guard);
    Probe(o);
    return o.journal;
}

bool StdoutIsJournal() {
    Output& o = TheOutput();
    Held held(o.guard);
    Probe(o);
    return o.stdoutJournal;
}

void SetDiagnosticOutput(std::FILE* out, bool journal) {
    Output& o = TheOutput();
    Held held(o.guard);
    o.out = out;
    if (out) {
        o.probed = true;
        o.journal = journal;
        o.stdoutJournal = false;
    } else {
        o.probed = false;
    }
}

}  // namespace pbxhost
