// SPDX-License-Identifier: MIT
// Standard output behind a queue and a writer thread.
#include "exchange/console.h"

#include <unistd.h>

#include <cerrno>

namespace pbxsim {

// Passes lines from callers to one writer thread through a queue guarded by mutex_. Line starts
// the thread when none is running, and Write takes one text at a time and writes it with the lock
// released, so a slow reader does not block callers. Finish waits for the queue to drain, then
// stops and joins the thread.
void Console::Line(std::string text, bool report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (report && queuedBytes_ > kBacklogLimit) {
        ++leftOut_;
        return;
    }
    // The note goes in ahead of the next line accepted, so it stands where the gap is.
    if (leftOut_ > 0) {
        std::string note = std::to_string(leftOut_) + " report line(s) left out: standard output was not read\n";
        queuedBytes_ += note.size();
        queue_.push_back(std::move(note));
        leftOut_ = 0;
    }
    text += '\n';
    queuedBytes_ += text.size();
    queue_.push_back(std::move(text));
    if (!writer_.joinable()) writer_ = std::thread(&Console::Write, this);
    wake_.notify_one();
}

void Console::Finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // writing_ covers the text already taken off the queue but not yet written out; with no
        // writer started there is nothing to wait for.
        drained_.wait(lock, [&] { return (queue_.empty() && !writing_) || !writer_.joinable(); });
        finishing_ = true;
        wake_.notify_one();
    }
    if (writer_.joinable()) writer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // After the join writer_ is no longer joinable, so a later Line can start a new thread, which
    // must not find the flag still set.
    finishing_ = false;
}

void Console::Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty() || finishing_; });
        if (queue_.empty()) return;
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        bool gone = false;
        for (size_t done = 0; done < text.size() && !gone;) {
            ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                gone = true;
        }
        lock.lock();
        writing_ = false;
        // Subtracted only after the write, so the text in hand still counts towards the backlog.
        queuedBytes_ -= text.size();
        if (gone) {
            // Nobody reads any more: drop the rest rather than wait for ever.
            queue_.clear();
            queuedBytes_ = 0;
        }
        if (queue_.empty()) drained_.notify_all();
    }
}

}  // namespace pbxsim
