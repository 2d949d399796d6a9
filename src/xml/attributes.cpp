// SPDX-License-Identifier: MIT
// Attribute access: a start tag is read again from the document text as a series of name, "=" and
// value tokens, and the value found has its references replaced.
#include <algorithm>

#include "core/text1250.h"
#include "xml/byte_search.h"
#include "xml/document.h"
#include "xml/internal.h"

namespace pbx {
namespace {

// Byte classes over the cursor's text, which ends with a zero byte: every stop class holds the
// zero, so the loops need no length check. Windows-1250 has one byte per character (CharLength is
// 1 for every byte but the zero), so the skipping loops step bytes.
constexpr ByteClass kBlank = MakeByteClass(" \t\n\r", false);
constexpr ByteClass kNameTokenEnd = MakeByteClass(" \t\n\r<>=\\/?!", true);
// An unquoted value runs to whitespace or ">"; an unquoted name also stops at "=", "/" and "?".
constexpr ByteClass kValueEnd = MakeByteClass(" \t\n\r>", true);
constexpr ByteClass kAttributeNameEnd = MakeByteClass(" \t\n\r>=/?", true);
// Bytes after which a tag of the common form goes on: a blank, or its end.
constexpr ByteClass kAfterToken = MakeByteClass(" \t\n\r>/?", true);

inline bool In(const ByteClass& table, char c) { return table[static_cast<unsigned char>(c)]; }

inline int32_t Clamped(const TextCursor& cursor) {
    return std::clamp<int32_t>(cursor.NextOffset, 0, static_cast<int32_t>(cursor.Source.size()));
}

inline int32_t SkipBlanks(const char* text, int32_t offset) {
    while (In(kBlank, text[offset])) ++offset;
    return offset;
}

inline int32_t SkipUntil(const char* text, int32_t offset, const ByteClass& stop) {
    while (!In(stop, text[offset])) ++offset;
    return offset;
}

}  // namespace

bool SkipWhitespace(std::string_view text, int32_t& offset) {
    auto atEnd = [&](int32_t at) { return at < 0 || static_cast<size_t>(at) >= text.size() || text[at] == '\0'; };
    while (!atEnd(offset) && In(kBlank, text[offset])) ++offset;
    return !atEnd(offset);
}

bool NextNameToken(TextCursor& cursor) {
    const char* const text = cursor.Source.data();
    int32_t q = SkipBlanks(text, Clamped(cursor));
    cursor.SpanStart = q;
    if (text[q] == '\0') {
        cursor.NextOffset = q;
        cursor.SpanEnd = q - 1;
        return false;
    }
    q = SkipUntil(text, q, kNameTokenEnd);
    if (q == cursor.SpanStart) ++q;  // a delimiter alone is a token
    cursor.NextOffset = q;
    cursor.SpanEnd = q - 1;
    return true;
}

bool TokenAtMatches(const char* at, std::string_view wanted, bool ignoreCase) {
    size_t i = 0;
    for (;; ++i) {
        const unsigned char c = static_cast<unsigned char>(at[i]);
        if (kNameTokenEnd[c]) break;
        if (i == wanted.size()) return false;  // the token is longer
        const unsigned char w = static_cast<unsigned char>(wanted[i]);
        if (c != w && (!ignoreCase || LowerChar(c) != LowerChar(w))) return false;
    }
    if (i == wanted.size()) return true;
    const char next = wanted[i];
    return next == ' ' || next == '=' || next == '/' || next == '[' || next == ']';
}

bool FindAttribute(TextCursor& cursor, std::string_view name) {
    const char* const text = cursor.Source.data();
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
        const int32_t lead = Clamped(cursor);
        const int32_t q = SkipBlanks(text, lead);
        const char c = text[q];
        if (c == '\0') break;
        const bool afterEquals = equals;
        equals = false;

        if (c == '\'' || c == '"') {
            int32_t r = q + 1;
            while (text[r] != c && text[r] != '\0') ++r;
            cursor.SpanStart = q + 1;
            cursor.SpanEnd = r - 1;
            cursor.NextOffset = text[r] == '\0' ? r : r + 1;
            if (foundEnd < 0) continue;  // a value of an attribute not asked for
            if (afterEquals) return true;
            return foundNameAsValue();  // a quoted token after a name without "="
        }

        int32_t r = SkipUntil(text, q, afterEquals ? kValueEnd : kAttributeNameEnd);
        if (r == q) r = q + CharLength(text + q);
        cursor.SpanStart = q;
        cursor.SpanEnd = r - 1;
        cursor.NextOffset = r;
        if (afterEquals) {
            if (foundEnd < 0) continue;
            return true;
        }
        if (c == '=') {
            equals = true;
            continue;
        }
        if (c == '>' || c == '/' || c == '?') {
            cursor.NextOffset = lead;
            break;
        }
        if (foundEnd >= 0) return foundNameAsValue();  // a name followed by another name
        if (!ownNamePassed) {
            ownNamePassed = true;  // the element's own name
            continue;
        }
        if (NameMatches(std::string_view(text + q, r - q), name, ignoreCase)) {
            foundEnd = r - 1;
            cursor.FoundLead = lead;
            cursor.FoundSkip = q - lead;
        }
    }
    if (foundEnd < 0) return false;
    return foundNameAsValue();
}

