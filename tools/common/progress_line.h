// SPDX-License-Identifier: MIT
// A line of progress on a terminal: redrawn in place at most a few times a second, erased for
// other output, ended by a final line; nothing at all where the stream is not a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pbxtools {

class ProgressLine {
public:
    static constexpr int64_t kIntervalMs = 250;

    // shown: whether to show anything (the tools pass IsTerminal(stream)).
    ProgressLine(std::FILE* stream, bool shown) : stream_(stream), shown_(shown) {}

    // Whether an update at nowMs would be drawn: the first one, then one per kIntervalMs. The
    // text is built only when it is.
    bool Due(int64_t nowMs) const { return shown_ && (!started_ || nowMs - lastMs_ >= kIntervalMs); }
    // Draws the text (UTF-8) in place of the last when due (or always); true when it was drawn.
    bool Update(int64_t nowMs, const std::string& utf8, bool always = false);
    // Erases the line, for a line of other output to take its place; the next update due draws it again.
    void Clear();
    // The last state as a line of its own, left standing.
    void Finish(const std::string& utf8);
    bool Shown() const { return shown_; }
    int Updates() const { return updates_; }

private:
    std::FILE* stream_;
    bool shown_;
    bool drawn_ = false;    // a line stands on the terminal now
    bool started_ = false;  // the first update was drawn
    int64_t lastMs_ = 0;
    int updates_ = 0;
};

}  // namespace pbxtools
