// SPDX-License-Identifier: MIT
// POSIX lines: a TCP client and a raw serial device with the framing and flow control asked for,
// both waited on with poll().
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line.h"

namespace pbxhost {
namespace {

constexpr int kConnectTimeoutMs = 1000;
// A write that cannot go on for this long means the peer has stopped reading.
constexpr int kWriteStallMs = 5000;

std::string ErrnoText(int e) { return SystemErrorText(e); }

int PollOne(int fd, short events, int waitMs) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = poll(&p, 1, waitMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r;
    return p.revents;
}

// Reading and writing are the same for both kinds of line once the descriptor is open.
class FdLine : public Line {
public:
    ~FdLine() override { Close(); }
    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int Read(unsigned char* buffer, int size, int waitMs, std::string& reason) override {
        if (fd_ < 0) {
            reason = "not open";
            return -1;
        }
        int ev = PollOne(fd_, POLLIN, waitMs);
        if (ev < 0) {
            reason = ErrnoText(errno);
            return -1;
        }
        if (ev == 0) return 0;
        ssize_t n = ::read(fd_, buffer, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            reason = "closed by the exchange";
            return -1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        reason = ErrnoText(errno);
        return -1;
    }

    bool WriteAll(const char* bytes, size_t count, std::string& reason) override {
        while (count > 0) {
            ssize_t n = WriteSome(bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                int ev = PollOne(fd_, POLLOUT, kWriteStallMs);
                if (ev > 0 && !(ev & (POLLERR | POLLHUP | POLLNVAL))) continue;
                reason = ev == 0 ? "the exchange stopped reading" : "connection lost while writing";
                return false;
            }
            reason = n < 0 ? ErrnoText(errno) : "nothing written";
            return false;
        }
        return true;
    }

    int WaitHandle() const override { return fd_; }

protected:
    virtual ssize_t WriteSome(const char* bytes, size_t count) { return ::write(fd_, bytes, count); }
    int fd_ = -1;
};

class TcpLine final : public FdLine {
public:
    explicit TcpLine(LineAddress a) : address_(std::move(a)) {}

    bool Open(std::string& error) override {
        Close();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string port = std::to_string(address_.port);
        int rc = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found);
        if (rc != 0) {
            error = std::string("cannot resolve ") + address_.host + ": " + gai_strerror(rc);
            return false;
        }
        error = "no address";
        for (addrinfo* ai = found; ai; ai = ai->ai_next) {
            if (Connect(ai, error)) break;
        }
        freeaddrinfo(found);
        return fd_ >= 0;
    }

    std::string Describe() const override { return address_.Text(); }

private:
    bool Connect(const addrinfo* ai, std::string& error) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = ErrnoText(errno);
            return false;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = ErrnoText(errno);
                ::close(fd);
                return false;
            }
            int ev = PollOne(fd, POLLOUT, kConnectTimeoutMs);
            int soError = 0;
            socklen_t len = sizeof soError;
            if (ev <= 0) {
                error = "no answer within 1 s";
                ::close(fd);
                return false;
            }
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) {
                error = ErrnoText(soError);
                ::close(fd);
                return false;
            }
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // one message, one segment, no delay
        fd_ = fd;
        return true;
    }

    ssize_t WriteSome(const char* bytes, size_t count) override {
        return ::send(fd_, bytes, count, MSG_NOSIGNAL);  // a closed peer is an answer, not a signal
    }

    LineAddress address_;
};

speed_t BaudConstant(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

int BaudOf(speed_t speed) {
    for (int baud : SupportedBaudRates())
        if (BaudConstant(baud) == speed) return baud;
    return 0;
}

}  // namespace

