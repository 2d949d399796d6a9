// SPDX-License-Identifier: MIT
// The token scanner's everyday path: one token per call, each kind read by a search of its own for
// the bytes that can end it. Every character of Windows-1250 is one byte, so the searches step bytes;
// each stops at the text's length, where the terminating zero lies. In a header so that the parse
// loop can take it inline.
#pragma once

#include "xml/attribute_table.h"
#include "xml/byte_search.h"
#include "xml/scanner.h"
#include "xml/scanner_messages.h"

namespace pbx {

// Where the parse's scan puts the attribute pairs of a start tag: appended after the first `Used`
// entries of the buffer. Found is their count for the tag scanned last, or -1 when its tag takes
// another form than name="value" pairs, or the token was no start tag.
struct PairSink {
    InlineBuffer<PackedPair, 64>* Buffer;
    int32_t Used = 0;
    int32_t Found = -1;
    // The length of the start tag's name token as the navigation reads it (up to a blank or one of
    // "<>=\\/?!"), 0 where the scan did not work it out; set with Found, for any start tag.
    int32_t NameToken = 0;
};

namespace scan_detail {

// The four blanks as bits of a word, so that a byte is tested with one shift instead of four
// comparisons.
constexpr uint64_t kBlankBits = (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') |
                                (uint64_t{1} << '\r');
constexpr bool IsSpace(unsigned char c) { return c <= ' ' && ((kBlankBits >> c) & 1) != 0; }

constexpr ByteClass kNameEnd = MakeByteClass(" \t\n\r/>", true);

// The stops of the start tag's walk, each with the zero that ends the text: what ends or marks an
// element's name (kClassNameEnd, kClassReadEnd and kClassTokenEnd below), what ends an attribute's
// name, and what ends or marks a value in each kind of quotes.
constexpr ByteClass kElementNameStops = MakeByteClass(" \t\n\r/>=?<\\!", true);
constexpr ByteClass kPairNameStops = MakeByteClass(" \t\n\r>=/?\"'", true);
constexpr ByteClass kDoubleQuotedStops = MakeByteClass("\"&", true);
constexpr ByteClass kSingleQuotedStops = MakeByteClass("'&", true);

// Every byte but the four blanks, the zero among them.
constexpr ByteClass MakeNotBlank() {
    ByteClass table{};
    for (int c = 0; c < 256; ++c) table[c] = !IsSpace(static_cast<unsigned char>(c));
    return table;
}
constexpr ByteClass kNotBlank = MakeNotBlank();

// The first offset from q whose byte the table holds; the text's terminating zero must be one of them,
// so that no byte past it is read. Four bytes a step, each looked up on its own: the loop's test and
// branch are shared by four bytes.
inline int32_t SkipToStop(const unsigned char* s, int32_t q, const ByteClass& stop) {
    for (;;) {
        if (stop[s[q]]) return q;
        if (stop[s[q + 1]]) return q + 1;
        if (stop[s[q + 2]]) return q + 2;
        if (stop[s[q + 3]]) return q + 3;
        q += 4;
    }
}

// Byte classes of the pair walk, one table: what ends an element's name for the scan, what ends it
// sooner for an attribute read, blanks, what ends an attribute's name, and quotes.
// What ends a name token for the navigation ("<>=\\/?!" and the blanks, which end the scan's name
// too) is marked within the scan's name by kClassTokenEnd.
enum : uint8_t {
    kClassNameEnd = 1,
    kClassReadEnd = 2,
    kClassBlank = 4,
    kClassPairNameEnd = 8,
    kClassQuote = 16,
    kClassTokenEnd = 32,
};
constexpr std::array<uint8_t, 256> MakePairClasses() {
    std::array<uint8_t, 256> table{};
    for (unsigned char c : std::string_view(" \t\n\r/>\0", 7)) table[c] |= kClassNameEnd;
    for (unsigned char c : std::string_view("=?", 2)) table[c] |= kClassReadEnd;
    for (unsigned char c : std::string_view(" \t\n\r", 4)) table[c] |= kClassBlank;
    for (unsigned char c : std::string_view(" \t\n\r>=/?\0", 9)) table[c] |= kClassPairNameEnd;
    for (unsigned char c : std::string_view("<=\\?!", 5)) table[c] |= kClassTokenEnd;
    table['"'] |= kClassQuote;
    table['\''] |= kClassQuote;
    return table;
}
constexpr std::array<uint8_t, 256> kPairClasses = MakePairClasses();

class Scan {
public:
    Scan(TextCursor& cursor, TokenRecord& token, bool copyNames, PairSink* pairs = nullptr)
        : copyNames_(copyNames),
          pairs_(pairs),
          cursor_(cursor),
          token_(token),
          s_(reinterpret_cast<const unsigned char*>(cursor.Source.data())),
          length_(static_cast<int32_t>(cursor.Source.size())),
          start_(cursor.NextOffset) {}

    int32_t Token() {
        token_.TokenStart = start_;
        token_.TokenFlags = 0;
        if (start_ < 0 || start_ >= length_) {
            token_.Kind = kEndTagToken;
            token_.TokenLength = 0;
            return kEndOfText;
        }
        const unsigned char c = s_[start_];
        if (c == '<') return Markup();
        if (IsSpace(c)) return Whitespace();
        return TextFrom(start_ + 1);  // the first character never ends character data
    }

private:
    int32_t Finish(int32_t kind, int32_t end) {
        cursor_.NextOffset = end + 1;
        token_.Kind = kind;
        token_.TokenLength = end + 1 - start_;
        return kind;
    }

    int32_t Unterminated(std::string_view construct) {
        token_.TokenText = UnterminatedMessage(construct, start_);
        return Finish(kErrorToken, length_ - 1);
    }

    // Character data runs to the next "<" (excluded) or through the next ">".
    int32_t TextFrom(int32_t q) {
        q = FindFirstOf<'<', '>'>(s_, q, length_);
        if (s_[q] == '<') return Finish(kTextToken, q - 1);
        if (s_[q] == '>') return Finish(kTextToken, q);
        return Finish(kTextToken, length_ - 1);
    }

    int32_t Whitespace() {
        int32_t q = start_;
        while (IsSpace(s_[q])) ++q;
        if (s_[q] == '<') return Finish(kWhitespaceToken, q - 1);
        if (s_[q] == 0) return Finish(kWhitespaceToken, length_ - 1);
        return TextFrom(q + 1);
    }

    // A malformed construct runs on to the next ">" (included) or "<" (excluded).
    int32_t ErrorFrom(int32_t q, std::string_view what) {
        token_.TokenText = IncorrectMessage(what, start_);
        q = FindFirstOf<'<', '>'>(s_, q, length_);
        if (s_[q] == '>') return Finish(kErrorToken, q);
        if (s_[q] == '<') return Finish(kErrorToken, q - 1);
        return Unterminated("tag");
    }

    // Taken inline into the parse loop, so that the token's start stays in a register on the way to
    // the start tag's walk.
    __attribute__((always_inline)) int32_t Markup() {
        const unsigned char c = s_[start_ + 1];
        if (IsNameStartByte(c)) return StartTag();
        switch (c) {
            case '/': return EndTag();
            case '?': return Instruction();
            case '!': return Declaration();
            case 0: return Unterminated("tag");
            default: return ErrorFrom(start_ + 2, "tag name character");
        }
    }

    int32_t NameEnd(int32_t q) { return FindStopBelow40(s_, q, length_, kNameEnd); }

    // From q to the ">" that lies outside quotes, or to the end of the text. Sixteen bytes at a time
    // the quotes and ">" are found as bit masks and walked in registers, so that a tag of several
    // quoted values costs one load per sixteen bytes rather than one search per quote.
    int32_t QuotedTagEnd(int32_t q) {
        unsigned char open = 0;  // the quote we are inside, 0 outside
#if defined(__SSE2__)
        while (length_ - q >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + q));
            const unsigned dq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))));
            const unsigned sq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\''))));
            const unsigned gt = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('>'))));
            // A chunk without single quotes, as the common form's tags have: the bytes inside double
            // quotes are those after an odd number of them (a prefix parity, with the state the chunk
            // began in), and the first ">" outside them ends the tag.
            if (sq == 0 && open != '\'') {
                unsigned inside = dq;
                inside ^= inside << 1;
                inside ^= inside << 2;
                inside ^= inside << 4;
                inside ^= inside << 8;
                const unsigned odd = (inside >> 15) & 1;  // the chunk's quotes leave the state changed
                if (open == '"') inside = ~inside;
                const unsigned end = gt & ~inside & 0xFFFF;
                if (end != 0) return q + static_cast<int32_t>(__builtin_ctz(end));
                if (odd != 0) open = open == 0 ? '"' : 0;
                q += 16;
                continue;
            }
            if (open == '\'' && sq == 0) {  // the whole chunk inside a single-quoted value
                q += 16;
                continue;
            }
            unsigned from = 0;
            while (from < 16) {
                const unsigned wanted = (open == 0 ? dq | sq | gt : open == '"' ? dq : sq) & (~0u << from);
                if (wanted == 0) break;
                const unsigned at = static_cast<unsigned>(__builtin_ctz(wanted));
                if (open != 0) {
                    open = 0;
                } else if ((gt >> at) & 1) {
                    return q + static_cast<int32_t>(at);
                } else {
                    open = ((dq >> at) & 1) ? '"' : '\'';
                }
                from = at + 1;
            }
            q += 16;
        }
