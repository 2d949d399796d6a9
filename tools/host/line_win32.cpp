// SPDX-License-Identifier: MIT
// Windows lines: a Winsock TCP client and a raw COM port with the framing and flow control asked
// for, waited on with select() and the port's read timeouts.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "host/line.h"

namespace pbxhost {
namespace {

// This bounds each address tried, not Open as a whole: a name with two silent addresses takes
// about 2 s to fail. The "no answer within 1 s" text in Open states the same figure, so change
// both together.
constexpr int kConnectTimeoutMs = 1000;

std::string LastErrorText(int code) { return SystemErrorText(code); }

bool StartWinsock() {
    // The static is set on the first call and keeps its answer, so a failed start is also
    // remembered and later calls return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Returns what select() gives: above 0 when the socket is ready or has an error, 0 when the wait
// ran out, below 0 when select() itself failed.
int WaitSocket(SOCKET s, bool forWrite, int waitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Windows reports a failed non-blocking connect in the exception set, not the write set.
    // Without this set a refused connection would look like a timeout.
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    // The wait is split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    return select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
}

class TcpLine final : public Line {
public:
    explicit TcpLine(LineAddress a) : address_(std::move(a)) {}
    ~TcpLine() override { Close(); }

    bool Open(std::string& error) override {
        Close();
        if (!StartWinsock()) {
            error = "Winsock is not available";
            return false;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string port = std::to_string(address_.port);
        int rc = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found);
        if (rc != 0) {
            // getaddrinfo's results are Winsock error codes, which the system can put in words.
            error = "cannot resolve " + address_.host + ": " + LastErrorText(rc);
            return false;
        }
        error = "no address";
        // Addresses are tried in the order the resolver gave until one connects. A failed attempt
        // closes its own socket and overwrites the error, so the caller sees a later reason in
        // place of an earlier one.
        for (addrinfo* ai = found; ai && socket_ == INVALID_SOCKET; ai = ai->ai_next) {
            SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            // A blocking connect would wait as long as the system likes; this way WaitSocket sets
            // the limit. The socket stays non-blocking afterwards, which is why Read and WriteAll
            // handle WSAEWOULDBLOCK.
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
            if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 &&
                WSAGetLastError() != WSAEWOULDBLOCK) {
                error = LastErrorText(WSAGetLastError());
                closesocket(s);
                continue;
            }
            // This must start at 0: when the wait runs out getsockopt is not called, and the 0
            // then selects the timeout message.
            int soError = 0;
            int len = sizeof soError;
            if (WaitSocket(s, true, kConnectTimeoutMs) <= 0 ||
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0 || soError != 0) {
                error = soError ? LastErrorText(soError) : "no answer within 1 s";
                closesocket(s);
                continue;
            }
            BOOL one = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            // The member takes the socket only once it is connected, so a failed Open leaves the
            // line closed.
            socket_ = s;
        }
        freeaddrinfo(found);
        return socket_ != INVALID_SOCKET;
    }

    void Close() override {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        // Resetting the member lets Close run again harmlessly, as it does when Open and later the
        // destructor call it.
        socket_ = INVALID_SOCKET;
    }

    // Returns the number of bytes read, 0 when nothing came within the wait, or -1 with the reason
    // when the line is lost.
    int Read(unsigned char* buffer, int size, int waitMs, std::string& reason) override {
        int ready = WaitSocket(socket_, false, waitMs);
        if (ready < 0) {
            reason = LastErrorText(WSAGetLastError());
            return -1;
        }
        if (ready == 0) return 0;
        int n = ::recv(socket_, reinterpret_cast<char*>(buffer), size, 0);
        if (n > 0) return n;
        if (n == 0) {
            reason = "closed by the exchange";
            return -1;
        }
        // The socket can be reported ready and still have nothing to give; that counts as a quiet
        // line, not a lost one.
        if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
        reason = LastErrorText(WSAGetLastError());
        return -1;
    }

    bool WriteAll(const char* bytes, size_t count, std::string& reason) override {
        while (count > 0) {
            // send() may take only part: if 4 of 10 bytes go out, the pointer moves on by 4 and
            // the next turn offers the remaining 6.
            int n = ::send(socket_, bytes, static_cast<int>(count), 0);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
            } else if (WSAGetLastError() == WSAEWOULDBLOCK && WaitSocket(socket_, true, 5000) > 0) {
                continue;
            } else {
                reason = LastErrorText(WSAGetLastError());
                return false;
            }
        }
        return true;
    }

