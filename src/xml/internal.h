// SPDX-License-Identifier: MIT
// The XML reader's inner operations, for its own files and for tests that check them one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text1250.h"

#include "xml/document.h"
#include "xml/names.h"
#include "xml/scanner.h"

namespace pbx {

// Steps over blanks, tabs, line feeds and carriage returns; false when the text ends there.
bool SkipWhitespace(std::string_view text, int32_t& offset);

// One name token from NextOffset, after any whitespace: up to a blank, "<", ">", "=", "\", "/", "?"
// or "!", or that one delimiter alone. The span holds it; false at the end of the text.
bool NextNameToken(TextCursor& cursor);

// Reads a start tag from NextOffset (just after its "<") for the named attribute; on success the
// cursor's span holds the value as written.
bool FindAttribute(TextCursor& cursor, std::string_view name);

// The same search for the common form of a tag, name="value" pairs after the element's name, read
// without the general token walk: 1 with the value's span (and whether it holds an "&") when found,
// 0 when the tag holds no such attribute, -1 when the tag takes another form somewhere, and
// FindAttribute must read it.
int FindQuotedAttribute(const TextCursor& cursor, int32_t offset, std::string_view name, int32_t& valueStart,
                        int32_t& valueEnd, bool& hasReference);

// The common form's pairs one at a time. FirstQuotedPair steps from offset (just after the "<") over
// the element's name; NextQuotedPair then reads the pair at p and moves p past it: 1 with the pair,
// 0 at the tag's end, -1 where the tag takes another form. Both return -1 or a position to go on from.
int32_t FirstQuotedPair(const TextCursor& cursor, int32_t offset);
int NextQuotedPair(const TextCursor& cursor, int32_t& p, QuotedPair& pair);

// A value with its character and entity references replaced; never longer than the input.
std::string DecodeEntities(std::string_view value);
// The same into a buffer the caller keeps, whose room is reused; value must not lie in it.
void DecodeEntitiesInto(std::string_view value, std::string& out);
// The value itself where it holds no "&", else its replacement in the buffer.
inline std::string_view DecodedView(std::string_view value, std::string& buffer) {
    if (value.empty() || std::memchr(value.data(), '&', value.size()) == nullptr) return value;
    DecodeEntitiesInto(value, buffer);
    return buffer;
}

// Reaches the document's private operations.
struct XmlReaderInternals {
    static bool GrowTable(XmlDocument& document, int32_t size) { return document.GrowTable(size); }
    static void SetPositions(XmlDocument& document, int32_t parent, int32_t current, int32_t child) {
        document.SetPositions(parent, current, child);
    }
    static int32_t ParseElements(XmlDocument& document, int32_t parent, TextCursor& cursor) {
        return document.ParseElements(parent, cursor);
    }
    static bool WellFormedCheck(const XmlDocument& document) { return document.WellFormedCheck(); }
    static int32_t FindNamedElement(const XmlDocument& document, int32_t parent, int32_t after, std::string_view name) {
        return document.FindNamedElement(parent, after, name);
    }
    static std::string AttributeAt(const XmlDocument& document, int32_t element, std::string_view name) {
        return document.AttributeAt(element, name);
    }
    static int32_t SegmentCapacity(const XmlDocument& document) { return document.segmentCapacity_; }
    static const AttributeCache& Cache(const XmlDocument& document) { return document.attributeCache_; }
    static const ElementRecord* Segment(const XmlDocument& document, int32_t n) { return document.segments_[n]; }
};

}  // namespace pbx
