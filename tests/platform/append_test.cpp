// SPDX-License-Identifier: MIT
// The system platform's append of a trace line: whole lines when two processes write the same
// file at once, the daily limit checked against the file as it is, and a write the system cuts
// short or interrupts carried on to the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

class Append : public ::testing::Test {
protected:
    Append() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pbxlink-append-XXXXXX").string();
        if (mkdtemp(pattern.data())) directory = pattern;
        path = directory + "/20240131-ab-3.trace";
    }
    ~Append() override {
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }
    std::string Read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void SetUp() override { ASSERT_FALSE(directory.empty()) << "no temporary directory"; }

    std::string directory;
    std::string path;
};

// A line of one writer, recognisable when read back: "P<writer> <number> " and a run of one
// letter, the writer's case and the number's letter, of a length that varies from line to line
// (now and then one as long as a traffic line of a large received part).
std::string WriterLine(int writer, int number) {
    static const size_t kLengths[] = {0, 17, 250, 1400, 4093, 900};
    const size_t length = number % 100 == 99 ? 70000 : kLengths[number % 6];
    char head[32];
    std::snprintf(head, sizeof head, "P%d %06d ", writer, number);
    const char letter = static_cast<char>((writer == 0 ? 'a' : 'A') + number % 26);
    return head + std::string(length, letter);
}

TEST_F(Append, TwoProcessesAppendingAtOnceKeepEveryLineWhole) {
    constexpr int kLines = 4000;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t writers[2];
    for (int writer = 0; writer < 2; ++writer) {
        writers[writer] = fork();
        ASSERT_GE(writers[writer], 0);
        if (writers[writer] == 0) {
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) != 0) _exit(3);  // both start when the parent closes the pipe
            int lost = 0;
            for (int number = 0; number < kLines; ++number)
                if (pbx::SystemPlatform().AppendLine(path, WriterLine(writer, number), pbx::kNoLimit) !=
                    pbx::AppendResult::kWritten)
                    ++lost;
            _exit(lost == 0 ? 0 : 1);
        }
    }
    close(start[0]);
    close(start[1]);
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer could not append every line";
    }

    // Each writer's lines, in its order, every one whole and ended by CR LF; the two interleave.
    const std::string content = Read();
    int next[2] = {0, 0};
    size_t at = 0;
    bool interleaved = false;
    int previousWriter = -1;
    while (at < content.size()) {
        const size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "bytes without an end of line at " << at;
        const std::string line = content.substr(at, end - at);
        const int writer = line.size() > 1 ? line[1] - '0' : -1;
        ASSERT_TRUE(writer == 0 || writer == 1) << "a torn line at byte " << at << ": " << line.substr(0, 40);
        ASSERT_LT(next[writer], kLines) << "more lines than written at byte " << at;
        ASSERT_TRUE(line == WriterLine(writer, next[writer]))
            << "line " << next[writer] << " of writer " << writer << " at byte " << at
            << " is not whole: " << line.size() << " bytes, \"" << line.substr(0, 40) << "...\"";
        ++next[writer];
        interleaved |= previousWriter >= 0 && writer != previousWriter;
        previousWriter = writer;
        at = end + 2;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
    EXPECT_TRUE(interleaved) << "the writers never ran at the same time: nothing was shown";
}

// The limit counts the file as it stands when the line is to be written: a line that ends exactly
// at the limit goes in, one byte more does not, and a refused line leaves the file as it was.
TEST_F(Append, TheLimitCountsTheFileAsItIsBeforeTheWrite) {
    struct Case {
        const char* what;
        size_t existing;  // bytes in the file before
        size_t line;      // bytes of the line, without its CR LF
        uint64_t limit;
        pbx::AppendResult result;
    } cases[] = {
        {"a new file, the line and CR LF exactly at the limit", 0, 10, 12, pbx::AppendResult::kWritten},
        {"a new file, one byte over", 0, 10, 11, pbx::AppendResult::kOverLimit},
        {"an existing file, exactly at the limit", 100, 10, 112, pbx::AppendResult::kWritten},
        {"an existing file, one byte over", 100, 10, 111, pbx::AppendResult::kOverLimit},
        {"a file already past the limit", 200, 0, 100, pbx::AppendResult::kOverLimit},
        {"an empty line in a full file", 98, 0, 100, pbx::AppendResult::kWritten},
        {"no limit", 100, 10, pbx::kNoLimit, pbx::AppendResult::kWritten},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        const std::string before(c.existing, 'e');
        if (c.existing > 0) std::ofstream(path, std::ios::binary) << before;
        const std::string line(c.line, 'x');
        EXPECT_EQ(pbx::SystemPlatform().AppendLine(path, line, c.limit), c.result) << c.what;
        const std::string expected = c.result == pbx::AppendResult::kWritten ? before + line + "\r\n" : before;
        EXPECT_EQ(Read(), expected) << c.what;
    }
}

TEST_F(Append, AFileThatCannotBeOpenedIsReported) {
    EXPECT_EQ(pbx::SystemPlatform().AppendLine(directory + "/missing/x.trace", "line", pbx::kNoLimit),
              pbx::AppendResult::kNotOpened);
    EXPECT_FALSE(std::filesystem::exists(directory + "/missing"));
}

std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// A file the system writes in parts: a pipe whose reader takes a little at a time, while a signal
// without restart keeps interrupting the blocked writer, so that writes come back short or with
// EINTR. The reader still receives the line and its CR LF whole, once.
TEST_F(Append, WritesCutShortOrInterruptedAreCarriedOnToTheEnd) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    struct sigaction action {};
    action.sa_handler = CountInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns what it wrote so far, or EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::string line(4 << 20, ' ');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('!' + i % 90);
    // The test opens both ends first and keeps a writer of its own until the append is over, so
    // that the reader neither waits for an opener nor sees the end of the data before it.
    const int readEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    ASSERT_EQ(fcntl(readEnd, F_SETFL, 0), 0);
    const int heldWriteEnd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(heldWriteEnd, 0);
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(readEnd, chunk, sizeof chunk)) != 0;) {
            if (n > 0)
                received.append(chunk, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
    });
    std::atomic<bool> done{false};
    const pthread_t writer = pthread_self();
    interruptions = 0;
    std::thread interrupter([&] {
        while (!done.load()) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::yield();
        }
    });
    const pbx::AppendResult result = pbx::SystemPlatform().AppendLine(path, line, pbx::kNoLimit);
    const int seen = interruptions.load();
    done = true;
    interrupter.join();
    close(heldWriteEnd);
    reader.join();
    close(readEnd);
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, pbx::AppendResult::kWritten);
    EXPECT_GT(seen, 0) << "no signal reached the writer: nothing was shown";
    ASSERT_EQ(received.size(), line.size() + 2);
    EXPECT_TRUE(received.compare(0, line.size(), line) == 0) << "the line arrived changed";
    EXPECT_EQ(received.substr(line.size()), "\r\n");
}

}  // namespace
