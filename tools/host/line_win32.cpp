// Windows lines: a Winsock TCP client and a COM port in raw 8N1, waited on with select() and
// the port's read timeouts.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "host/line.h"

namespace pbxhost {
namespace {

constexpr int kConnectTimeoutMs = 1000;

std::string LastErrorText(int code) { return "error " + std::to_string(code); }

bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int WaitSocket(SOCKET s, bool forWrite, int waitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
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
        if (getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found) != 0) {
            error = "cannot resolve " + address_.host;
            return false;
        }
        error = "no address";
        for (addrinfo* ai = found; ai && socket_ == INVALID_SOCKET; ai = ai->ai_next) {
            SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
            if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 &&
                WSAGetLastError() != WSAEWOULDBLOCK) {
                error = LastErrorText(WSAGetLastError());
                closesocket(s);
                continue;
            }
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
            socket_ = s;
        }
        freeaddrinfo(found);
        return socket_ != INVALID_SOCKET;
    }

    void Close() override {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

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
        if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
        reason = LastErrorText(WSAGetLastError());
        return -1;
    }

    bool WriteAll(const char* bytes, size_t count, std::string& reason) override {
        while (count > 0) {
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

class SerialLine final : public Line {
public:
    explicit SerialLine(LineAddress a) : address_(std::move(a)) {}
    ~SerialLine() override { Close(); }

    bool Open(std::string& error) override {
        Close();
        // COM10 and above need the device namespace; it works for every port.
        std::string path = address_.device.rfind("\\\\.\\", 0) == 0 ? address_.device : "\\\\.\\" + address_.device;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = "cannot open " + address_.device + " (" + LastErrorText(static_cast<int>(GetLastError())) + ")";
            return false;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(h, &dcb);
        dcb.BaudRate = static_cast<DWORD>(address_.baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        if (!SetCommState(h, &dcb)) {
            error = "cannot set " + address_.device + " to raw 8N1";
            CloseHandle(h);
            return false;
        }
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        handle_ = h;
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
        return static_cast<int>(n);
    }

    bool WriteAll(const char* bytes, size_t count, std::string& reason) override {
        while (count > 0) {
            DWORD n = 0;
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
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    int waitMs_ = -1;
};

}  // namespace

std::unique_ptr<Line> MakeLine(const LineAddress& address) {
    if (address.kind == LineAddress::Kind::Serial) return std::make_unique<SerialLine>(address);
    return std::make_unique<TcpLine>(address);
}

}  // namespace pbxhost
