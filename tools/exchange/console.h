// SPDX-License-Identifier: MIT
// The simulator's standard output, written by a thread of its own: a controller that reads its
// replies late must not stall the line, now that every message received prints a line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace pbxsim {

class Console {
public:
    Console() = default;
    ~Console() { Finish(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A line for standard output, in order with all others. A report (not a reply) is left out
    // while more than kBacklogLimit bytes wait for a reader that does not come.
    void Line(std::string text, bool report = false);
    // Returns once everything queued is written (or standard output is gone).
    void Finish();

    static constexpr size_t kBacklogLimit = 16u << 20;

private:
    void Write();

    std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    size_t leftOut_ = 0;
    bool writing_ = false;
    bool finishing_ = false;
    std::thread writer_;
};

}  // namespace pbxsim
