// Frame reader and message splitter: unframes the bytes the exchange sends, cuts every
// complete "Msg" element out of them and hands the messages out one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/host.h"
#include "driver/state.h"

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

// 0 with the oldest complete message stored into text (and the clock reading at which it was
// cut out into receivedMs, when given); 1 when there is none; -1 when the host reported its
// fatal line error (text unchanged in both cases). A call reads at most up to the end of one
// frame and at most kMaxBytesPerCall bytes; a frame cut short by the line running dry goes on
// in the next call. A message lies within one frame: one whose frame ended (ETX, a fatal read)
// before its end marker, or that a second start marker interrupted, is damaged and dropped
// without an answer, with an event and a trace line, so that the exchange sends it again.
int32_t ReceiveMessage(Host& host, DriverState& state, std::string& text, int64_t* receivedMs = nullptr);

// Before a link reset throws the partial text away: a started message in it is reported as
// damaged (an event that cannot be built for want of memory is lost). Leaves the buffer empty.
void DropUnfinishedMessage(Host& host, DriverState& state) noexcept;

}  // namespace pbx
