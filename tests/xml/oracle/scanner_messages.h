// SPDX-License-Identifier: MIT
// What both forms of the token scanner share: the bytes that may open a tag name and the error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/oracle/scanner.h"

namespace pbxoracle {

// A-Z, "_", ":" and every byte from 0x61 up: lower-case letters, "{|}~", 0x7F and the whole upper
// half of the code page, so that any letter of a message's language may open a name.
inline bool IsNameStartByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x61; }

inline std::string_view ConstructName(int32_t kind, bool doctype) {
    if (doctype || kind == kDoctypeToken) return "Doctype";
    switch (kind) {
        case kStartTagToken: return "Element tag";
        case kEndTagToken: return "Element end tag";
        case kCDataToken: return "CDATA Section";
        case kInstructionToken: return "Processing instruction";
        case kCommentToken: return "Comment";
        default: return "tag";
    }
}

// "%s at offset %d unterminated"
inline std::string UnterminatedMessage(std::string_view construct, int32_t offset) {
    std::string message(construct);
    message += " at offset ";
    message += std::to_string(offset);
    message += " unterminated";
    return message;
}

// "Incorrect %s at offset %d"
inline std::string IncorrectMessage(std::string_view what, int32_t offset) {
    std::string message = "Incorrect ";
    message += what;
    message += " at offset ";
    message += std::to_string(offset);
    return message;
}

}  // namespace pbxoracle
