// SPDX-License-Identifier: MIT
// The pseudo-terminal's master in packet mode: the host's opening, flushing and closing of the
// device, and its bytes.
#include "exchange/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pbxsim {

PtyLine::~PtyLine() {
    if (master_ >= 0) ::close(master_);
}

bool PtyLine::Create(std::string& error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::strerror(errno);
        if (master >= 0) ::close(master);
        return false;
    }
    device_ = ptsname(master);
    // Raw mode on the device keeps the terminal from echoing or translating before the host
    // sets it (the settings stay with the device when it is closed). Closing it again leaves the
    // master reporting a hang-up until the host opens it: a master whose device was never opened
    // reports none.
    const int slave = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = device_ + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    int one = 1;
    if (ioctl(master, TIOCPKT, &one) != 0) {
        error = std::string("packet mode: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    master_ = master;
    // What the setting up above left to read (the change of flow control, its flush).
    std::string ignored;
    Look(0, ignored);
    open_ = false;
    openings_ = 0;
    return true;
}

void PtyLine::Opened(int64_t nowMs) {
    open_ = true;
    flushed_ = heard_ = false;
    openedMs_ = nowMs;
    ++openings_;
}

bool PtyLine::Ready(int64_t nowMs) const { return open_ && (flushed_ || heard_ || nowMs - openedMs_ >= kGraceMs); }

void PtyLine::Look(int64_t nowMs, std::string& data) {
    for (int reads = 0; reads < 64; ++reads) {
        pollfd p{master_, POLLIN | POLLPRI, 0};
        if (::poll(&p, 1, 0) < 0) return;
        const bool hungUp = (p.revents & POLLHUP) != 0;
        if (!hungUp && !open_) Opened(nowMs);
        if (!(p.revents & (POLLIN | POLLPRI))) {
            if (hungUp) open_ = false;
            return;
        }
        char buffer[4097];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            // EIO: the device is closed and nothing is left to read.
            if (hungUp || (n < 0 && errno == EIO)) open_ = false;
            return;
        }
        if (buffer[0] == TIOCPKT_DATA) {
            if (n > 1) {
                data.append(buffer + 1, static_cast<size_t>(n - 1));
                if (!open_) Opened(nowMs);
                heard_ = true;
            }
            continue;
        }
        if (buffer[0] & TIOCPKT_FLUSHREAD) {
            // A second flush on a line already set up: the host closed and opened the device
            // again between two looks.
            if (open_ && flushed_) Opened(nowMs);
            if (!open_) Opened(nowMs);
            flushed_ = true;
        }
    }
}

}  // namespace pbxsim
