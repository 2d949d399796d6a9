// SPDX-License-Identifier: MIT
#include "common/progress_line.h"

#include "common/console_text.h"

namespace pbxtools {

// Redraws, erases or ends one terminal line, flushing each time because the text may carry no
// newline. Update sets the state that Due reads, and a forced update restarts the interval too.
bool ProgressLine::Update(int64_t nowMs, const std::string& utf8, bool always) {
    if (!shown_ || (!always && !Due(nowMs))) return false;
    WriteProgress(stream_, utf8);
    std::fflush(stream_);
    drawn_ = started_ = true;
    lastMs_ = nowMs;
    ++updates_;
    return true;
}

void ProgressLine::Clear() {
    if (!shown_ || !drawn_) return;
    WriteProgress(stream_, "");
    std::fflush(stream_);
    // started_ and lastMs_ stay, so erasing does not bring the next update forward.
    drawn_ = false;
}

void ProgressLine::Finish(const std::string& utf8) {
    if (!shown_) return;
    WriteProgress(stream_, utf8);
    WriteText(stream_, "\n");
    std::fflush(stream_);
    drawn_ = false;
}

}  // namespace pbxtools