    std::string Describe() const override { return address_.Text(); }

private:
    LineAddress address_;
    SOCKET socket_ = INVALID_SOCKET;
};

// Changes a DCB already read from the port, so fields not set here keep the driver's values.
void ApplyFraming(const LineAddress& a, DCB& dcb) {
    dcb.BaudRate = static_cast<DWORD>(a.baud);
    dcb.ByteSize = static_cast<BYTE>(a.dataBits);
    dcb.Parity = a.parity == 'E' ? EVENPARITY : a.parity == 'O' ? ODDPARITY : NOPARITY;
    dcb.StopBits = a.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    // Parity is sent but not checked on input, as on POSIX: the driver's frame checks judge it.
    dcb.fParity = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // If this were TRUE, a line error would stop all reads and writes until ClearCommError is
    // called, which this class does not do.
    dcb.fAbortOnError = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    const bool rtsCts = a.flow == LineAddress::Flow::RtsCts;
    dcb.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
    // Without hardware flow control RTS is simply held on, so a peer that watches it keeps
    // sending.
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    const bool xonXoff = a.flow == LineAddress::Flow::XonXoff;
    dcb.fOutX = xonXoff ? TRUE : FALSE;
    dcb.fInX = xonXoff ? TRUE : FALSE;
    // Sending goes on even after the port has sent XOFF because its own input buffer is filling.
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // XON goes out when fewer than 256 bytes are left in the input buffer, XOFF when fewer than
    // 256 bytes are free.
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
}

// The settings the port reports, in the address's terms: what SetCommState kept of ApplyFraming's.
LineAddress FramingOf(const LineAddress& asked, const DCB& dcb) {
    LineAddress kept = asked;
    kept.baud = static_cast<int>(dcb.BaudRate);
    kept.dataBits = dcb.ByteSize;
    // Mark or space parity becomes '?' and 1.5 stop bits become 0 below: ApplyFraming sets none of
    // these, so they cannot pass for a setting it made.
    kept.parity = dcb.Parity == EVENPARITY ? 'E' : dcb.Parity == ODDPARITY ? 'O' : dcb.Parity == NOPARITY ? 'N' : '?';
    kept.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : dcb.StopBits == ONESTOPBIT ? 1 : 0;
    // Both halves must be in force; a port that kept only the CTS or only the RTS side is not
    // reported as RtsCts.
    if (dcb.fOutxCtsFlow && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        kept.flow = LineAddress::Flow::RtsCts;
    else if (dcb.fOutX && dcb.fInX)
        kept.flow = LineAddress::Flow::XonXoff;
    else
        kept.flow = LineAddress::Flow::None;
    return kept;
}

class SerialLine final : public Line {
public:
    SerialLine(LineAddress a, SettingsWarning warn) : address_(std::move(a)), check_(std::move(warn)) {}
    ~SerialLine() override { Close(); }

    bool Open(std::string& error) override {
        Close();
        // COM10 and above need the device namespace; it works for every port.
        std::string path = address_.device.rfind("\\\\.\\", 0) == 0 ? address_.device : "\\\\.\\" + address_.device;
        // The port is opened without sharing, as Windows requires for COM ports, and without
        // overlapped I/O, so ReadFile and WriteFile block until done or timed out.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = "cannot open " + address_.device + ": " + LastErrorText(static_cast<int>(GetLastError()));
            return false;
        }
        DCB dcb{};
        // GetCommState needs the structure's size filled in beforehand.
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(h, &dcb)) {
            error = address_.device + " is not a serial port: " + LastErrorText(static_cast<int>(GetLastError()));
            CloseHandle(h);
            return false;
        }
        ApplyFraming(address_, dcb);
        if (!SetCommState(h, &dcb)) {
            error = "cannot set " + address_.device + " to " + address_.Text() + ": " +
                    LastErrorText(static_cast<int>(GetLastError()));
            CloseHandle(h);
            return false;
        }
        // A driver may accept the state and still keep some of its own: only reading it back tells.
        DCB back{};
        back.DCBlength = sizeof back;
        if (GetCommState(h, &back)) check_.Judge(address_, FramingOf(address_, back));
        // Drops bytes received or queued before the new settings applied, so the first Read does
        // not start with them.
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        handle_ = h;
        // Forces the first Read to set timeouts on the new handle, even if its wait equals the
        // last one used before reopening.
        waitMs_ = -1;
        return true;
    }

