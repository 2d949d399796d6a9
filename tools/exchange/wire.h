// SPDX-License-Identifier: MIT
// The exchange's side of the wire: composing and framing its messages, reading the driver's
// unframed lines, and the "Acknowledgment" both sides exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/xml_text.h"

namespace pbxsim {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Message {
    std::string command;
    int64_t sequence = 0;
    bool hasSequence = false;
    Fields fields;  // in order, values decoded
    // The value of the first field of that name (exact), or nothing.
    std::optional<std::string> Field(std::string_view name) const;
};

using pbxtools::XmlEscape;
using pbxtools::XmlUnescape;

// <Msg Command="C" Sequence="N"><Data Field="F" Value="V"/>...</Msg>, without line end.
std::string ComposeMessage(std::string_view command, int64_t sequence, const Fields& fields);

// The exchange's acknowledgement of one of the driver's messages.
std::string ComposeAcknowledgment(int64_t sequence, bool success, std::string_view errorCode,
                                  std::string_view errorMessage);

// Reads one of the driver's lines (Windows-1250) with a conforming XML parser: a line that is not
// well-formed XML, or not one Msg element of Data elements with Field and Value, gives nothing,
// and error says what the parser said and at which column.
std::optional<Message> ParseMessage(std::string_view text, std::string& error);

// The first Msg tag's attributes and the Data tags after it, however malformed the rest: for the
// raw texts a scenario sends, often broken on purpose, whose Sequence the driver may still answer.
std::optional<Message> ReadRawMessage(std::string_view text, std::string& error);

// STX, two bytes the driver does not read, the texts each followed by CR LF, ETX.
std::string Frame(const std::vector<std::string>& texts, unsigned counter);

// Cuts the driver's byte stream into lines ended by CR LF (a bare LF also ends one).
class LineSplitter {
public:
    void Feed(std::string_view bytes) { pending_.append(bytes); }
    std::optional<std::string> Next();
    void Clear() { pending_.clear(); }
    size_t Buffered() const { return pending_.size(); }

private:
    std::string pending_;
};

// What the driver's answer to a message must be, by the message's command and content.
// The driver answers every message exactly once.
enum class Expectation {
    Positive,  // a positive acknowledgement
    Refused,   // a negative acknowledgement with 99: unknown commands and charges it cannot post
};
Expectation ExpectedAnswer(const Message& sent);
// False for an Acknowledgment (its command in any letter case, as the driver reads it): the
// driver never answers one, so the exchange's book expects nothing for it.
bool CallsForAnswer(const Message& sent);

// Writes a text as a JSON string literal (UTF-8 in, escapes for control characters).
using pbxtools::JsonString;

}  // namespace pbxsim
