// SPDX-License-Identifier: MIT
// Frame reader and message splitter: unframes the bytes the exchange sends, cuts every
// complete "Msg" element out of them and hands the messages out one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/host.h"
#include "core/results.h"

namespace pbx {

constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;

// Bounds that keep the receive state finite whatever the line delivers; real traffic never
// comes near them.
constexpr size_t kMaxPendingMessage = 64 * 1024;  // a started message without its end marker
// Bytes one call reads, every byte counted: a line that never runs dry (noise, a flood) still
// lets every pass of the loop reach the line state and the host's stop request.
constexpr size_t kMaxBytesPerCall = 64 * 1024;
// Bytes of a damaged message shown in its event.
constexpr size_t kMaxDamagedTextShown = 256;

// Offset of the first occurrence of the pattern at or after start, letters compared without
// regard to case; -1 when there is none or start lies beyond the end of the text.
int32_t FindNoCase(std::string_view pattern, std::string_view text, int32_t start);

// A complete message cut out of the received text, with the monotonic milliseconds at which it
// was cut out: an answer already received counts as in time, however long its turn takes.
struct ReceivedMessage {
    std::string text;
    int64_t receivedMs = 0;
};

// What the reader keeps between calls: a serial line often runs dry in the middle of a frame,
// and a message may arrive in many frames' worth of reads.
class FrameReader {
public:
    // kOk with the oldest complete message stored into text (and the clock reading at which it
    // was cut out into receivedMs, when given); kNothing when there is none; kFatal when the host
    // reported its fatal line error (text unchanged in both cases). A call reads at most up to the
    // end of one frame and at most kMaxBytesPerCall bytes; a frame cut short by the line running
    // dry goes on in the next call. A message lies within one frame: one whose frame ended (ETX, a
    // fatal read) before its end marker, or that a second start marker interrupted, is damaged and
    // dropped without an answer, with an event and a trace line, so that the exchange sends it again.
    Result Receive(Host& host, std::string& text, int64_t* receivedMs = nullptr);

    // Reads from the line as Receive does and cuts out what is complete, handing nothing out; the
    // host's answer that ended the read (0 at the end of a frame).
    int32_t Read(Host& host);

    // Takes out the oldest queued message for which take(message) is true, stopping at the first
    // for which stop(message) is; the queue keeps the others in their order.
    template <typename Stop, typename Take>
    bool TakeQueued(Stop stop, Take take, ReceivedMessage& out) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (stop(*it)) break;
            if (!take(*it)) continue;
            out = std::move(*it);
            queue_.erase(it);
            return true;
        }
        return false;
    }

    // Before a link reset throws the partial text away: a started message in it is reported as
    // damaged (an event that cannot be built for want of memory is lost). Leaves the text empty.
    void DropUnfinished(Host& host) noexcept;

    // A link reset: the partial text and the place in the frame go; complete messages already cut
    // out stay queued and are handed out in the following calls.
    void ClearPartial();

    std::string_view Pending() const { return buffer_; }
    size_t Queued() const { return queue_.size(); }
    bool InFrame() const { return inFrame_; }
    int FrameBytesToSkip() const { return frameBytesToSkip_; }

private:
    int32_t ReadFrames(Host& host, bool& frameEnded);
    void SplitMessages(Host& host);
    bool CutNext(Host& host, size_t& consumed, int64_t& receivedMs);
    void DropUnfinishedText(Host& host);
    bool HandOut(std::string& text, int64_t* receivedMs);

    // Text of received frames not yet cut into messages. After every call it holds no complete
    // message: either nothing that starts with "<Msg ", or one started message at offset 0 of at
    // most kMaxPendingMessage bytes, or the last bytes of text outside messages that may still
    // begin a start marker.
    std::string buffer_;
    // Complete messages cut out and not yet handed out, oldest first; their receivedMs never
    // decrease from front to back.
    std::deque<ReceivedMessage> queue_;
    // buffer_[0, pendingScanned_) holds no end marker when buffer_ starts with a pending
    // message, so that a message arriving in many frames is searched once, not once per frame;
    // 0 when nothing is known.
    size_t pendingScanned_ = 0;
    // True between an STX and its ETX: only bytes inside a frame are text.
    bool inFrame_ = false;
    // 0-2: the bytes after an STX still to be dropped, whatever their values.
    int frameBytesToSkip_ = 0;
};

}  // namespace pbx
