// Message composer: the outgoing wire format, byte for byte, and the numbering of the
// driver's own messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/state.h"

#ifdef _WIN32
// <windows.h> names FormatMessage as a macro; include it here once, then take the macro away,
// so that every file sees the composer's own name.
#include <windows.h>
#undef FormatMessage
#endif

namespace pbx {

// Data element texts in the order they appear in a message.
using ElementList = std::vector<std::string>;

// The Sequence for a new outgoing message: 0, 1, ..., 32767, 0, ...; never set back, neither
// by an outage nor by a recovery or a timeout.
int32_t NextSequence(DriverState& state);

// Plain Latin letters for the Croatian letters of Windows-1250.
std::string ReplaceLetters(std::string_view value);

// "<Data Field="..." Value="..."/>" with the type's transformation of the value ("String":
// Croatian letters replaced; "NUMERICAL": decimal comma to point; other types: none) and the
// XML special characters written as references.
std::string FormatDataElement(std::string_view field, std::string_view value, std::string_view type);

// "<Msg Command="..." Sequence="...">", the elements, "</Msg>", carriage return, line feed.
std::string FormatMessage(std::string_view command, int32_t sequence, const ElementList& elements);

}  // namespace pbx