    void Close() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    int Read(unsigned char* buffer, int size, int waitMs, std::string& reason) override {
        if (waitMs != waitMs_) {
            // Return at once with what is there, or wait up to waitMs for the first byte.
            COMMTIMEOUTS t{};
            // Windows treats this pair of MAXDWORD values as a special case, and the constant
            // below then becomes the wait for the first byte. Changing either one alone gives
            // different timing.
            t.ReadIntervalTimeout = MAXDWORD;
            t.ReadTotalTimeoutMultiplier = MAXDWORD;
            t.ReadTotalTimeoutConstant = static_cast<DWORD>(waitMs);
            t.WriteTotalTimeoutConstant = 5000;
            SetCommTimeouts(handle_, &t);
            waitMs_ = waitMs;
        }
        DWORD n = 0;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &n, nullptr)) {
            reason = LastErrorText(static_cast<int>(GetLastError()));
            return -1;
        }
        // A read that timed out still succeeds with n at 0, which matches the 0 that TcpLine's
        // Read returns for a quiet line.
        return static_cast<int>(n);
    }

    bool WriteAll(const char* bytes, size_t count, std::string& reason) override {
        while (count > 0) {
            DWORD n = 0;
            // A successful call that wrote nothing counts as a failure too; otherwise the loop
            // would repeat without progress.
            if (!WriteFile(handle_, bytes, static_cast<DWORD>(count), &n, nullptr) || n == 0) {
                reason = LastErrorText(static_cast<int>(GetLastError()));
                return false;
            }
            bytes += n;
            count -= n;
        }
        return true;
    }

    std::string Describe() const override { return address_.Text(); }

private:
    LineAddress address_;
    SettingsCheck check_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    // The wait the port's timeouts were last set for; Read calls SetCommTimeouts only when it
    // changes. -1 means not set yet.
    int waitMs_ = -1;
};

}  // namespace

std::string SystemErrorText(int code) {
    char* text = nullptr;
    // The system allocates the buffer, hence LocalFree below. Inserts are ignored because no
    // arguments are passed for placeholders such as %1.
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
        nullptr);
    std::string message = n > 0 && text ? std::string(text, n) : "";
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would split the sentences built
    // around them: code 5 in English goes from "Access is denied." to "Access is denied (5)".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // The code stays beside the words: an integrator may search for it.
    if (message.empty()) return "system error " + std::to_string(code);
    return message + " (" + std::to_string(code) + ")";
}

// The line comes back unopened. Only a serial line takes the warning callback, since only its
// settings are read back and judged.
std::unique_ptr<Line> MakeLine(const LineAddress& address, SettingsWarning warn) {
    if (address.kind == LineAddress::Kind::Serial) return std::make_unique<SerialLine>(address, std::move(warn));
    return std::make_unique<TcpLine>(address);
}

}  // namespace pbxhost