int32_t FirstQuotedPair(const TextCursor& cursor, int32_t offset) {
    const char* const text = cursor.Source.data();
    const int32_t length = static_cast<int32_t>(cursor.Source.size());
    const int32_t p = std::clamp<int32_t>(offset, 0, length);
    if (In(kAttributeNameEnd, text[p]) || text[p] == '"' || text[p] == '\'') return -1;
    return FindStopBelow40(reinterpret_cast<const unsigned char*>(text), p, length, kAttributeNameEnd);
}

int NextQuotedPair(const TextCursor& cursor, int32_t& p, QuotedPair& pair) {
    const char* const text = cursor.Source.data();
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    const int32_t length = static_cast<int32_t>(cursor.Source.size());
    if (!In(kAfterToken, text[p])) return -1;
    p = SkipBlanks(text, p);
    const char c = text[p];
    if (c == '\0' || c == '>' || c == '/' || c == '?') return 0;
    if (c == '"' || c == '\'' || c == '=') return -1;
    const int32_t nameStart = p;
    p = FindStopBelow40(bytes, p, length, kAttributeNameEnd);
    if (text[p] != '=') return -1;
    const int32_t nameLength = p - nameStart;
    const char quote = text[++p];
    if (quote != '"' && quote != '\'') return -1;
    // The closing quote, noting on the way whether the value holds a reference to replace.
    int32_t close = quote == '"' ? FindFirstOf<'"', '&'>(bytes, p + 1, length)
                                 : FindFirstOf<'\'', '&'>(bytes, p + 1, length);
    const bool ampersand = text[close] == '&';
    if (ampersand)
        close = quote == '"' ? FindFirstOf<'"'>(bytes, close, length) : FindFirstOf<'\''>(bytes, close, length);
    if (close == length) return -1;
    pair = QuotedPair{nameStart, nameLength, p + 1, close - 1, ampersand};
    p = close + 1;
    return 1;
}

int FindQuotedAttribute(const TextCursor& cursor, int32_t offset, std::string_view name, int32_t& valueStart,
                        int32_t& valueEnd, bool& hasReference) {
    const char* const text = cursor.Source.data();
    const bool ignoreCase = (cursor.CursorFlags & kNamesIgnoreCase) != 0;
    int32_t p = FirstQuotedPair(cursor, offset);
    if (p < 0) return -1;
    QuotedPair pair;
    for (;;) {
        const int next = NextQuotedPair(cursor, p, pair);
        if (next <= 0) return next;
        if (NameMatches(std::string_view(text + pair.NameStart, pair.NameLength), name, ignoreCase)) {
            valueStart = pair.ValueStart;
            valueEnd = pair.ValueEnd;
            hasReference = pair.HasReference;
            return 1;
        }
    }
}

