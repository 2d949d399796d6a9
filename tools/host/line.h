// SPDX-License-Identifier: MIT
// The byte line to the exchange and its supervision: the host's side of PollLink, ReadByte,
// WriteBytes and ResetLink, with reconnection on a capped backoff.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/args.h"
#include "host/wake.h"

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
    // The descriptor a wait for its bytes may watch beside others (LineWake); -1: Read waits itself.
    virtual int WaitHandle() const { return -1; }
};

// Told when a serial device kept settings other than those the line set: the warning for the
// terminal and the text for the operator's event log (Windows-1250). Said once per difference
// seen, not at every reconnection.
using SettingsWarning = std::function<void(const std::string& warning, const std::string& event)>;

// Without a warning callback, a serial line says it on standard error.
std::unique_ptr<Line> MakeLine(const LineAddress& address, SettingsWarning warn = {});

#ifndef _WIN32
// The raw terminal settings of a serial line with the address's speed, framing and flow
// control, applied over what the device had. A pseudo-terminal keeps only part of them (Linux
// forces 8 data bits without parity), so they can be checked apart from a device.
void ApplySerialSettings(const LineAddress& address, struct termios& settings);
// The settings a device reports, read back after they were set, in the address's terms (the
// device's name is the one asked for).
LineAddress SerialSettingsOf(const LineAddress& asked, const struct termios& settings);
#endif

// One setting a serial device did not take: which, and both values as an address writes them.
struct SettingKept {
    enum class What { Speed, DataBits, Parity, StopBits, Flow };
    What what;
    std::string asked, kept;
};
// Speed, data bits, parity, stop bits and flow control the device kept other than asked.
std::vector<SettingKept> SettingsNotTaken(const LineAddress& asked, const LineAddress& kept);
// "8 data bits instead of 7, parity none instead of even", for the terminal.
std::string DescribeSettingsKept(const std::vector<SettingKept>& kept);
// The same in the operator's words, for the event log.
std::string DescribeSettingsKeptForOperator(const std::vector<SettingKept>& kept);

// A serial line's judgement of the settings read back after it set them: the device's
// differences are said through the warning (else on standard error), each set of them once.
class SettingsCheck {
public:
    explicit SettingsCheck(SettingsWarning warn) : warn_(std::move(warn)) {}
    void Judge(const LineAddress& asked, const LineAddress& kept);

private:
    SettingsWarning warn_;
    std::string lastSaid_;
};

// What a system error code (errno on POSIX; GetLastError or WSAGetLastError on Windows) says,
// in words and without a trailing period.
std::string SystemErrorText(int code);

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
    // A failed attempt: one that could not connect, or a connection the exchange closed
    // before it proved itself. attempt counts from 1 since the last connection that worked.
    std::function<void(const std::string& reason, int attempt, int64_t retryInMs)> retryFailed;
    // Once, when the supervisor gives up (SetGiveUpAfterMs).
    std::function<void()> gaveUp;
};

class LinkSupervisor {
public:
    static constexpr int64_t kFirstRetryMs = 100;
    static constexpr int64_t kMaxRetryMs = 2000;
    // The driver's loop never sleeps: while the line is down, every poll waits this long, and with
    // a LineWake (which a stop ends) until the next attempt is due, at most kDownWaitMs.
    static constexpr int kDownPollWaitMs = 5;
    static constexpr int64_t kDownWaitMs = 100;
    // A connection closed by the exchange sooner than this, before any byte came, is a failed
    // attempt: a peer that accepts and drops at once must not be reconnected in a tight loop.
    static constexpr int64_t kShortLivedMs = 1000;

    // The byte wait (the driver's loop makes a pass each time it ends without a byte) is the one
    // asked for while traffic flows: while an answer to a request is awaited (the driver's 10 s
    // for it are measured at that pace), within kTrafficWindowMs of a byte read or written, and
    // within kDatabaseSettleMs of a write to the database by another program (its commit may
    // become visible only after its last write). Otherwise the link is idle and the wait grows to
    // kIdleByteWaitMs when a stop and the front desk's requests end it early (a LineWake watching
    // the database), else to kUnwatchedIdleByteWaitMs, the pace at which the host then looks.
    static constexpr int64_t kTrafficWindowMs = 2000;
    static constexpr int64_t kDatabaseSettleMs = 1000;
    static constexpr int kIdleByteWaitMs = 1000;
    static constexpr int kUnwatchedIdleByteWaitMs = 100;
    // The driver clears the alarm once more than 120 whole seconds passed without a sign of life
    // (a message received, one sent, a connection announced, the alarm cleared): an idle wait ends
    // just after that moment, so that the rule is applied on time and not up to a wait late.
    static constexpr int64_t kDriverLinkCheckMs = 121000;
    static constexpr int64_t kLinkCheckMarginMs = 20;

