// SPDX-License-Identifier: MIT
// The exchange's end of a serial line on a pseudo-terminal, and when the host has the line open.
#pragma once

#include <cstdint>
#include <string>

namespace pbxsim {

// The master side of a pseudo-terminal whose device the host opens as its serial line. The host
// has the line once it opened the device and made it ready: the master stops reporting a hang-up
// (POLLHUP) while any process has the device open, and in packet mode (TIOCPKT) it reports the
// flush of the device's queues that a host makes after setting the line up; bytes written before
// that flush would be lost. A host that never flushes has the line from its first byte, or
// kGraceMs after it opened the device.
class PtyLine {
public:
    static constexpr int64_t kGraceMs = 500;

    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Creates the pseudo-terminal with the device in raw mode and nobody holding it open.
    bool Create(std::string& error);
    int Fd() const { return master_; }
    const std::string& Device() const { return device_; }

    // Looks at the master without waiting: whether the host opened or closed the device since
    // the last look, and what it wrote (appended to data). Called often: while the device is
    // closed the master cannot be waited on, as it reports the hang-up at once.
    void Look(int64_t nowMs, std::string& data);

    bool Open() const { return open_; }
    // The host has the line open and ready: what is written now reaches it.
    bool Ready(int64_t nowMs) const;
    // How many times the host opened the device (a close and reopen between two looks included,
    // told by a second flush).
    uint64_t Openings() const { return openings_; }
    // The longest the caller may wait (ms) before the next Look.
    int WaitLimitMs(int wanted) const { return open_ ? wanted : (wanted < 20 ? wanted : 20); }

private:
    void Opened(int64_t nowMs);

    int master_ = -1;
    std::string device_;
    bool open_ = false;
    bool flushed_ = false;
    bool heard_ = false;  // a byte came from the host since it opened the device
    int64_t openedMs_ = 0;
    uint64_t openings_ = 0;
};

}  // namespace pbxsim
