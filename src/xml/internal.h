// The XML reader's inner operations, for its own files and for tests that check them one by one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/document.h"
#include "xml/scanner.h"

namespace pbx {

// Steps over blanks, tabs, line feeds and carriage returns; false when the text ends there.
bool SkipWhitespace(std::string_view text, int32_t& offset);

// One name token from NextOffset, after any whitespace: up to a blank, "<", ">", "=", "\", "/", "?"
// or "!", or that one delimiter alone. The span holds it; false at the end of the text.
bool NextNameToken(TextCursor& cursor);

// Whether a name token read from the text stands for the wanted name: the wanted name begins with
// the token and ends there or goes on with a blank, "=", "/", "[" or "]".
bool NameMatches(std::string_view token, std::string_view wanted, bool ignoreCase);

// Reads a start tag from NextOffset (just after its "<") for the named attribute; on success the
// cursor's span holds the value as written.
bool FindAttribute(TextCursor& cursor, std::string_view name);

// A value with its character and entity references replaced; never longer than the input.
std::string DecodeEntities(std::string_view value);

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
    static const ElementRecord* Segment(const XmlDocument& document, int32_t n) { return document.segments_[n]; }
};

}  // namespace pbx
