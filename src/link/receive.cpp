// SPDX-License-Identifier: MIT
// Frame reader and message splitter.
#include "link/receive.h"

#include "core/trace.h"
#include "core/text1250.h"
#include "pbxlink/texts.h"

namespace pbx {
namespace {

constexpr std::string_view kStartMarker = "<Msg ";
constexpr std::string_view kEndMarker = "</Msg>";

bool MatchesAt(std::string_view pattern, std::string_view text, size_t at) {
    if (at + pattern.size() > text.size()) return false;
    for (size_t k = 0; k < pattern.size(); ++k)
        if (LowerChar(static_cast<unsigned char>(text[at + k])) != LowerChar(static_cast<unsigned char>(pattern[k])))
            return false;
    return true;
}

size_t Find(std::string_view pattern, std::string_view text, size_t start) {
    if (pattern.empty()) return start <= text.size() ? start : std::string_view::npos;
    // Both markers begin with "<", which has no other case: jump from one "<" to the next.
    if (pattern[0] == '<') {
        for (size_t i = start; i + pattern.size() <= text.size(); ++i) {
            i = text.find('<', i);
            if (i == std::string_view::npos || i + pattern.size() > text.size()) break;
            if (MatchesAt(pattern, text, i)) return i;
        }
        return std::string_view::npos;
    }
    for (size_t i = start; i + pattern.size() <= text.size(); ++i)
        if (MatchesAt(pattern, text, i)) return i;
    return std::string_view::npos;
}

// How many bytes at the end of a text without a start marker could still begin one.
size_t PossibleMarkerStart(const std::string& buffer, size_t from) {
    return std::min(buffer.size() - from, kStartMarker.size() - 1);
}

// A message whose text was damaged on the line is dropped without an answer: a negative one
// would be a definitive refusal, and the exchange would never send that charge again.
void ReportDamaged(Host& host, std::string_view text) {
    host.Trace(kTraceInfo, PBX_TRACE_DAMAGED_DROPPED);
    std::string event = PBX_EVENT_DAMAGED_DROPPED;
    event.append(text.substr(0, kMaxDamagedTextShown));
    host.LogEvent(event);
}

}  // namespace

int32_t FindNoCase(std::string_view pattern, std::string_view text, int32_t start) {
    if (start < 0 || static_cast<size_t>(start) > text.size()) return -1;
    const size_t at = Find(pattern, text, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

// Appends the text of frames to the buffer, up to the end of the first frame (then frameEnded),
// the bound of one call, or an answer without a byte, which it returns.
int32_t FrameReader::ReadFrames(Host& host, bool& frameEnded) {
    // The text goes into room made ahead in buffer_ (used bytes of it are text), not byte by byte
    // with a check of the room at each: the loop runs once a byte of the line. Room for the byte
    // is made before it is taken from the host: once read, a byte of a frame must not be lost to
    // an allocation that fails. The room is given back on every way out.
    struct Room {
        std::string& text;
        size_t used;
        ~Room() { text.resize(used); }  // shrinks: allocates nothing
    } room{buffer_, buffer_.size()};
    const Host::ByteSource read = host.Bytes();
    unsigned char byte = 0;
    for (size_t count = 0; count < kMaxBytesPerCall; ++count) {
        // A little room at a time (the string's own growth keeps the allocations geometric): a
        // call that reads a byte or none, as most do, fills no more than that.
        if (room.used == buffer_.size()) buffer_.resize(room.used + 256);
        const int32_t answer = read(byte);
        if (answer != 0) return answer;
        if (frameBytesToSkip_ > 0) {  // the two bytes after STX, whatever their values
            --frameBytesToSkip_;
            continue;
        }
        if (byte == kStx) {
            // Inside an open frame too: the STX and its two bytes are dropped, the frame goes on.
            frameBytesToSkip_ = 2;
            inFrame_ = true;
            continue;
        }
        if (!inFrame_) continue;
        if (byte == kEtx) {
            inFrame_ = false;
            frameEnded = true;
            return 0;
        }
        buffer_[room.used++] = static_cast<char>(byte);
    }
    return 1;  // as if the line had run dry; the rest waits for the next call
}

// Cuts every complete message out of the buffer into the queue, logging each one. What is cut
// out leaves the buffer with the message, also when an allocation fails half-way: a message is
// never queued twice.
void FrameReader::SplitMessages(Host& host) {
    size_t consumed = 0;  // bytes at the front already cut out or dropped
    try {
        int64_t receivedMs = -1;  // one clock reading for the messages of one call
        while (CutNext(host, consumed, receivedMs)) {
        }
    } catch (...) {
        buffer_.erase(0, consumed);  // allocates nothing
        throw;
    }
    buffer_.erase(0, consumed);
}

// One step of the split from consumed on, which it moves past what it cut out or dropped before
// anything that may fail: true when more may follow. A second start marker before the end marker
// means the exchange abandoned the message it had begun: the text before it is damaged, and the
// message after it is cut out whole.
bool FrameReader::CutNext(Host& host, size_t& consumed, int64_t& receivedMs) {
    const size_t start = Find(kStartMarker, buffer_, consumed);
    if (start == std::string::npos) {
        consumed = buffer_.size() - PossibleMarkerStart(buffer_, consumed);
        pendingScanned_ = 0;
        return false;
    }
    // Bytes before a known pending start were searched for both markers on an earlier call.
    const size_t searchFrom = start == 0 && pendingScanned_ > 0 ? pendingScanned_ : start + 1;
    const size_t end = Find(kEndMarker, buffer_, searchFrom);
    const size_t restart = Find(
        kStartMarker, std::string_view(buffer_).substr(0, end == std::string::npos ? buffer_.size() : end), searchFrom);
    if (restart != std::string::npos) {
        consumed = restart;
        pendingScanned_ = 0;
        ReportDamaged(host, std::string_view(buffer_).substr(start, restart - start));
        return true;
    }
    if (end == std::string::npos) {
        if (buffer_.size() - start > kMaxPendingMessage) {
            consumed = buffer_.size() - PossibleMarkerStart(buffer_, start);
            pendingScanned_ = 0;
            ReportDamaged(host, std::string_view(buffer_).substr(start));
            return false;
        }
        consumed = start;
        const size_t pending = buffer_.size() - consumed;
        pendingScanned_ = pending >= kEndMarker.size() ? pending - kEndMarker.size() + 1 : 0;
        return false;
    }
    const size_t after = end + kEndMarker.size();
    if (receivedMs < 0) receivedMs = host.Os().MonotonicMs();
    ReceivedMessage message{buffer_.substr(start, after - start), receivedMs};
    std::string event = PBX_EVENT_MESSAGE_RECEIVED + message.text;
    queue_.push_back(std::move(message));
    pendingScanned_ = 0;
    consumed = after < buffer_.size() && buffer_[after] == '\n' ? after + 1 : after;  // the message's line end
    host.LogEvent(event);
    return consumed < buffer_.size();
}

// What is left of a frame that ended, or of the line: a message lies within one frame, so a
// started one is damaged, and the rest is text outside messages.
void FrameReader::DropUnfinishedText(Host& host) {
    struct Clear {
        FrameReader& reader;
        ~Clear() {
            reader.buffer_.clear();
            reader.pendingScanned_ = 0;
        }
    } clear{*this};
    if (MatchesAt(kStartMarker, buffer_, 0)) ReportDamaged(host, buffer_);
}

bool FrameReader::HandOut(std::string& text, int64_t* receivedMs) {
    if (queue_.empty()) return false;
    ReceivedMessage& oldest = queue_.front();
    if (receivedMs) *receivedMs = oldest.receivedMs;
    text = std::move(oldest.text);
    queue_.pop_front();
    return true;
}

int32_t FrameReader::Read(Host& host) {
    const size_t before = buffer_.size();
    bool frameEnded = false;
    const int32_t answer = ReadFrames(host, frameEnded);
    if (buffer_.size() > before) host.Trace(kTraceReceived, std::string_view(buffer_).substr(before));
    // Also after a fatal read: what is complete is cut out and handed out by later calls.
    SplitMessages(host);
    if (answer == kHostFatalLineError) {
        // The line is gone: the frame it was carrying does not go on.
        inFrame_ = false;
        frameBytesToSkip_ = 0;
        DropUnfinishedText(host);
    } else if (frameEnded) {
        DropUnfinishedText(host);
    }
    return answer;
}

Result FrameReader::Receive(Host& host, std::string& text, int64_t* receivedMs) {
    if (HandOut(text, receivedMs)) return kOk;
    if (Read(host) == kHostFatalLineError) return kFatal;
    return HandOut(text, receivedMs) ? kOk : kNothing;
}

void FrameReader::DropUnfinished(Host& host) noexcept {
    try {
        DropUnfinishedText(host);
    } catch (...) {
        // Out of memory for the event: the text is dropped all the same.
    }
}

void FrameReader::ClearPartial() {
    buffer_.clear();
    pendingScanned_ = 0;
    inFrame_ = false;
    frameBytesToSkip_ = 0;
}

}  // namespace pbx