#endif
        for (; q < length_; ++q) {
            const unsigned char c = s_[q];
            if (open != 0) {
                if (c == open) open = 0;
            } else if (c == '>') {
                return q;
            } else if (c == '"' || c == '\'') {
                open = c;
            }
        }
        return length_;
    }

    int32_t StartTag() {
        if (pairs_ != nullptr) return StartTagWithPairs();
        const int32_t nameEnd = NameEnd(start_ + 1);
        if (s_[nameEnd] == 0) return Unterminated("Element tag");
        token_.NameLength = nameEnd - start_ - 1;
        if (copyNames_) token_.TokenText.assign(reinterpret_cast<const char*>(s_) + start_ + 1, nameEnd - start_ - 1);
        return FinishStartTag(nameEnd, QuotedTagEnd(nameEnd));
    }

    int32_t FinishStartTag(int32_t nameEnd, int32_t q) {
        if (s_[q] == 0) return Unterminated("Element tag");
        // "/>" makes the tag self-closing when the "/" follows the name, a blank or a closing quote:
        // in <a x=1/> the "/" belongs to the unquoted value.
        if (q - 1 >= nameEnd && s_[q - 1] == '/' &&
            (q - 2 < nameEnd || IsSpace(s_[q - 2]) || s_[q - 2] == '\'' || s_[q - 2] == '"'))
            token_.TokenFlags |= kSelfClosing;
        return Finish(kStartTagToken, q);
    }

    // The first quote of that kind from q, or the length; whether an "&" lies before it. Values are
    // short, mostly shorter than sixteen bytes: stepped byte by byte they cost less than the setting
    // up of a chunk search (about a tenth of a message's parse, measured).
    int32_t ClosingQuote(int32_t q, unsigned char quote, bool& reference) {
        const ByteClass& stops = quote == '"' ? kDoubleQuotedStops : kSingleQuotedStops;
        for (;; ++q) {
            q = SkipToStop(s_, q, stops);
            if (s_[q] == quote) return q;
            if (q >= length_) return length_;
            if (s_[q] == '&') reference = true;
        }
    }

    // The start tag of the parse, its pairs found on the way to its end. Where the tag is of the
    // common form the walk over its pairs is the walk to its end: blanks, names and "=" hold no quote
    // and no ">", and each value runs from its quote to the next of the same kind, as the search for
    // the ">" outside quotes reads them, so the ">" the walk stops at is the one that search finds.
    // Anywhere else the tag is left to that search from its name, and its pairs to the attribute read.
    int32_t StartTagWithPairs() {
        const auto& classes = kPairClasses;
        int32_t p = start_ + 1;
        uint8_t seen = 0;
        for (;;) {
            p = SkipToStop(s_, p, kElementNameStops);
            const uint8_t cls = classes[s_[p]];
            if ((cls & kClassNameEnd) != 0) break;
            seen |= cls;
            ++p;
        }
        pairs_->Found = -1;
        pairs_->NameToken = 0;
        // An "=" or "?" in the name ends it earlier for an attribute read, which then reads the tag.
        if ((seen & kClassReadEnd) != 0) return StartTag(p);
        const int32_t nameEnd = p;
        if (s_[nameEnd] == 0) return Unterminated("Element tag");
        token_.NameLength = nameEnd - start_ - 1;
        // A name without "<", "\\" or "!" is the navigation's name token as a whole; the others are
        // read from the text by the navigation.
        pairs_->NameToken = (seen & kClassTokenEnd) == 0 ? nameEnd - start_ - 1 : 0;
        InlineBuffer<PackedPair, 64>& buffer = *pairs_->Buffer;
        const int32_t used = pairs_->Used;
        PackedPair* out = buffer.Data() + used;
        int32_t room = buffer.Capacity() - used;
        int32_t count = 0;
        for (;;) {
            // p lies after the name or a closing quote: a blank or the tag's end must follow.
            unsigned char c = s_[p];
            if ((classes[c] & kClassBlank) != 0) {
                do c = s_[++p];
                while ((classes[c] & kClassBlank) != 0);
            } else if (c != '>' && c != '/' && c != '?') {
                break;
            }
            if (c == '>') {
                pairs_->Found = count;
                return FinishStartTag(nameEnd, p);
            }
            if (c == '/' || c == '?' || c == 0) {
                pairs_->Found = count;
                // Outside quotes the ">" right after a "/" ends the tag.
                return FinishStartTag(nameEnd, c == '/' && s_[p + 1] == '>' ? p + 1 : QuotedTagEnd(p));
            }
            if ((classes[c] & kClassQuote) != 0 || c == '=') break;
            const int32_t nameStart = p;
            p = SkipToStop(s_, p, kPairNameStops);
            if (s_[p] != '=') break;
            const unsigned char quote = s_[p + 1];
            if (quote != '"' && quote != '\'') break;
            const int32_t valueStart = p + 2;
            bool reference = false;
            const int32_t close = ClosingQuote(valueStart, quote, reference);
            if (close == length_) break;
            const uint32_t nameLength = static_cast<uint32_t>(p - nameStart);
            const uint32_t valueLength = static_cast<uint32_t>(close - valueStart);
            if (nameLength > PackedPair::kMaxNameLength || valueLength > PackedPair::kMaxValueLength) break;
            if (count == room) {
                buffer.Reserve(int64_t{used} + count + 1, used + count);
                out = buffer.Data() + used;
                room = buffer.Capacity() - used;
            }
            out[count] = PackedPair{nameStart, nameLength | (valueLength << PackedPair::kValueShift) |
                                                   (reference ? PackedPair::kReference : 0u)};
            ++count;
            p = close + 1;
        }
        return FinishStartTag(nameEnd, QuotedTagEnd(nameEnd));
    }

    // The start tag from the end of its name on, its pairs left to the attribute read.
    int32_t StartTag(int32_t nameEnd) {
        if (s_[nameEnd] == 0) return Unterminated("Element tag");
        token_.NameLength = nameEnd - start_ - 1;
        return FinishStartTag(nameEnd, QuotedTagEnd(nameEnd));
    }

    int32_t EndTag() {
        const int32_t nameEnd = NameEnd(start_ + 2);
        if (s_[nameEnd] == 0) return Unterminated("Element end tag");
        cursor_.SpanStart = start_ + 2;
        cursor_.SpanEnd = nameEnd - 1;
        const int32_t q = FindFirstOf<'>'>(s_, nameEnd, length_);
        if (s_[q] == 0) return Unterminated("Element end tag");
        return Finish(kEndTagToken, q);
    }

    // A construct that ends with a two-byte closer and the final ">". The closer may share bytes
    // with the opener ("<!-->" is a whole comment); the offset test keeps the look-back in the text.
    int32_t ClosedBy(int32_t q, unsigned char first, unsigned char second, int32_t kind, std::string_view construct,
                     int32_t closerLength) {
        for (;;) {
            q = FindFirstOf<'>'>(s_, q, length_);
            if (s_[q] == 0) return Unterminated(construct);
            if (q > closerLength && s_[q - 2] == first && s_[q - 1] == second) return Finish(kind, q);
            ++q;
        }
    }

    int32_t Instruction() {
        const int32_t nameEnd = NameEnd(start_ + 2);
        if (s_[nameEnd] == 0) return Unterminated("Processing instruction");
        if (copyNames_) token_.TokenText.assign(reinterpret_cast<const char*>(s_) + start_ + 2, nameEnd - start_ - 2);
        for (int32_t q = nameEnd;; ++q) {
            q = FindFirstOf<'>'>(s_, q, length_);
            if (s_[q] == 0) return Unterminated("Processing instruction");
            if (q > 2 && s_[q - 1] == '?') return Finish(kInstructionToken, q);
        }
    }

    int32_t Declaration() {
        const unsigned char c = s_[start_ + 2];
        switch (c) {
            case '-': {
                const unsigned char d = s_[start_ + 3];
                if (d == '-') return ClosedBy(start_ + 4, '-', '-', kCommentToken, "Comment", 3);
                if (d == 0) return Unterminated("tag");
                return ErrorFrom(start_ + 4, "comment tag");
            }
            case '[': {
                const unsigned char d = s_[start_ + 3];
                if (d == 'C') return ClosedBy(start_ + 4, ']', ']', kCDataToken, "CDATA Section", 3);
                if (d == 0) return Unterminated("tag");
                return ErrorFrom(start_ + 4, "tag");
            }
            case 'D':
                // A document type declaration may hold an internal subset of nested constructs.
                return ScanTokenStepwise(cursor_, token_);
            case 'E':
            case 'A':
            case 'N': {
                const int32_t q = QuotedTagEnd(start_ + 3);
                if (s_[q] == 0) return Unterminated("Doctype");
                return Finish(kDoctypeToken, q);
            }
            case 0: return Unterminated("tag");
            default: return ErrorFrom(start_ + 3, "! tag");
        }
    }

    const bool copyNames_;   // whether start tags' and instructions' names go into TokenText
    PairSink* const pairs_;  // where the parse's start tags put their pairs; null for other scans
    TextCursor& cursor_;
    TokenRecord& token_;
    const unsigned char* s_;
    const int32_t length_;
    const int32_t start_;
};

}  // namespace scan_detail

// ScanToken, for callers that want it inline.
inline int32_t ScanTokenInline(TextCursor& cursor, TokenRecord& token) {
    return scan_detail::Scan(cursor, token, true).Token();
}

// The same scan for the parse, which reads a start tag's name where it lies (TokenStart + 1,
// NameLength bytes): no name is copied into TokenText, which still carries error messages.
inline int32_t ScanTokenForParse(TextCursor& cursor, TokenRecord& token) {
    return scan_detail::Scan(cursor, token, false).Token();
}

// The parse's scan that also finds a start tag's attribute pairs (see PairSink).
inline int32_t ScanTokenWithPairs(TextCursor& cursor, TokenRecord& token, PairSink& pairs) {
    return scan_detail::Scan(cursor, token, false, &pairs).Token();
}

}  // namespace pbx