void ApplySerialSettings(const LineAddress& a, termios& t) {
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (a.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (a.parity == 'E' || a.parity == 'O') t.c_cflag |= PARENB;
    if (a.parity == 'O') t.c_cflag |= PARODD;
    if (a.stopBits == 2) t.c_cflag |= CSTOPB;
    if (a.flow == LineAddress::Flow::RtsCts) t.c_cflag |= CRTSCTS;
    // An exchange's port seldom raises carrier detect: without CLOCAL reads would wait for it.
    t.c_cflag |= CLOCAL | CREAD;
    // Parity is sent but not checked on input: the driver's frame checks judge a damaged
    // message, and a NUL in place of the bad byte would only hide which byte it was.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (a.flow == LineAddress::Flow::XonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = BaudConstant(a.baud);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
}

LineAddress SerialSettingsOf(const LineAddress& asked, const termios& t) {
    LineAddress kept = asked;
    // Either direction's speed that is not the one asked is the one to name.
    const int out = BaudOf(cfgetospeed(&t)), in = BaudOf(cfgetispeed(&t));
    kept.baud = out != asked.baud ? out : in;
    switch (t.c_cflag & CSIZE) {
        case CS5: kept.dataBits = 5; break;
        case CS6: kept.dataBits = 6; break;
        case CS7: kept.dataBits = 7; break;
        default: kept.dataBits = 8; break;
    }
    kept.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    kept.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    if (t.c_cflag & CRTSCTS)
        kept.flow = LineAddress::Flow::RtsCts;
    else if ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF))
        kept.flow = LineAddress::Flow::XonXoff;
    else
        kept.flow = LineAddress::Flow::None;
    return kept;
}

namespace {

// The C library answers EINVAL when the device carried out none of the changes asked, as a
// device that cannot do the framing does once it has everything else (opened again after its
// first opening): the settings are set with the device's own speed, framing and flow control,
// and the reading back names what it kept. false: it refused those too.
bool SetWithTheDevicesFraming(int fd, const termios& wanted) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    constexpr tcflag_t kSoftFlow = IXON | IXOFF;
    termios t = wanted;
    t.c_cflag = (t.c_cflag & ~kFraming) | (now.c_cflag & kFraming);
    t.c_iflag = (t.c_iflag & ~kSoftFlow) | (now.c_iflag & kSoftFlow);
    cfsetispeed(&t, cfgetispeed(&now));
    cfsetospeed(&t, cfgetospeed(&now));
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

class SerialLine final : public FdLine {
public:
    SerialLine(LineAddress a, SettingsWarning warn) : address_(std::move(a)), check_(std::move(warn)) {}

    bool Open(std::string& error) override {
        Close();
        int fd = ::open(address_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + address_.device + ": " + ErrnoText(errno);
            return false;
        }
        termios t{};
        if (tcgetattr(fd, &t) != 0) {
            error = address_.device + " is not a serial device: " + ErrnoText(errno);
            ::close(fd);
            return false;
        }
        ApplySerialSettings(address_, t);
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            const int why = errno;
            if (why != EINVAL || !SetWithTheDevicesFraming(fd, t)) {
                error = "cannot set " + address_.device + " to " + address_.Text() + ": " + ErrnoText(why);
                ::close(fd);
                return false;
            }
        }
        // tcsetattr succeeds when the device took any of the settings: only reading them back
        // tells whether it took them all.
        termios back{};
        if (tcgetattr(fd, &back) == 0) check_.Judge(address_, SerialSettingsOf(address_, back));
        tcflush(fd, TCIOFLUSH);
        fd_ = fd;
        return true;
    }

    std::string Describe() const override { return address_.Text(); }

private:
    LineAddress address_;
    SettingsCheck check_;
};

}  // namespace

std::string SystemErrorText(int code) { return std::strerror(code); }

std::unique_ptr<Line> MakeLine(const LineAddress& address, SettingsWarning warn) {
    if (address.kind == LineAddress::Kind::Serial) return std::make_unique<SerialLine>(address, std::move(warn));
    return std::make_unique<TcpLine>(address);
}

}  // namespace pbxhost
