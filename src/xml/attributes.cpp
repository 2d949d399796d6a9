// Attribute access: a start tag is read again from the document text as a series of name, "=" and
// value tokens, and the value found has its references replaced.
#include <algorithm>

#include "platform/text1250.h"
#include "xml/document.h"
#include "xml/internal.h"

namespace pbx {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool AtEnd(std::string_view text, int32_t offset) {
    return offset < 0 || static_cast<size_t>(offset) >= text.size() || text[offset] == '\0';
}

int32_t Step(std::string_view text, int32_t offset) { return offset + std::max(1, CharLength(text.data() + offset)); }

bool EndsNameToken(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\r':
        case '<': case '>': case '=': case '\\': case '/': case '?': case '!':
            return true;
        default:
            return false;
    }
}

// An unquoted value runs to whitespace or ">"; an unquoted name also stops at "=", "/" and "?".
bool EndsValue(char c) { return IsSpace(c) || c == '>'; }
bool EndsName(char c) { return EndsValue(c) || c == '=' || c == '/' || c == '?'; }

}  // namespace

bool SkipWhitespace(std::string_view text, int32_t& offset) {
    while (!AtEnd(text, offset) && IsSpace(text[offset])) ++offset;
    return !AtEnd(text, offset);
}

bool NextNameToken(TextCursor& cursor) {
    const std::string_view text = cursor.Source;
    int32_t q = std::clamp<int32_t>(cursor.NextOffset, 0, static_cast<int32_t>(text.size()));
    if (!SkipWhitespace(text, q)) {
        cursor.SpanStart = q;
        cursor.NextOffset = q;
        cursor.SpanEnd = q - 1;
        return false;
    }
    cursor.SpanStart = q;
    while (!AtEnd(text, q) && !EndsNameToken(text[q])) q = Step(text, q);
    if (q == cursor.SpanStart) ++q;  // a delimiter alone is a token
    cursor.NextOffset = q;
    cursor.SpanEnd = q - 1;
    return true;
}

bool FindAttribute(TextCursor& cursor, std::string_view name) {
    const std::string_view text = cursor.Source;
    const bool ignoreCase = (cursor.CursorFlags & kNamesIgnoreCase) != 0;
    bool ownNamePassed = false;
    int32_t foundEnd = -1;  // last offset of the matching attribute name; -1 while none
    bool equals = false;    // the token before was "="

    // An attribute written without "=" has its own name as its value.
    auto foundNameAsValue = [&] {
        cursor.SpanStart = cursor.FoundLead + cursor.FoundSkip;
        cursor.SpanEnd = foundEnd;
        cursor.NextOffset = foundEnd + 1;
        return true;
    };

    for (;;) {
        const int32_t lead = std::clamp<int32_t>(cursor.NextOffset, 0, static_cast<int32_t>(text.size()));
        int32_t q = lead;
        if (!SkipWhitespace(text, q)) break;
        const int32_t skipped = q - lead;
        const bool afterEquals = equals;
        equals = false;

        const char c = text[q];
        const bool quoted = c == '\'' || c == '"';
        if (quoted) {
            int32_t r = q + 1;
            while (!AtEnd(text, r) && text[r] != c) r = Step(text, r);
            cursor.SpanStart = q + 1;
            cursor.SpanEnd = r - 1;
            cursor.NextOffset = AtEnd(text, r) ? r : r + 1;
        } else {
            int32_t r = q;
            while (!AtEnd(text, r) && !(afterEquals ? EndsValue(text[r]) : EndsName(text[r]))) r = Step(text, r);
            if (r == q) r = Step(text, q);
            cursor.SpanStart = q;
            cursor.SpanEnd = r - 1;
            cursor.NextOffset = r;
        }

        if (afterEquals || quoted) {
            if (foundEnd < 0) continue;
            if (afterEquals) return true;
            return foundNameAsValue();
        }
        if (c == '=') {
            equals = true;
            continue;
        }
        if (c == '>' || c == '/' || c == '?') {
            cursor.NextOffset = lead;
            break;
        }
        if (foundEnd >= 0) return foundNameAsValue();
        if (!ownNamePassed) {
            ownNamePassed = true;  // the element's own name
            continue;
        }
        const std::string_view token = text.substr(cursor.SpanStart, cursor.SpanEnd - cursor.SpanStart + 1);
        if (NameMatches(token, name, ignoreCase)) {
            foundEnd = cursor.SpanEnd;
            cursor.FoundLead = lead;
            cursor.FoundSkip = skipped;
        }
    }
    if (foundEnd < 0) return false;
    return foundNameAsValue();
}

std::string XmlDocument::AttributeAt(int32_t element, std::string_view name) const {
    if (element == 0 || positionKind_ != kElementPosition || tableSize_ == 0) return {};
    if (name.data() == nullptr) return {};
    TextCursor cursor = Cursor();
    cursor.NextOffset = Record(element).Start + 1;
    if (!FindAttribute(cursor, name)) return {};
    return DecodeEntities(cursor.Source.substr(cursor.SpanStart, cursor.SpanEnd - cursor.SpanStart + 1));
}

std::string XmlDocument::GetAttribute(std::string_view name) const { return AttributeAt(currentIndex_, name); }

}  // namespace pbx
