// SPDX-License-Identifier: MIT
// A child process for the end-to-end tests: started with its arguments (no shell), its output
// captured, signalled and waited for with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pbxtoolstest {

// What a child gets besides this process's environment.
struct ChildEnvironment {
    std::vector<std::string> set;  // "NAME=VALUE", replacing a variable of that name
    // $JOURNAL_STREAM names the child's standard error (its pipe's device and inode), as the
    // service manager sets it for a service whose standard error is the journal.
    bool stderrIsJournal = false;
    // Standard error is a pseudo-terminal (read as Stderr() all the same): the child takes it for
    // a person's terminal.
    bool stderrIsTerminal = false;
};

class Process {
public:
    // Starts program with args; stdin is a pipe the test can write to when withInput.
    Process(const std::string& program, const std::vector<std::string>& args, bool withInput = false,
            const ChildEnvironment& environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    void Write(const std::string& text);
    void CloseInput();
    // The next line of standard output, waiting at most timeout; nothing on timeout or end.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Everything written to standard error so far.
    std::string Stderr();
    std::string Stdout();

    void Signal(int signal);
    // The exit status, or nothing when it has not ended within timeout; -signal when killed.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();

private:
    void Drain(int fd, std::string& into);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, outAll_, errAll_;
    std::optional<int> status_;
};

// Runs a program to its end (at most timeout) and returns status, stdout and stderr.
struct Finished {
    int status = -1;
    std::string out, err;
};
Finished RunToEnd(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace pbxtoolstest
