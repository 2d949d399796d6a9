// SPDX-License-Identifier: MIT
// The XML reader's document: the message text, kept unchanged, and an index of its elements built
// in one pass, with a position that the navigation operations move and attribute access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xml/attribute_table.h"
#include "xml/element_record.h"
#include "xml/names.h"
#include "xml/scanner.h"

namespace pbx {

// Names (of elements, in end tags, of attributes) compare without regard to letter case.
constexpr uint32_t kNamesIgnoreCase = 8;

// Whether CurrentIndex designates an element.
constexpr uint32_t kNoPosition = 0;
constexpr uint32_t kElementPosition = 1;

struct NamedPositionTable;
struct XmlReaderInternals;

// One name="value" pair of a start tag as the attribute search reads it.
struct QuotedPair {
    int32_t NameStart;
    int32_t NameLength;
    int32_t ValueStart;
    int32_t ValueEnd;   // last offset of the value, inclusive
    bool HasReference;  // the value holds an "&"
};

// The pairs of the start tag read last. A message's reads ask for several attributes of one element
// in a row; its tag is read once, on the first of them, and the others look the pairs up.
struct AttributeCache {
    static constexpr int32_t kPairs = 16;
    int32_t Element = 0;  // whose pairs these are; 0 for none
    int32_t Count = 0;
    bool Complete = false;  // the pairs are the whole tag: a name not among them is not in the tag
    QuotedPair Pairs[kPairs];
};

class XmlDocument {
public:
    XmlDocument();  // performs Load of no text
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
    XmlDocument(XmlDocument&& other) noexcept;
    XmlDocument& operator=(XmlDocument&& other) noexcept;

    // Replaces the text and parses it; true when it is well-formed with exactly one root element.
    // The text ends at its first zero byte. A text longer than kMaxTextLength is refused: it loads as
    // no text, with the error "Document too large". Allocation failure throws std::bad_alloc and
    // leaves the document empty.
    bool Load(std::string_view text);
    const std::string& ErrorText() const { return errorText_; }
    uint32_t Flags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }

    // Moves to the next element of the current level with that name (empty: any name).
    bool FindElement(std::string_view name = {});
    // Moves the child position to the next child of the current element with that name (empty: any).
    bool FindChildElement(std::string_view name = {});
    // The current element becomes the parent, its current child the current element.
    bool IntoElement();
    // Back to the parent level; the element left becomes the current child.
    bool OutOfElement();
    // The named attribute of the current element with its references replaced; empty when there is
    // no current element or no such attribute.
    std::string GetAttribute(std::string_view name) const;
    // The same value without a copy: it lies in the document text, or, where references were
    // replaced, in a buffer of the document's. Valid until the next attribute read or Load.
    std::string_view AttributeView(std::string_view name) const;

    // For inspection by tests, benchmarks and diagnostics.
    const std::string& DocumentText() const { return documentText_; }
    int32_t ParentIndex() const { return parentIndex_; }
    int32_t CurrentIndex() const { return currentIndex_; }
    int32_t ChildIndex() const { return childIndex_; }
    uint32_t PositionKind() const { return positionKind_; }
    int32_t UsedCount() const { return usedCount_; }  // records in use, the document record included
    int32_t TableSize() const { return tableSize_; }  // records allocated
    // The record of an element, 0 <= index < UsedCount(); throws std::out_of_range otherwise.
    const ElementRecord& Element(int32_t index) const;
    // The element's name as the searches read it: the name token after its "<".
    std::string_view ElementName(int32_t index) const;

private:
    friend struct XmlReaderInternals;
    class ElementParser;  // the parse of a text into the element table (parser.cpp)

    bool ParseText();
    bool WellFormedCheck() const;
    bool GrowTable(int32_t size);
    void SetPositions(int32_t parent, int32_t current, int32_t child);
    int32_t ParseElements(int32_t parent, TextCursor& cursor);
    int32_t FindNamedElement(int32_t parent, int32_t after, std::string_view name) const;
    std::string AttributeAt(int32_t element, std::string_view name) const;
    std::string_view AttributeViewAt(int32_t element, std::string_view name) const;
    std::string_view DecodedValue(std::string_view value) const;
    std::string ReadTagAttribute(int32_t element, std::string_view name) const;
    void CacheAttributes(int32_t element) const;
    TextCursor Cursor() const { return TextCursor::OverTerminated(documentText_, flags_); }
    void ReleaseTable();
    void UseInlineTable();
    bool IsInline(const ElementRecord* segment) const { return segment == inlineRecords_; }

    ElementRecord& Record(int32_t index) { return segments_[index >> kSegmentShift][index & kSegmentMask]; }
    const ElementRecord& Record(int32_t index) const { return segments_[index >> kSegmentShift][index & kSegmentMask]; }