// The pairs of the element's tag as FindQuotedAttribute meets them, up to the cache's room: complete
// when the tag ends after them in the common form.
void XmlDocument::CacheAttributes(int32_t element) const {
    AttributeCache& cache = attributeCache_;
    cache.Element = element;
    cache.Count = 0;
    cache.Complete = false;
    const TextCursor cursor = Cursor();
    int32_t p = FirstQuotedPair(cursor, Record(element).Start + 1);
    if (p < 0) return;
    while (cache.Count < AttributeCache::kPairs) {
        const int next = NextQuotedPair(cursor, p, cache.Pairs[cache.Count]);
        if (next < 0) return;
        if (next == 0) {
            cache.Complete = true;
            return;
        }
        ++cache.Count;
    }
}

// The first pair whose name matches, as FindQuotedAttribute would find it; past the cached pairs, the
// tag is read as if nothing were cached, which finds the same pairs first and no match among them.
std::string XmlDocument::ReadTagAttribute(int32_t element, std::string_view name) const {
    if (attributeCache_.Element != element) CacheAttributes(element);
    const AttributeCache& cache = attributeCache_;
    const char* const text = documentText_.data();
    const bool ignoreCase = (flags_ & kNamesIgnoreCase) != 0;
    for (int32_t i = 0; i < cache.Count; ++i) {
        const QuotedPair& pair = cache.Pairs[i];
        if (NameMatches(std::string_view(text + pair.NameStart, pair.NameLength), name, ignoreCase)) {
            const std::string_view value(text + pair.ValueStart, pair.ValueEnd - pair.ValueStart + 1);
            return pair.HasReference ? DecodeEntities(value) : std::string(value);
        }
    }
    if (cache.Complete) return {};

    TextCursor cursor = Cursor();
    const int32_t start = Record(element).Start + 1;
    int32_t valueStart = 0;
    int32_t valueEnd = -1;
    bool hasReference = false;
    switch (FindQuotedAttribute(cursor, start, name, valueStart, valueEnd, hasReference)) {
        case 1: {
            const std::string_view value = cursor.Source.substr(valueStart, valueEnd - valueStart + 1);
            return hasReference ? DecodeEntities(value) : std::string(value);
        }
        case 0: return {};
        default: break;
    }
    cursor.NextOffset = start;
    if (!FindAttribute(cursor, name)) return {};
    return DecodeEntities(cursor.Source.substr(cursor.SpanStart, cursor.SpanEnd - cursor.SpanStart + 1));
}

// The pairs the parse found are those the tag's own reading meets, in its order, and all of them:
// the first whose name matches is the value, and none matching means no such attribute. A tag the
// parse left alone is read as above.
std::string_view XmlDocument::AttributeViewAt(int32_t element, std::string_view name) const {
    if (element == 0 || positionKind_ != kElementPosition || tableSize_ == 0) return {};
    if (name.data() == nullptr) return {};
    if (element > 0 && element < usedCount_) {
        const uint32_t* const first = firstPair_.Data();
        if ((first[element] & kPairsNotFound) == 0) {
            const char* const text = documentText_.data();
            const bool ignoreCase = (flags_ & kNamesIgnoreCase) != 0;
            const int32_t end = element + 1 < usedCount_ ? static_cast<int32_t>(first[element + 1] & ~kPairsNotFound)
                                                         : pairsUsed_;
            const PackedPair* const pairs = pairs_.Data();
            for (int32_t i = static_cast<int32_t>(first[element]); i < end; ++i) {
                const PackedPair pair = pairs[i];
                if (!NameMatches(std::string_view(text + pair.NameStart, pair.NameLength()), name, ignoreCase))
                    continue;
                const std::string_view value(text + pair.ValueStart(), pair.ValueLength());
                return pair.HasReference() ? DecodedValue(value) : value;
            }
            return {};
        }
    }
    attributeText_ = ReadTagAttribute(element, name);
    return attributeText_;
}

std::string XmlDocument::AttributeAt(int32_t element, std::string_view name) const {
    return std::string(AttributeViewAt(element, name));
}

std::string_view XmlDocument::DecodedValue(std::string_view value) const {
    DecodeEntitiesInto(value, attributeText_);
    return attributeText_;
}

std::string XmlDocument::GetAttribute(std::string_view name) const { return std::string(AttributeView(name)); }

}  // namespace pbx
