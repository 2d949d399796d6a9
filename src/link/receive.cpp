// Frame reader and message splitter.
#include "link/receive.h"

#include "core/trace.h"
#include "core/text1250.h"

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

// Appends the text of frames to the receive buffer, up to the end of the first frame (then
// frameEnded), the bound of one call, or an answer without a byte, which it returns.
int32_t ReadFrames(Host& host, DriverState& state, bool& frameEnded) {
    unsigned char byte = 0;
    std::string& buffer = state.ReceiveBuffer;
    for (size_t count = 0; count < kMaxBytesPerCall; ++count) {
        // Room for the byte is made before it is taken from the host: once read, a byte of a
        // frame must not be lost to an allocation that fails.
        if (buffer.size() == buffer.capacity()) buffer.reserve(buffer.size() * 2 + 64);
        const int32_t answer = host.ReadByte(byte);
        if (answer != 0) return answer;
        if (state.FrameBytesToSkip > 0) {  // the two bytes after STX, whatever their values
            --state.FrameBytesToSkip;
            continue;
        }
        if (byte == kStx) {
            // Inside an open frame too: the STX and its two bytes are dropped, the frame goes on.
            state.FrameBytesToSkip = 2;
            state.InFrame = true;
            continue;
        }
        if (!state.InFrame) continue;
        if (byte == kEtx) {
            state.InFrame = false;
            frameEnded = true;
            return 0;
        }
        buffer.push_back(static_cast<char>(byte));
    }
    return 1;  // as if the line had run dry; the rest waits for the next call
}

// How many bytes at the end of a text without a start marker could still begin one.
size_t PossibleMarkerStart(const std::string& buffer, size_t from) {
    return std::min(buffer.size() - from, kStartMarker.size() - 1);
}

// A message whose text was damaged on the line is dropped without an answer: a negative one
// would be a definitive refusal, and the exchange would never send that charge again.
void ReportDamaged(Host& host, std::string_view text) {
    host.Trace(kTraceInfo, "O\x9Ate\xE6" "eni paket je odba\xE8" "en bez odgovora");
    std::string event = "Odba\xE8" "en je o\x9Ate\xE6" "eni paket bez odgovora: ";
    event.append(text.substr(0, kMaxDamagedTextShown));
    host.LogEvent(event);
}

// Cuts every complete message out of the buffer into the queue, logging each one. What is cut
// out leaves the buffer with the message: an allocation failing half-way never queues a message
// twice. A second start marker before the end marker means the exchange abandoned the message
// it had begun: the text before it is damaged, and the message after it is cut out whole.
void SplitMessages(Host& host, DriverState& state) {
    std::string& buffer = state.ReceiveBuffer;
    size_t consumed = 0;  // bytes at the front already cut out or dropped
    struct DropConsumed {
        std::string& buffer;
        const size_t& consumed;
        ~DropConsumed() { buffer.erase(0, consumed); }  // allocates nothing
    } drop{buffer, consumed};
    int64_t receivedMs = -1;  // one clock reading for the messages of one call
    for (;;) {
        const size_t start = Find(kStartMarker, buffer, consumed);
        if (start == std::string::npos) {
            consumed = buffer.size() - PossibleMarkerStart(buffer, consumed);
            state.PendingScanned = 0;
            return;
        }
        // Bytes before a known pending start were searched for both markers on an earlier call.
        const size_t searchFrom = start == 0 && state.PendingScanned > 0 ? state.PendingScanned : start + 1;
        const size_t end = Find(kEndMarker, buffer, searchFrom);
        const size_t restart =
            Find(kStartMarker, std::string_view(buffer).substr(0, end == std::string::npos ? buffer.size() : end),
                 searchFrom);
        if (restart != std::string::npos) {
            consumed = restart;
            state.PendingScanned = 0;
            ReportDamaged(host, std::string_view(buffer).substr(start, restart - start));
            continue;
        }
        if (end == std::string::npos) {
            consumed = start;
            if (buffer.size() - start > kMaxPendingMessage) {
                consumed = buffer.size() - PossibleMarkerStart(buffer, start);
                state.PendingScanned = 0;
                ReportDamaged(host, std::string_view(buffer).substr(start));
                return;
            }
            const size_t pending = buffer.size() - consumed;
            state.PendingScanned = pending >= kEndMarker.size() ? pending - kEndMarker.size() + 1 : 0;
            return;
        }
        const size_t after = end + kEndMarker.size();
        if (receivedMs < 0) receivedMs = host.Os().MonotonicMs();
        ReceivedMessage message{buffer.substr(start, after - start), receivedMs};
        std::string event = "Primljen je paket: " + message.text;
        state.MessageQueue.push_back(std::move(message));
        state.PendingScanned = 0;
        consumed = after < buffer.size() && buffer[after] == '\n' ? after + 1 : after;  // the message's line end
        host.LogEvent(event);
        if (consumed >= buffer.size()) return;
    }
}

// What is left of a frame that ended, or of the line: a message lies within one frame, so a
// started one is damaged, and the rest is text outside messages.
void DropUnfinished(Host& host, DriverState& state) {
    struct Clear {
        DriverState& state;
        ~Clear() {
            state.ReceiveBuffer.clear();
            state.PendingScanned = 0;
        }
    } clear{state};
    if (MatchesAt(kStartMarker, state.ReceiveBuffer, 0)) ReportDamaged(host, state.ReceiveBuffer);
}

bool HandOut(DriverState& state, std::string& text, int64_t* receivedMs) {
    if (state.MessageQueue.empty()) return false;
    ReceivedMessage& oldest = state.MessageQueue.front();
    if (receivedMs) *receivedMs = oldest.receivedMs;
    text = std::move(oldest.text);
    state.MessageQueue.pop_front();
    return true;
}

}  // namespace

int32_t FindNoCase(std::string_view pattern, std::string_view text, int32_t start) {
    if (start < 0 || static_cast<size_t>(start) > text.size()) return -1;
    const size_t at = Find(pattern, text, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t ReceiveMessage(Host& host, DriverState& state, std::string& text, int64_t* receivedMs) {
    if (HandOut(state, text, receivedMs)) return 0;
    const size_t before = state.ReceiveBuffer.size();
    bool frameEnded = false;
    const int32_t answer = ReadFrames(host, state, frameEnded);
    if (state.ReceiveBuffer.size() > before)
        host.Trace(kTraceReceived, std::string_view(state.ReceiveBuffer).substr(before));
    // Also after a fatal read: what is complete is cut out and handed out by later calls.
    SplitMessages(host, state);
    if (answer == kHostFatalLineError) {
        // The line is gone: the frame it was carrying does not go on.
        state.InFrame = false;
        state.FrameBytesToSkip = 0;
        DropUnfinished(host, state);
        return -1;
    }
    if (frameEnded) DropUnfinished(host, state);
    return HandOut(state, text, receivedMs) ? 0 : 1;
}

void DropUnfinishedMessage(Host& host, DriverState& state) noexcept {
    try {
        DropUnfinished(host, state);
    } catch (...) {
        // Out of memory for the event: the text is dropped all the same.
    }
}

}  // namespace pbx
