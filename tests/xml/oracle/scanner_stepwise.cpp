// SPDX-License-Identifier: MIT
// The token scanner taken one character at a time: every rule in its order, with the state the rules
// share kept in plain variables. Declarations with an internal subset are read here.
#include <cstring>

#include "core/text1250.h"
#include "xml/oracle/scanner.h"
#include "xml/oracle/scanner_messages.h"

namespace pbxoracle {
using namespace pbx;  // the code page helpers of the core
namespace {

// Cuts one token from the text at the cursor's NextOffset, looking at one character per pass. Each
// pass tries the rules in a fixed order: end of text, an open name, a pending terminator, then the
// State switch, which is thus reached while no terminator is awaited. The state tells how much of
// a construct's opening has been read; once the kind is known, a Terminator says what closes it. A
// document type declaration has no terminator between its nested constructs and so comes back to
// the switch after them. The results are written together at the finished label.
enum class State { Start, WhitespaceRun, AfterLt, AfterBang, AfterBangDash, AfterBracket, Inside };
enum class Terminator { None, Gt, InstructionEnd, CommentEnd, CDataEnd, Lt };

// The scan compares this text for the terminators longer than one byte; it settles Gt and Lt
// without it.
std::string_view TerminatorText(Terminator t) {
    switch (t) {
        case Terminator::Gt: return ">";
        case Terminator::InstructionEnd: return "?>";
        case Terminator::CommentEnd: return "-->";
        case Terminator::CDataEnd: return "]]>";
        case Terminator::Lt: return "<";
        case Terminator::None: break;
    }
    return {};
}

// The four blanks of XML, whatever the locale says; a form feed, for one, counts as text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Source starts as a literal empty string, so a text over the limit still leaves a cursor with a
// readable terminating zero. Otherwise the view points into the caller's string, which must
// outlive the cursor and stay unchanged.
TextCursor::TextCursor(const std::string& text, uint32_t flags) : Source(""), CursorFlags(flags) {
    size_t length = std::strlen(text.c_str());
    if (length <= kMaxTextLength) Source = std::string_view(text.c_str(), length);
}

std::string CursorText(const TextCursor& cursor) {
    // SpanEnd is inclusive: the span 2 to 3 in "</ab>" gives the two bytes "ab". The tests run in
    // this order so that SpanEnd is known not to be negative when it is cast to an unsigned size.
    if (cursor.SpanEnd < cursor.SpanStart || cursor.SpanStart < 0 ||
        static_cast<size_t>(cursor.SpanEnd) >= cursor.Source.size())
        return {};
    return std::string(cursor.Source.substr(cursor.SpanStart, cursor.SpanEnd - cursor.SpanStart + 1));
}

int32_t ScanTokenStepwise(TextCursor& cursor, TokenRecord& token) {
    const char* text = cursor.Source.data();
    const int32_t length = static_cast<int32_t>(cursor.Source.size());
    const int32_t start = cursor.NextOffset;
    token.TokenStart = start;
    token.TokenFlags = 0;
    // The record's Kind equals that of an end tag here, so a caller has to go by the return value.
    // NextOffset stays put, and a further call gives the same answer.
    if (start < 0 || start >= length) {
        token.Kind = kEndTagToken;
        token.TokenLength = 0;
        return kEndOfText;
    }

    // An error until the opening shows what the construct is: a text that ends after "<!" is
    // reported as an unterminated "tag".
    int32_t kind = kErrorToken;
    State state = State::Start;
    bool doctype = false;
    bool inSingle = false;
    bool inDouble = false;
    Terminator terminator = Terminator::None;
    int32_t nameStart = -1;
    int lastSeen = -1;  // the last two characters after a start tag's name, -1 for none
    int beforeLast = -1;
    // The offset named in messages about a bad opening: the token's start or, inside a
    // declaration, the last ">" tested as a terminator.
    int32_t mark = start;

    int32_t p = start;
    int32_t end;  // offset of the token's last byte
    for (;;) {
        const char c = p < length ? text[p] : '\0';

        // End of the text.
        if (c == '\0') {
            // Text and blanks may run to the end. Anything else still open becomes an error token
            // over the whole rest, and this message replaces one set earlier.
            if (kind != kTextToken && kind != kWhitespaceToken) {
                token.TokenText = UnterminatedMessage(ConstructName(kind, doctype), start);
                kind = kErrorToken;
            }
            end = length - 1;
            break;
        }

        // Inside a name, which is stepped byte by byte.
        if (nameStart >= 0) {
            // The byte that ends the name also goes on to the rules below. In "<a/>" the "/" ends
            // the name "a" and is then the first byte noted in lastSeen.
            if (!IsSpace(c) && c != '/' && c != '>') {
                ++p;
                continue;
            }
            if (kind == kEndTagToken) {
                // For "</>" this gives the span 2 to 1, which reads as empty.
                cursor.SpanStart = nameStart;
                cursor.SpanEnd = p - 1;
            } else {
                token.TokenText.assign(text + nameStart, p - nameStart);
            }
            nameStart = -1;
            lastSeen = beforeLast = -1;
        }

        if (terminator != Terminator::None) {
            if (c == '>' && !inSingle && !inDouble) {
                mark = p;
                // A text run waits for "<" but is closed by ">" as well, which it takes in: "a>b<"
                // gives the tokens "a>" and "b".
                if (terminator == Terminator::Gt || terminator == Terminator::Lt) {
                    terminator = Terminator::None;
                    // The "/" counts right after the name, a blank or a quote, as in "<a/>" and
                    // "<a b='c'/>". In "<a b=c/>" beforeLast is "c", so the flag stays clear.
                    if (kind == kStartTagToken && lastSeen == '/' &&
                        (beforeLast == -1 || IsSpace(static_cast<char>(beforeLast)) || beforeLast == '\'' ||
                         beforeLast == '"'))
                        token.TokenFlags |= kSelfClosing;
                } else {
                    std::string_view term = TerminatorText(terminator);
                    const int32_t n = static_cast<int32_t>(term.size());
                    // The ">" has matched already, so the n - 1 bytes before it are compared, two
                    // for "-->". The test on p keeps the comparison from starting before the text.
                    if (p > n && std::memcmp(text + p - (n - 1), term.data(), n - 1) == 0) {
                        terminator = Terminator::None;
                    } else {
                        ++p;
                        continue;
                    }
                }
                // Inside a declaration this closed just a nested construct; with no terminator
                // set, the next pass returns to the switch in state Inside.
                if (doctype) {
                    ++p;
                    continue;
                }
                end = p;
                break;
            }
            // A broken tag ends before the next "<" so that the scan can pick up there: "<1 <a>"
            // gives an error token of three bytes, then a start tag.
            if (c == '<' && (kind == kTextToken || kind == kErrorToken)) {
                end = p - 1;
                break;
            }
            if (kind == kStartTagToken || kind == kDoctypeToken) {
                // A ">" between quotes does not close: in <a b=">"> the one at offset 6 is passed
                // over and the one at 8 ends the tag.
                if (c == '"' && !inSingle)
                    inDouble = !inDouble;
                else if (c == '\'' && !inDouble)
                    inSingle = !inSingle;
            }
            if (kind == kStartTagToken) {
                beforeLast = lastSeen;
                // The cast keeps a byte 0xFF apart from the -1 that stands for none.
                lastSeen = static_cast<unsigned char>(c);
            }
            p += CharLength(text + p);
            continue;
        }

        switch (state) {
            case State::Start:
                if (c == '<') {
                    state = State::AfterLt;
                } else if (IsSpace(c)) {
                    kind = kWhitespaceToken;
                    state = State::WhitespaceRun;
                } else {
                    kind = kTextToken;
                    terminator = Terminator::Lt;
                }
                break;
            case State::WhitespaceRun:
                if (c == '<') {
                    kind = kWhitespaceToken;
                    end = p - 1;
                    goto finished;
                }
                // The run turns into text and keeps its leading blanks, as TokenStart was fixed on
                // entry: "  x<" gives one text token of length 3.
                if (!IsSpace(c)) {
                    kind = kTextToken;
                    terminator = Terminator::Lt;
                }
                break;
            case State::AfterLt:
                state = State::Inside;
                if (IsNameStartByte(static_cast<unsigned char>(c))) {
                    kind = kStartTagToken;
                    terminator = Terminator::Gt;
                    nameStart = p;
                } else if (c == '/') {
                    kind = kEndTagToken;
                    terminator = Terminator::Gt;
                    nameStart = p + 1;
                } else if (c == '!') {
                    state = State::AfterBang;
                } else if (c == '?') {
                    kind = kInstructionToken;
                    terminator = Terminator::InstructionEnd;
                    nameStart = p + 1;
                } else {
                    token.TokenText = IncorrectMessage("tag name character", mark);
                    kind = kErrorToken;
                    terminator = Terminator::Gt;
                }
                break;
            case State::AfterBang:
                state = State::Inside;
                if (c == '-') {
                    state = State::AfterBangDash;
                } else if (!doctype && c == '[') {
                    state = State::AfterBracket;
                } else if (!doctype && c == 'D') {
                    // No terminator is set, so the scan stays in state Inside, where it can meet
                    // nested constructs.
                    doctype = true;
                } else {
                    terminator = Terminator::Gt;
                    // One letter decides, both inside a document type declaration and on its own.
                    // Inside one, a further "D" or a "[" lands in the error branch.
                    if (c == 'E' || c == 'A' || c == 'N') {
                        kind = kDoctypeToken;
                    } else {
                        token.TokenText = IncorrectMessage("! tag", mark);
                        kind = kErrorToken;
                    }
                }
                break;
            case State::AfterBangDash:
                state = State::Inside;
                terminator = c == '-' ? Terminator::CommentEnd : Terminator::Gt;
                if (c == '-') {
                    kind = kCommentToken;
                } else {
                    token.TokenText = IncorrectMessage("comment tag", mark);
                    kind = kErrorToken;
                }
                break;
            case State::AfterBracket:
                state = State::Inside;
                terminator = c == 'C' ? Terminator::CDataEnd : Terminator::Gt;
                if (c == 'C') {
                    kind = kCDataToken;
                } else {
                    token.TokenText = IncorrectMessage("tag", mark);
                    kind = kErrorToken;
                }
                break;
            case State::Inside:
                // Only a declaration's mark leaves the scan here with no terminator: its internal
                // subset is read as nested constructs up to the final ">".
                if (c == '<') {
                    state = State::AfterLt;
                } else if (c == '>') {
                    kind = kDoctypeToken;
                    end = p;
                    goto finished;
                }
                break;
        }
        p += CharLength(text + p);
    }
finished:
    // end is inclusive: for "<a/>b" read from 0 it is 3, so the next scan begins at 4 and the
    // length is 4.
    cursor.NextOffset = end + 1;
    token.Kind = kind;
    token.TokenLength = end + 1 - start;
    return kind;
}

}  // namespace pbxoracle
