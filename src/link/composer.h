// SPDX-License-Identifier: MIT
// Message composer: the outgoing wire format, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pbx {

// Data element texts in the order they appear in a message.
using ElementList = std::vector<std::string>;

// Plain Latin letters for the Croatian letters of Windows-1250.
std::string ReplaceLetters(std::string_view value);

// "<Data Field="..." Value="..."/>" with the type's transformation of the value ("String":
// Croatian letters replaced; "NUMERICAL": decimal comma to point; other types: none) and the
// XML special characters written as references.
std::string FormatDataElement(std::string_view field, std::string_view value, std::string_view type);

// "<Msg Command="..." Sequence="...">", the elements, "</Msg>", carriage return, line feed.
std::string ComposeMessage(std::string_view command, int32_t sequence, const ElementList& elements);

}  // namespace pbx