    LinkSupervisor(std::unique_ptr<Line> line, Clock& clock, int byteWaitMs, LinkObserver observer = {});

    // First connection before the driver starts; false when the exchange cannot be reached (the
    // supervisor then keeps retrying on its own schedule).
    bool Start();

    // PollLink: -1 while down; 1 once after every connection (the first of the run too), so
    // that the driver logs the recovery and clears the alarm; else 0.
    int32_t Poll();
    // ReadByte: 0 with a byte, 1 when none came within the byte wait, -99 when the line is gone.
    int32_t ReadByte(unsigned char& byte);
    // WriteBytes: 0 when everything was written, -99 when the line is gone.
    int32_t Write(const char* bytes, int32_t count);
    // ResetLink: closes a connection that worked and reopens it at once; a line already down, or
    // a connection that never worked, waits for the backoff.
    void Reset();

    // While held down the line is kept from the exchange: a write fails (-99) and closes the
    // connection, reads find nothing, Poll answers -1 and no connection is made. The host holds
    // it down while a charge the driver would acknowledge is on no disk, so the exchange keeps
    // that charge and sends it again on the next connection.
    void HoldDown(bool held, const std::string& why = {});
    bool HeldDown() const { return heldDown_; }

    // From now on the supervisor gives up when no working connection has been had for this long
    // (0: never); the owner then stops the driver.
    void SetGiveUpAfterMs(int64_t ms) { giveUpAfterMs_ = ms; }
    // Safe to ask from another thread.
    bool GaveUp() const { return gaveUp_.load(); }
    // Failed attempts since the last connection that worked, and the last one's reason.
    int FailedAttempts() const { return failedAttempts_; }
    const std::string& LastError() const { return lastError_; }

    bool IsUp() const { return up_; }
    std::string Describe() const { return line_->Describe(); }

    // The wake the byte wait watches besides the line (may be null: the line waits alone). Set
    // before the driver runs.
    void SetWake(LineWake* wake) { wake_ = wake; }
    // From any thread: the byte wait in progress ends now (a stop).
    void Wake() {
        if (wake_) wake_->Wake();
    }
    // Between a request's fetch and its completion the driver waits for the exchange's answer.
    void SetAnswerAwaited(bool awaited) { answerAwaited_ = awaited; }
    // The wait the next read from the line would take, by the rules above.
    int ByteWaitMs();
    // False only when every wait since the host last looked watched the database and none of them
    // saw it written by another program: the request queue is as it was, and need not be read.
    bool QueueMayHaveChanged();
    // The driver cleared the alarm: a sign of life for its link check.
    void AlarmCleared() { lastSignMs_ = clock_.NowMs(); }

private:
    bool TryOpen();
    void AttemptFailed(const std::string& reason);
    void Drop(const std::string& reason);
    void Proven();

    std::unique_ptr<Line> line_;
    Clock& clock_;
    int byteWaitMs_;
    LinkObserver observer_;
    bool up_ = false;
    bool proven_ = false;        // the current connection brought a byte or lasted kShortLivedMs
    bool announce_ = false;      // the next poll answers 1: a connection was made since the last one
    bool reportedDown_ = false;  // the driver has seen -1 since the line was last up
    int64_t openedAtMs_ = 0;
    int64_t unprovenSinceMs_ = 0;  // since when no connection has worked
    int64_t retryDelayMs_ = kFirstRetryMs;
    int64_t nextAttemptMs_ = 0;
    int failedAttempts_ = 0;
    std::string lastError_;
    int64_t giveUpAfterMs_ = 0;
    std::atomic<bool> gaveUp_{false};
    bool heldDown_ = false;
    std::string heldWhy_;
    void PauseWhileDown();
    bool Watched() const { return wake_ && wake_->WatchesDatabase() && line_->WaitHandle() >= 0; }
    // The wait asked for is due (the rules above ByteWaitMs). A wait watches the database unless
    // the line carries traffic, so that the host's own writes in a burst do not end its waits.
    bool LineBusy(int64_t now) const { return answerAwaited_ || now - lastTrafficMs_ < kTrafficWindowMs; }
    bool TrafficFlows(int64_t now) const { return LineBusy(now) || now < lookUntilMs_; }
    LineWake* wake_ = nullptr;
    bool answerAwaited_ = false;
    int64_t lastTrafficMs_ = 0;       // the last byte read or written, or the last connection made
    int64_t lastSignMs_ = 0;          // the last sign of life the driver's link check counts
    int64_t lookUntilMs_ = 0;         // the queue may have changed until then: a write was seen
    bool unwatchedSinceLook_ = true;  // a wait since the last QueueMayHaveChanged did not watch
    unsigned char buffer_[4096];
    int bufferLen_ = 0;
    int bufferPos_ = 0;
};

}  // namespace pbxhost