    std::string documentText_;
    std::string errorText_;
    int32_t parentIndex_ = 0;
    int32_t currentIndex_ = 0;
    int32_t childIndex_ = 0;
    int32_t usedCount_ = 0;
    uint32_t positionKind_ = kNoPosition;
    uint32_t flags_ = 0;
    std::unique_ptr<NamedPositionTable> namedPositionTable_;  // saved positions; nothing stores any yet
    ElementRecord** segments_ = nullptr;
    int32_t tableSize_ = 0;
    int32_t segmentCapacity_ = 0;
    mutable AttributeCache attributeCache_;  // filled by the attribute reads, emptied by Load
    // The pairs the parse found, pairsUsed_ of them, each element's in the order of its tag; the pairs
    // of element e start at firstPair_[e] (kPairsNotFound set when its tag is read on demand instead)
    // and end where the next element's start, the last element's at pairsUsed_.
    InlineBuffer<PackedPair, 64> pairs_;
    InlineBuffer<uint32_t, kInlineRecords> firstPair_;
    // For each element the length of its name token as the navigation reads it, where the parse's
    // walk over its tag worked it out and it is below 256; 0 where the name is to be read from the text.
    InlineBuffer<uint8_t, kInlineRecords> nameTokens_;
    int32_t pairsUsed_ = 0;
    mutable std::string attributeText_;  // the last value read whose references were replaced
    ElementRecord* inlineSegments_[kInlineSegments] = {};
    ElementRecord inlineRecords_[kInlineRecords];  // the first segment until the table outgrows it
};

// The moves and searches of the navigation, inline so that a name the caller writes out is compared
// as a constant: each candidate's name is compared where it lies in the text, or by the length of
// its name token the parse noted.
inline void XmlDocument::SetPositions(int32_t parent, int32_t current, int32_t child) {
    parentIndex_ = parent;
    currentIndex_ = current;
    childIndex_ = child;
    positionKind_ = current != 0 ? kElementPosition : kNoPosition;
}

inline int32_t XmlDocument::FindNamedElement(int32_t parent, int32_t after, std::string_view name) const {
    if (tableSize_ == 0) return 0;
    int32_t candidate = after != 0 ? Record(after).NextSibling : Record(parent).FirstChild;
    if (name.empty()) return candidate;
    // Each candidate's name is compared where it lies in the text; the scanner made an element only
    // where a name byte follows the "<". Where the parse noted the name token's length, a name of
    // another length is passed over unread, unless the wanted name goes on past that length as a
    // longer name may.
    const char* const text = documentText_.data();
    const bool ignoreCase = (flags_ & kNamesIgnoreCase) != 0;
    const uint8_t* const tokens = nameTokens_.Data();
    while (candidate != 0) {
        const ElementRecord& record = Record(candidate);
        const size_t n = tokens[candidate];
        if (n == 0) {
            if (TokenAtMatches(text + record.Start + 1, name, ignoreCase)) return candidate;
        } else if (n == name.size() || (n < name.size() && ContinuesName(name[n]))) {
            if (TokenPrefixMatches(text + record.Start + 1, name, n, ignoreCase)) return candidate;
        }
        candidate = record.NextSibling;
    }
    return 0;
}

inline bool XmlDocument::FindElement(std::string_view name) {
    if (tableSize_ == 0) return false;
    const int32_t found = FindNamedElement(parentIndex_, currentIndex_, name);
    if (found == 0) return false;
    currentIndex_ = found;
    parentIndex_ = Record(found).Parent;
    childIndex_ = 0;
    positionKind_ = kElementPosition;
    return true;
}

inline bool XmlDocument::FindChildElement(std::string_view name) {
    if (tableSize_ == 0) return false;
    // Right after Load nothing is current yet: the root element becomes current first.
    if (currentIndex_ == 0) FindElement();
    const int32_t found = FindNamedElement(currentIndex_, childIndex_, name);
    if (found == 0) return false;
    const int32_t container = Record(found).Parent;
    childIndex_ = found;
    currentIndex_ = container;
    parentIndex_ = Record(container).Parent;
    positionKind_ = container != 0 ? kElementPosition : kNoPosition;
    return true;
}

inline bool XmlDocument::IntoElement() {
    if (currentIndex_ == 0 || positionKind_ != kElementPosition) return false;
    SetPositions(currentIndex_, childIndex_, 0);
    return true;
}

inline bool XmlDocument::OutOfElement() {
    if (parentIndex_ == 0) return false;
    const int32_t grandparent = Record(parentIndex_).Parent;
    childIndex_ = currentIndex_;
    currentIndex_ = parentIndex_;
    parentIndex_ = grandparent;
    positionKind_ = kElementPosition;
    return true;
}

// The read of a tag whose pairs the parse found, inline so that the wanted name, mostly written out
// by the caller, is compared as a constant; the rest, as AttributeViewAt decides it.
inline std::string_view XmlDocument::AttributeView(std::string_view name) const {
    const int32_t element = currentIndex_;
    if (element > 0 && element < usedCount_ && positionKind_ == kElementPosition && tableSize_ != 0 &&
        name.data() != nullptr) {
        const uint32_t* const first = firstPair_.Data();
        const uint32_t from = first[element];
        if ((from & kPairsNotFound) == 0) {
            const char* const text = documentText_.data();
            const bool ignoreCase = (flags_ & kNamesIgnoreCase) != 0;
            const uint32_t end = element + 1 < usedCount_ ? first[element + 1] & ~kPairsNotFound
                                                          : static_cast<uint32_t>(pairsUsed_);
            const PackedPair* const pairs = pairs_.Data();
            for (uint32_t i = from; i < end; ++i) {
                const PackedPair pair = pairs[i];
                if (!NameMatches(std::string_view(text + pair.NameStart, pair.NameLength()), name, ignoreCase))
                    continue;
                const std::string_view value(text + pair.ValueStart(), pair.ValueLength());
                return pair.HasReference() ? DecodedValue(value) : value;
            }
            return {};
        }
    }
    return AttributeViewAt(element, name);
}

}  // namespace pbx
