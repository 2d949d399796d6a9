// The byte line to the exchange and its supervision: the host's side of PollLink, ReadByte,
// WriteBytes and ResetLink, with reconnection on a capped backoff.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/args.h"

namespace pbxhost {

// One open connection or device. Implementations: TCP client, serial device.
class Line {
public:
    virtual ~Line() = default;
    // Connects or opens; false with a reason when it cannot.
    virtual bool Open(std::string& error) = 0;
    virtual void Close() = 0;
    // Waits at most waitMs for bytes and reads what is there: the count, 0 when nothing came,
    // -1 when the connection is gone (reason set).
    virtual int Read(unsigned char* buffer, int size, int waitMs, std::string& reason) = 0;
    // Writes every byte; false when the connection is gone (reason set).
    virtual bool WriteAll(const char* bytes, size_t count, std::string& reason) = 0;
    virtual std::string Describe() const = 0;
};

std::unique_ptr<Line> MakeLine(const LineAddress& address);

// Time as the supervisor sees it, so tests can drive the backoff without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};
Clock& SystemClock();

// What the supervisor tells its owner (terminal, store) about the line.
struct LinkObserver {
    std::function<void(const std::string& where)> up;
    std::function<void(const std::string& reason)> down;
    std::function<void(const std::string& reason, int64_t retryInMs)> retryFailed;
};

class LinkSupervisor {
public:
    static constexpr int64_t kFirstRetryMs = 100;
    static constexpr int64_t kMaxRetryMs = 2000;
    // The driver's loop never sleeps: while the line is down, every poll waits this long.
    static constexpr int kDownPollWaitMs = 5;

    LinkSupervisor(std::unique_ptr<Line> line, Clock& clock, int byteWaitMs, LinkObserver observer = {});

    // First connection before the driver starts; false when the exchange cannot be reached (the
    // supervisor then keeps retrying on its own schedule).
    bool Start();

    // PollLink: -1 while down, 1 once when up again after the driver was told it was down, else 0.
    int32_t Poll();
    // ReadByte: 0 with a byte, 1 when none came within the byte wait, -99 when the line is gone.
    int32_t ReadByte(unsigned char& byte);
    // WriteBytes: 0 when everything was written, -99 when the line is gone.
    int32_t Write(const char* bytes, int32_t count);
    // ResetLink: closes and reopens at once; a failed reopen leaves the line down for the backoff.
    void Reset();

    bool IsUp() const { return up_; }
    std::string Describe() const { return line_->Describe(); }

private:
    bool TryOpen();
    void MarkDown(const std::string& reason);

    std::unique_ptr<Line> line_;
    Clock& clock_;
    int byteWaitMs_;
    LinkObserver observer_;
    bool up_ = false;
    bool reportedDown_ = false;  // the driver has seen -1 since the line was last up
    int64_t retryDelayMs_ = kFirstRetryMs;
    int64_t nextAttemptMs_ = 0;
    unsigned char buffer_[4096];
    int bufferLen_ = 0;
    int bufferPos_ = 0;
};

}  // namespace pbxhost
