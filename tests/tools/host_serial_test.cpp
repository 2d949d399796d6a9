// SPDX-License-Identifier: MIT
// The serial line's framing and flow control as they reach the device: the line opens the slave
// side of a real pseudo-terminal, and the test reads the device's settings back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// The settings read back after they were set, apart from a device: what a device that changed
// some of them on its own is said to have kept.
TEST(SerialLine, SettingsADeviceDidNotTakeAreNamed) {
    struct Case {
        const char* address;
        void (*device)(termios&);  // what the device made of the settings
        const char* said;
    } cases[] = {
        {"9600:7E1", [](termios&) {}, ""},
        // A Linux pseudo-terminal: 8 data bits, no parity, whatever was asked.
        {"9600:7E1", [](termios& t) { t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8; },
         "8 data bits instead of 7, parity none instead of even"},
        {"19200:8O2", [](termios& t) { t.c_cflag &= ~static_cast<tcflag_t>(PARODD | CSTOPB); },
         "parity even instead of odd, 1 stop bit(s) instead of 2"},
        {"19200", [](termios& t) { cfsetospeed(&t, B9600); }, "speed 9600 instead of 19200"},
        {"19200", [](termios& t) { cfsetispeed(&t, B4800); }, "speed 4800 instead of 19200"},
        {"9600", [](termios& t) { cfsetospeed(&t, B300); }, "speed an unsupported speed instead of 9600"},
        {"9600:rtscts", [](termios& t) { t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS); },
         "flow control none instead of rtscts"},
        {"9600:xonxoff", [](termios& t) { t.c_iflag &= ~static_cast<tcflag_t>(IXOFF); },
         "flow control none instead of xonxoff"},
        {"9600", [](termios& t) { t.c_cflag |= CRTSCTS; }, "flow control rtscts instead of none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const auto asked = Address("/dev/ttyS0", c.address);
        termios t = Dirty();
        pbxhost::ApplySerialSettings(asked, t);
        c.device(t);
        const auto kept = pbxhost::SettingsNotTaken(asked, pbxhost::SerialSettingsOf(asked, t));
        EXPECT_EQ(pbxhost::DescribeSettingsKept(kept), c.said);
    }
}

// Through a real pseudo-terminal, which keeps 8 data bits without parity: a 7E1 line warns once
// (not again at every reconnection) and names what the device kept; an 8N1 line is not warned of.
TEST(SerialLine, ADeviceThatKeptOtherSettingsIsWarnedOfOnce) {
    struct Said {
        std::string warning, event;
    };
    for (const char* framing : {"9600:7E1", "9600"}) {
        SCOPED_TRACE(framing);
        PtyPair pty;
        ASSERT_FALSE(pty.Slave().empty()) << "no pseudo-terminal";
        std::vector<Said> said;
        auto line = pbxhost::MakeLine(Address(pty.Slave(), framing), [&](const std::string& w, const std::string& e) {
            said.push_back({w, e});
        });
        std::string error;
        for (int open = 0; open < 2; ++open) {
            ASSERT_TRUE(line->Open(error)) << error;
            line->Close();
        }
        if (std::string(framing) == "9600") {
            EXPECT_TRUE(said.empty()) << said.front().warning;
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].warning, "the serial device " + pty.Slave() + " did not take all of serial:" + pty.Slave() +
                                       ":9600:7E1: it kept 8 data bits instead of 7, parity none instead of even; "
                                       "the exchange may not read what is sent");
        EXPECT_EQ(said[0].event,
                  "Serijski ure\xF0"
                  "aj " +
                      pty.Slave() + " nije prihvatio sve postavke (serial:" + pty.Slave() +
                      ":9600:7E1): bitova podataka 8 umjesto 7, paritet N umjesto E");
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
