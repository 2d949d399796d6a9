// SPDX-License-Identifier: MIT
// Line supervision, independent of the kind of line: the state the driver polls, the backoff
// between reconnection attempts, and a read buffer so one byte costs no system call.
#include "host/line.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pbxhost {

namespace {
class SteadyClock final : public Clock {
public:
    int64_t NowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
}  // namespace

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

LinkSupervisor::LinkSupervisor(std::unique_ptr<Line> line, Clock& clock, int byteWaitMs, LinkObserver observer)
    : line_(std::move(line)), clock_(clock), byteWaitMs_(byteWaitMs), observer_(std::move(observer)) {}

bool LinkSupervisor::Start() {
    unprovenSinceMs_ = clock_.NowMs();
    return TryOpen();
}

bool LinkSupervisor::TryOpen() {
    std::string error;
    if (line_->Open(error)) {
        up_ = true;
        proven_ = false;
        // Every connection is announced, also one a reset made inside ResetLink: only a 1 makes
        // the driver log the recovery and clear an alarm a timeout or an earlier run left on.
        announce_ = true;
        openedAtMs_ = lastTrafficMs_ = clock_.NowMs();
        bufferLen_ = bufferPos_ = 0;
        if (observer_.up) observer_.up(line_->Describe());
        return true;
    }
    AttemptFailed(error);
    return false;
}

void LinkSupervisor::AttemptFailed(const std::string& reason) {
    ++failedAttempts_;
    lastError_ = reason;
    nextAttemptMs_ = clock_.NowMs() + retryDelayMs_;
    if (observer_.retryFailed) observer_.retryFailed(reason, failedAttempts_, retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, kMaxRetryMs);
}

void LinkSupervisor::Proven() {
    proven_ = true;
    retryDelayMs_ = kFirstRetryMs;
    failedAttempts_ = 0;
}

void LinkSupervisor::Drop(const std::string& reason) {
    const int64_t now = clock_.NowMs();
    if (!proven_ && now - openedAtMs_ >= kShortLivedMs) Proven();
    line_->Close();
    up_ = false;
    announce_ = false;
    bufferLen_ = bufferPos_ = 0;
    if (observer_.down) observer_.down(reason);
    if (proven_) {
        unprovenSinceMs_ = now;
        nextAttemptMs_ = now;  // the first attempt comes at once, the backoff after it
    } else {
        AttemptFailed(reason + " within " + std::to_string(kShortLivedMs / 1000) +
                      " s of connecting, before the exchange sent anything");
    }
}

void LinkSupervisor::HoldDown(bool held, const std::string& why) {
    heldDown_ = held;
    heldWhy_ = why.empty() ? std::string("held down by the host") : why;
    if (held && up_) Drop(heldWhy_);
}

int32_t LinkSupervisor::Poll() {
    if (heldDown_) {
        if (up_) Drop(heldWhy_);
        // Not the exchange's fault: the time without it does not count towards giving up.
        unprovenSinceMs_ = clock_.NowMs();
        reportedDown_ = true;
        PauseWhileDown();
        return -1;
    }
    if (!up_) {
        // A lost line is reported before it is reconnected, so the driver sees every outage,
        // however quickly the exchange takes the connection back.
        if (reportedDown_ && clock_.NowMs() >= nextAttemptMs_) TryOpen();
        if (!up_) {
            if (giveUpAfterMs_ > 0 && clock_.NowMs() - unprovenSinceMs_ >= giveUpAfterMs_ && !gaveUp_.exchange(true) &&
                observer_.gaveUp)
                observer_.gaveUp();
            reportedDown_ = true;
            PauseWhileDown();
            return -1;
        }
    }
    if (!proven_ && clock_.NowMs() - openedAtMs_ >= kShortLivedMs) Proven();
    reportedDown_ = false;
    if (announce_) {
        announce_ = false;
        lastSignMs_ = clock_.NowMs();  // the driver's recovery starts its link check again
        return 1;
    }
    return 0;
}

void LinkSupervisor::PauseWhileDown() {
    if (!wake_) {
        clock_.SleepMs(kDownPollWaitMs);
        return;
    }
    int64_t wait = kDownWaitMs;
    if (!heldDown_) wait = std::min(wait, nextAttemptMs_ - clock_.NowMs());  // the attempt comes on time
    wake_->Wait(-1, static_cast<int>(std::max<int64_t>(wait, kDownPollWaitMs)), false);
}

int LinkSupervisor::ByteWaitMs() {
    const int64_t now = clock_.NowMs();
    if (TrafficFlows(now)) return byteWaitMs_;
    int64_t wait = Watched() ? kIdleByteWaitMs : kUnwatchedIdleByteWaitMs;
    const int64_t check = lastSignMs_ + kDriverLinkCheckMs + kLinkCheckMarginMs;
    if (check > now) wait = std::min(wait, check - now);
    return static_cast<int>(std::max<int64_t>(wait, byteWaitMs_));
}

bool LinkSupervisor::QueueMayHaveChanged() {
    const bool may = !Watched() || unwatchedSinceLook_ || clock_.NowMs() < lookUntilMs_;
    unwatchedSinceLook_ = false;
    return may;
}

int32_t LinkSupervisor::ReadByte(unsigned char& byte) {
    // Nothing more is taken in while held down, not even what was read already.
    if (heldDown_ && up_) Drop(heldWhy_);
    if (bufferPos_ < bufferLen_) {
        byte = buffer_[bufferPos_++];
        return 0;
    }
    if (!up_) {
        // The driver may go on reading a dead line while it waits for an answer: pace it.
        clock_.SleepMs(kDownPollWaitMs);
        return -99;
    }
    std::string reason;
    const int waitMs = ByteWaitMs();
    int n = 0;
    if (wake_ && line_->WaitHandle() >= 0) {
        const bool watch = Watched() && !LineBusy(clock_.NowMs());
        const LineWake::Woken woken = wake_->Wait(line_->WaitHandle(), waitMs, watch);
        if (!watch) unwatchedSinceLook_ = true;
        // Looked at on every pass for a while: the commit that wrote may not be visible yet.
        if (woken.database) lookUntilMs_ = clock_.NowMs() + kDatabaseSettleMs;
        if (!woken.line) return 1;
        n = line_->Read(buffer_, sizeof buffer_, 0, reason);
    } else {
        unwatchedSinceLook_ = true;
        n = line_->Read(buffer_, sizeof buffer_, waitMs, reason);
    }
    if (n < 0) {
        Drop(reason);
        return -99;
    }
    if (n == 0) return 1;
    lastTrafficMs_ = lastSignMs_ = clock_.NowMs();
    if (!proven_) Proven();
    bufferLen_ = n;
    bufferPos_ = 1;
    byte = buffer_[0];
    return 0;
}

int32_t LinkSupervisor::Write(const char* bytes, int32_t count) {
    // Above all the acknowledgement of a charge that is on no disk: it must not go out.
    if (heldDown_ && up_) Drop(heldWhy_);
    if (!up_) return -99;
    if (count <= 0) return 0;
    lastTrafficMs_ = lastSignMs_ = clock_.NowMs();
    std::string reason;
    if (!line_->WriteAll(bytes, static_cast<size_t>(count), reason)) {
        Drop(reason);
        return -99;
    }
    return 0;
}

void LinkSupervisor::Reset() {
    if (up_) Drop("reset by the driver");
    if (heldDown_) return;
    // The driver resets on every outage it sees: a line that is down already keeps its backoff,
    // or a peer that drops every connection would be called again at the driver's pace.
    if (!up_ && clock_.NowMs() >= nextAttemptMs_) TryOpen();
}

}  // namespace pbxhost
