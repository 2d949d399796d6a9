// SPDX-License-Identifier: MIT
// The messages in the trace's traffic texts: cut out of the received texts the way the driver
// cuts them, and read with a conforming XML parser.
//
// Why expat and not a hand reader: an integrator reads the trace to find out what the exchange
// really sent, and a parser that accepts exactly well-formed XML says so, with its reason and
// column, for the frame the driver had to make sense of. A message the parser refuses is still
// shown: its Command, Sequence and data elements are then taken by a lenient scan of its tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pbxtrace {

struct Message {
    std::string command;  // as written (Windows-1250)
    bool hasSequence = false;
    int64_t sequence = 0;  // read as the driver reads it: blanks, a sign, digits; none gives 0
    std::vector<std::pair<std::string, std::string>> fields;  // in order, references resolved
    std::string error;                                        // empty when well-formed; otherwise the parser's reason
    std::string text;                                         // the message from "<Msg " to "</Msg>"

    // The value of the last data element of that name in any letter case (as the driver reads),
    // or nothing.
    std::optional<std::string> Field(std::string_view name) const;
    bool Is(std::string_view command) const;  // in any letter case
};

// Reads one message text (with a parser of the calling thread's own, made once).
Message DecodeMessage(std::string_view text);

// One expat parser reset for each message: making a parser costs more than reading a message
// (memory and the random hash salt each time). Not shared between threads.
class MessageDecoder {
public:
    MessageDecoder();
    ~MessageDecoder();
    MessageDecoder(const MessageDecoder&) = delete;
    MessageDecoder& operator=(const MessageDecoder&) = delete;
    // A text in the plain form of the line's messages (attributes of letters and printable
    // ASCII, nothing between the elements) is read directly, as the parser would read it;
    // every other text goes to the parser.
    // keepText false: Message::text is left empty.
    Message Decode(std::string_view text, bool keepText = true);
    // The parser alone, whatever the text.
    Message DecodeByParser(std::string_view text, bool keepText = true);

private:
    struct Parser;
    Parser* parser_;
};

bool EqualNoCase(std::string_view a, std::string_view b);

// The received texts joined and cut into messages: a message starts at "<Msg " and ends at the
// first "</Msg>" after it, in any letter case; text outside messages, and a message that a
// second "<Msg " interrupts, is dropped. What was dropped and was more than blanks and line ends
// is handed out too, for the reader to see.
class MessageCutter {
public:
    struct Piece {
        bool message = false;  // false: dropped text that held no message
        std::string text;
    };
    void Feed(std::string_view text, std::vector<Piece>& out);
    // The same with the pieces' texts not copied: valid until the next call of the cutter.
    struct PieceView {
        bool message = false;
        std::string_view text;
    };
    void Feed(std::string_view text, std::vector<PieceView>& out);
    // A timeout or a recovery: the driver throws the partial text away.
    void Reset() { pending_.clear(); }
    // The text kept for the next Feed, and the same taken up again by another cutter (the next
    // day's, read on another thread).
    const std::string& Held() const { return pending_; }
    void Hold(std::string text) { pending_ = std::move(text); }

private:
    template <class Out>
    void Cut(std::string_view text, Out&& out);
    std::string pending_;
    std::string cut_;  // what the last cut took out of pending_, for PieceView
    size_t keep_ = 0;  // where the last cut left pending_ to be kept from
};

}  // namespace pbxtrace
