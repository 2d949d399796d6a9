// Frame reader and message splitter.
#include "link/receive.h"

#include "driver/trace.h"
#include "platform/text1250.h"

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

// Reads bytes up to the end of the first frame into frameText; returns the answer that
// stopped the reading.
int32_t ReadFrames(Host& host, std::string& frameText) {
    bool inFrame = false;
    unsigned char byte = 0;
    for (;;) {
        int32_t answer = host.ReadByte(byte);
        if (answer != 0) return answer;
        if (byte == kStx) {
            unsigned char ignored;
            if ((answer = host.ReadByte(ignored)) != 0) return answer;
            if ((answer = host.ReadByte(ignored)) != 0) return answer;
            inFrame = true;
            continue;
        }
        if (!inFrame) continue;
        if (byte == kEtx) return 0;
        frameText += static_cast<char>(byte);
        // A frame this long is treated like one cut short: its rest is skipped up to the next STX.
        if (frameText.size() >= kMaxFrameTextPerCall) return 0;
    }
}

// Keeps of a text without a start marker only what could still begin one.
void KeepPossibleMarkerStart(std::string& buffer, size_t from) {
    const size_t keep = std::min(buffer.size() - from, kStartMarker.size() - 1);
    buffer.erase(0, buffer.size() - keep);
}

// Cuts every complete message out of the buffer into the queue, logging each one.
void SplitMessages(Host& host, DriverState& state) {
    std::string& buffer = state.ReceiveBuffer;
    size_t consumed = 0;
    for (;;) {
        const size_t start = Find(kStartMarker, buffer, consumed);
        if (start == std::string::npos) {
            KeepPossibleMarkerStart(buffer, consumed);
            state.PendingScanned = 0;
            return;
        }
        // Bytes before a known pending start were searched for the end marker on an earlier call.
        size_t searchFrom = start;
        if (start == 0 && state.PendingScanned > 0) searchFrom = state.PendingScanned;
        const size_t end = Find(kEndMarker, buffer, searchFrom);
        if (end == std::string::npos) {
            buffer.erase(0, start);
            if (buffer.size() > kMaxPendingMessage) {
                // The pending message is dropped; a later start marker near the end may still begin
                // a real message.
                size_t restart = std::string::npos;
                for (size_t i = buffer.size(); i-- > buffer.size() - kMaxPendingMessage;) {
                    if (MatchesAt(kStartMarker, buffer, i)) {
                        restart = i;
                        break;
                    }
                }
                if (restart == std::string::npos) {
                    KeepPossibleMarkerStart(buffer, 0);
                    state.PendingScanned = 0;
                    return;
                }
                buffer.erase(0, restart);
            }
            state.PendingScanned = buffer.size() >= kEndMarker.size() ? buffer.size() - kEndMarker.size() + 1 : 0;
            return;
        }
        const size_t after = end + kEndMarker.size();
        std::string message = buffer.substr(start, after - start);
        host.LogEvent("Primljen je paket: " + message);
        state.MessageQueue.push_back(std::move(message));
        state.PendingScanned = 0;
        consumed = after;
        if (consumed < buffer.size() && buffer[consumed] == '\n') ++consumed;  // the message's line end
        if (consumed >= buffer.size()) {
            buffer.clear();
            return;
        }
    }
}

bool HandOut(DriverState& state, std::string& text) {
    if (state.MessageQueue.empty()) return false;
    text = std::move(state.MessageQueue.front());
    state.MessageQueue.pop_front();
    return true;
}

}  // namespace

int32_t FindNoCase(std::string_view pattern, std::string_view text, int32_t start) {
    if (start < 0 || static_cast<size_t>(start) > text.size()) return -1;
    const size_t at = Find(pattern, text, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t ReceiveMessage(Host& host, DriverState& state, std::string& text) {
    if (HandOut(state, text)) return 0;
    std::string frameText;
    const int32_t answer = ReadFrames(host, frameText);
    state.ReceiveBuffer += frameText;  // kept also when the reading met a fatal line error
    if (!frameText.empty()) host.Trace(kTraceReceived, frameText);
    if (answer == kHostFatalLineError) return -1;
    SplitMessages(host, state);
    return HandOut(state, text) ? 0 : 1;
}

}  // namespace pbx
