// The serial line's framing and flow control as they reach the device: the line opens the slave
// side of a real pseudo-terminal, and the test reads the device's settings back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/args.h"
#include "host/line.h"

namespace {

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (name) slave_ = name;
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
    }
    const std::string& Slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// The device's settings as another opener sees them: they belong to the device, not the descriptor.
bool DeviceSettings(const std::string& device, termios& t) {
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = tcgetattr(fd, &t) == 0;
    close(fd);
    return ok;
}

struct FramingCase {
    const char* address;
    tcflag_t size;
    bool parity, odd, twoStops, rtsCts, xonXoff;
    speed_t speed;
};
const FramingCase kFramings[] = {
    {"9600", CS8, false, false, false, false, false, B9600},
    {"9600:7E1", CS7, true, false, false, false, false, B9600},
    {"19200:8O2", CS8, true, true, true, false, false, B19200},
    {"9600:7E1:rtscts", CS7, true, false, false, true, false, B9600},
    {"4800:xonxoff", CS8, false, false, false, false, true, B4800},
    {"115200:5N2", CS5, false, false, true, false, false, B115200},
};

pbxhost::LineAddress Address(const std::string& device, const char* rest) {
    std::string error;
    auto address = pbxhost::ParseLineAddress("serial:" + device + ":" + rest, error);
    EXPECT_TRUE(address) << error;
    return address.value_or(pbxhost::LineAddress{});
}

// Settings an earlier user of the port left: the line must clear what it does not ask for.
termios Dirty() {
    termios t{};
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    t.c_iflag = IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    return t;
}

void ExpectRaw(const termios& t) {
    // Raw whatever the framing: no echo, no line editing, no translation of the frame bytes.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
}

TEST(SerialLine, TheSettingsCarryTheFramingAndFlowControlAskedFor) {
    for (const auto& c : kFramings) {
        SCOPED_TRACE(c.address);
        termios t = Dirty();
        pbxhost::ApplySerialSettings(Address("/dev/ttyS0", c.address), t);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        ExpectRaw(t);
    }
}

// Through a real device: what the line's Open sets, read back by another opener. Linux's
// pseudo-terminals keep the stop bits, PARODD, CRTSCTS, IXON/IXOFF and the speed, but force
// 8 data bits and clear PARENB, so those two are checked above only.
TEST(SerialLine, TheDeviceKeepsWhatTheLineSet) {
    for (const auto& c : kFramings) {
        SCOPED_TRACE(c.address);
        PtyPair pty;
        ASSERT_FALSE(pty.Slave().empty()) << "no pseudo-terminal";
        {
            int fd = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(fd, 0);
            termios t{};
            ASSERT_EQ(tcgetattr(fd, &t), 0);
            t.c_cflag |= PARODD | CSTOPB | CRTSCTS;
            t.c_iflag |= IXON | IXOFF;
            ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
            close(fd);
        }
        std::string error;
        auto line = pbxhost::MakeLine(Address(pty.Slave(), c.address));
        ASSERT_TRUE(line->Open(error)) << error;

        termios t{};
        ASSERT_TRUE(DeviceSettings(pty.Slave(), t));
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        ExpectRaw(t);
        line->Close();
    }
}

TEST(SerialLine, ADeviceThatIsMissingOrNoTerminalIsRefusedInWords) {
    struct Case {
        const char* device;
        const char* says;
    } cases[] = {{"/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9: No such file or directory"},
                 {"/dev/null", "/dev/null is not a serial device: Inappropriate ioctl for device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::string error;
        auto address = pbxhost::ParseLineAddress(std::string("serial:") + c.device + ":9600", error);
        ASSERT_TRUE(address) << error;
        auto line = pbxhost::MakeLine(*address);
        EXPECT_FALSE(line->Open(error));
        EXPECT_EQ(error, c.says);
    }
}

}  // namespace
