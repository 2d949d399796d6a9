// SPDX-License-Identifier: MIT
// The token scanner of the XML reader: cuts a message text into classified tokens (tags, text,
// comments, CDATA, instructions, declarations) and turns every malformed construct into an error token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pbxoracle {

// Longest text the reader accepts: every offset, and every offset plus one, fits a signed 32-bit value.
constexpr size_t kMaxTextLength = 0x7FFFFFFE;

// A walk over a text. The text ends at its terminating zero byte, which lies just past Source.
struct TextCursor {
    int32_t SpanStart = 0;     // first offset of the span last found
    int32_t SpanEnd = -1;      // its last offset, inclusive; below SpanStart means an empty span
    int32_t NextOffset = 0;    // where the next scan begins
    std::string_view Source;   // not owned; Source.data()[Source.size()] is the terminating zero
    uint32_t CursorFlags = 0;  // the document's flags when the walk was set up
    int32_t FoundLead = 0;     // the attribute search's lead offset and whitespace count
    int32_t FoundSkip = 0;

    TextCursor() : Source("") {}
    // Over a text up to its first zero byte; a text longer than kMaxTextLength reads as empty.
    explicit TextCursor(const std::string& text, uint32_t flags = 0);
    // Over a view that the caller knows to be followed by a zero byte and to hold none itself.
    static TextCursor OverTerminated(std::string_view text, uint32_t flags) {
        TextCursor cursor;
        if (text.size() <= kMaxTextLength && text.data() != nullptr) cursor.Source = text;
        cursor.CursorFlags = flags;
        return cursor;
    }
};

enum TokenKind : int32_t {
    kEndOfText = -2,
    kErrorToken = -1,
    kEndTagToken = 0,
    kStartTagToken = 1,
    kTextToken = 2,
    kWhitespaceToken = 4,
    kCDataToken = 8,
    kInstructionToken = 16,
    kCommentToken = 32,
    kDoctypeToken = 64,
};

constexpr uint32_t kSelfClosing = 0x10000;  // a start tag that ends with "/>"

struct TokenRecord {
    int32_t Kind = kEndOfText;
    int32_t TokenStart = 0;
    int32_t TokenLength = 0;
    uint32_t TokenFlags = 0;
    // A start tag's or instruction's name, an error token's message; left alone for other kinds.
    std::string TokenText;
    // A start tag's name length: the name is the text just after the "<". Set by the everyday scan.
    int32_t NameLength = 0;
};

// Reads the token at the cursor's NextOffset, moves NextOffset past it and returns its kind. For an
// end tag the cursor's span is set to the tag's name. At the end of the text the kind is kEndOfText
// (the record's Kind then reads 0 and its length 0).
int32_t ScanToken(TextCursor& cursor, TokenRecord& token);

// The same scan taken one character at a time through the code page's character length, every rule in
// its order. ScanToken uses it for document type declarations; tests hold ScanToken's shortcuts to it.
int32_t ScanTokenStepwise(TextCursor& cursor, TokenRecord& token);

// The bytes of the cursor's span; empty when SpanEnd < SpanStart.
std::string CursorText(const TextCursor& cursor);

}  // namespace pbxoracle
