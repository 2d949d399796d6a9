// SPDX-License-Identifier: MIT
// Message composer.
#include "link/composer.h"

#include "core/text1250.h"

namespace pbx {
namespace {

struct LetterReplacement {
    char letter;
    const char* replacement;
};

// Applied row by row. Every row keeps the letter's case: a capital Z caron becomes "Z", so a
// guest named Zarko does not reach the exchange as "zarko".
constexpr LetterReplacement kLetterReplacementTable[] = {
    {'\x9A', "s"}, {'\x8A', "S"}, {'\xF0', "dj"}, {'\xD0', "Dj"}, {'\xC8', "C"},
    {'\xE8', "c"}, {'\xC6', "C"}, {'\xE6', "c"},  {'\x8E', "Z"},  {'\x9E', "z"},
};

void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // A control byte would end the message early (CR LF) or make it invalid XML, which
                // cannot carry most of them even as references: a blank takes its place.
                out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
}

}  // namespace

std::string ReplaceLetters(std::string_view value) {
    // No replacement produces a letter that a later row replaces, so one pass over the value
    // gives the same text as the rows applied one after another.
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const char* replacement = nullptr;
        for (const auto& row : kLetterReplacementTable)
            if (row.letter == c) replacement = row.replacement;
        if (replacement)
            out += replacement;
        else
            out += c;
    }
    return out;
}

std::string FormatDataElement(std::string_view field, std::string_view value, std::string_view type) {
    std::string transformed;
    if (EqualsNoCase(type, "STRING")) {
        transformed = ReplaceLetters(value);
    } else if (EqualsNoCase(type, "NUMERICAL")) {
        transformed.assign(value);
        for (char& c : transformed)
            if (c == ',') c = '.';
    } else {
        transformed.assign(value);
    }
    std::string element = "<Data Field=\"";
    AppendEscaped(element, field);
    element += "\" Value=\"";
    AppendEscaped(element, transformed);
    element += "\"/>";
    return element;
}

std::string ComposeMessage(std::string_view command, int32_t sequence, const ElementList& elements) {
    std::string message = "<Msg Command=\"";
    message += command;
    message += "\" Sequence=\"";
    message += std::to_string(sequence);
    message += "\">";
    for (const auto& element : elements) message += element;
    message += "</Msg>\r\n";
    return message;
}

}  // namespace pbx
