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

bool LinkSupervisor::Start() { return TryOpen(); }

bool LinkSupervisor::TryOpen() {
    std::string error;
    if (line_->Open(error)) {
        up_ = true;
        retryDelayMs_ = kFirstRetryMs;
        bufferLen_ = bufferPos_ = 0;
        if (observer_.up) observer_.up(line_->Describe());
        return true;
    }
    nextAttemptMs_ = clock_.NowMs() + retryDelayMs_;
    if (observer_.retryFailed) observer_.retryFailed(error, retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, kMaxRetryMs);
    return false;
}

void LinkSupervisor::MarkDown(const std::string& reason) {
    if (!up_) return;
    line_->Close();
    up_ = false;
    bufferLen_ = bufferPos_ = 0;
    retryDelayMs_ = kFirstRetryMs;
    nextAttemptMs_ = clock_.NowMs();  // the first attempt comes at once, the backoff after it
    if (observer_.down) observer_.down(reason);
}

int32_t LinkSupervisor::Poll() {
    if (!up_) {
        // A lost line is reported before it is reconnected, so the driver sees every outage,
        // however quickly the exchange takes the connection back.
        if (reportedDown_ && clock_.NowMs() >= nextAttemptMs_) TryOpen();
        if (!up_) {
            reportedDown_ = true;
            clock_.SleepMs(kDownPollWaitMs);
            return -1;
        }
    }
    if (reportedDown_) {
        reportedDown_ = false;
        return 1;
    }
    return 0;
}

int32_t LinkSupervisor::ReadByte(unsigned char& byte) {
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
    int n = line_->Read(buffer_, sizeof buffer_, byteWaitMs_, reason);
    if (n < 0) {
        MarkDown(reason);
        return -99;
    }
    if (n == 0) return 1;
    bufferLen_ = n;
    bufferPos_ = 1;
    byte = buffer_[0];
    return 0;
}

int32_t LinkSupervisor::Write(const char* bytes, int32_t count) {
    if (!up_) return -99;
    if (count <= 0) return 0;
    std::string reason;
    if (!line_->WriteAll(bytes, static_cast<size_t>(count), reason)) {
        MarkDown(reason);
        return -99;
    }
    return 0;
}

void LinkSupervisor::Reset() {
    if (up_) {
        line_->Close();
        up_ = false;
        bufferLen_ = bufferPos_ = 0;
        if (observer_.down) observer_.down("reset by the driver");
    }
    retryDelayMs_ = kFirstRetryMs;
    TryOpen();
}

}  // namespace pbxhost
