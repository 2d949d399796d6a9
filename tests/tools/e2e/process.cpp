// SPDX-License-Identifier: MIT
// Child processes over pipes with posix_spawn.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Starts a child with posix_spawn, its standard streams tied to pipes or a pseudo-terminal, and
// gathers its output and exit status without blocking on either. The constructor wires up the
// descriptors, and the reading methods then move what has arrived into string buffers held by the
// object. Wait polls for the end and empties both outputs as it goes, so a caller may wait first
// and read afterwards. Once the status is recorded it is kept, and no signal is sent from then on.
// RunToEnd joins these steps for programs that need no input.
extern char** environ;

namespace pbxtoolstest {

Process::Process(const std::string& program, const std::vector<std::string>& args, bool withInput,
                 const ChildEnvironment& environment) {
    int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of every child, while the dup2 copies made below
    // stay open in the one meant to have them. A stray copy of a write end in another child would
    // keep the reader from seeing the end of the stream. An early return leaves pid_ at -1, so
    // Started() is false.
    if ((withInput && pipe2(inPipe, O_CLOEXEC) != 0) || pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (environment.stderrIsTerminal) {
        // The master is read as the pipe's end would be; the device is the child's standard error.
        if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0) return;
        // openpty has no close-on-exec option, so the flag is set on both ends afterwards.
        fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment.set;
    if (environment.stderrIsJournal) {
        struct stat st {};
        // The child's descriptor 2 will be a duplicate of this end, so fstat gives the same device
        // and inode here as it will there. Device 13 and inode 4711 give "JOURNAL_STREAM=13:4711".
        if (fstat(errPipe[1], &st) == 0)
            variables.push_back("JOURNAL_STREAM=" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                                std::to_string(static_cast<unsigned long long>(st.st_ino)));
    }
    std::vector<std::string> kept;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its "=", so that setting "TZ=UTC" drops an inherited "TZ=CET" but leaves
        // "TZDIR=..." alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& v : variables) replaced = replaced || v.compare(0, name.size(), name) == 0;
        if (!replaced) kept.push_back(entry);
    }
    kept.insert(kept.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    // These pointers reach into the strings of kept, which must not change until posix_spawn has
    // returned.
    for (auto& e : kept) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (withInput) {
        close(inPipe[0]);
        in_ = inPipe[1];
    }
    // The parent has to give up its copies of the write ends, or a read would not report the end
    // of output after the child has gone.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    // Drain reads until read has nothing to give; on a blocking descriptor it would hang there
    // while the child is alive but silent.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    // A child still alive is killed and waited for, so that it neither outlives the test nor stays
    // a zombie.
    if (Running()) {
        Signal(SIGKILL);
        Wait(std::chrono::seconds(5));
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

// A pipe may take only part of the text, so the loop goes on from done. The descriptor is
// blocking: a child that does not read its input holds the caller here once the pipe is full.
void Process::Write(const std::string& text) {
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) done += static_cast<size_t>(n);
    }
}

void Process::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Process::Drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<size_t>(n));
}

// outBuffer_ holds what has not yet been handed out as lines, outAll_ everything read. If "ok
// a\nok b\n" arrives in one read, this call returns "ok a" and the next finds "ok b" without
// touching the pipe. A last piece without a line feed is not returned.
std::optional<std::string> Process::ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t lf = outBuffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = outBuffer_.substr(0, lf);
            outBuffer_.erase(0, lf + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // After a timeout or an interrupted poll the loop works out the time left anew, so
        // interruptions do not extend the deadline.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n == 0) return std::nullopt;
        if (n > 0) {
            outBuffer_.append(buffer, static_cast<size_t>(n));
            outAll_.append(buffer, static_cast<size_t>(n));
        }
    }
}

std::string Process::Stderr() {
    Drain(err_, errAll_);
    return errAll_;
}

std::string Process::Stdout() {
    std::string more;
    Drain(out_, more);
    // The same bytes also go to outBuffer_, so a call to Stdout() takes no line away from a later
    // ReadLine.
    outBuffer_ += more;
    outAll_ += more;
    return outAll_;
}

void Process::Signal(int signal) {
    // Once the child has been reaped its process ID may belong to another process, hence the check
    // of status_.
    if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // An exit with code 3 gives 3, and a death by SIGKILL gives -9.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            // Output written just before the end is still in the pipes and is collected now.
            Stderr();
            Stdout();
            return status_;
        }
        // The deadline is looked at only after waitpid, so a timeout of 0 still checks the child
        // once, which Running() relies on.
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Keep the pipes moving so a chatty child never blocks on a full pipe.
        Stderr();
        Stdout();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Process::Running() {
    if (pid_ <= 0 || status_) return false;
    return !Wait(std::chrono::milliseconds(0));
}

Finished RunToEnd(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    Process p(program, args);
    Finished f;
    auto status = p.Wait(timeout);
    if (!status) {
        p.Signal(SIGKILL);
        // The kill is followed by a second wait, which normally yields -9; -1 remains for a child
        // with no status even then. The note in err stays in front, as the child's own text is
        // appended to it.
        status = p.Wait(std::chrono::seconds(5));
        f.err = "(did not end in time) ";
    }
    f.status = status.value_or(-1);
    f.out = p.Stdout();
    f.err += p.Stderr();
    return f;
}

}  // namespace pbxtoolstest
