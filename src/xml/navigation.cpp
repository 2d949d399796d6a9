// SPDX-License-Identifier: MIT
// Navigation over the element table: a parent, a current element and its current child, moved by
// name searches that read each candidate's name from the document text.
#include "core/text1250.h"
#include "xml/document.h"
#include "xml/internal.h"

namespace pbx {

int32_t XmlDocument::FindNamedElement(int32_t parent, int32_t after, std::string_view name) const {
    if (tableSize_ == 0) return 0;
    int32_t candidate = after != 0 ? Record(after).NextSibling : Record(parent).FirstChild;
    if (name.empty()) return candidate;
    // Each candidate's name is compared where it lies in the text; the scanner made an element only
    // where a name byte follows the "<".
    // Where the parse noted the name token's length, a name of another length is passed over
    // without reading it, unless the wanted name goes on past that length as a longer name may.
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

bool XmlDocument::FindElement(std::string_view name) {
    if (tableSize_ == 0) return false;
    const int32_t found = FindNamedElement(parentIndex_, currentIndex_, name);
    if (found == 0) return false;
    currentIndex_ = found;
    parentIndex_ = Record(found).Parent;
    childIndex_ = 0;
    positionKind_ = kElementPosition;
    return true;
}

bool XmlDocument::FindChildElement(std::string_view name) {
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

bool XmlDocument::IntoElement() {
    if (currentIndex_ == 0 || positionKind_ != kElementPosition) return false;
    SetPositions(currentIndex_, childIndex_, 0);
    return true;
}

bool XmlDocument::OutOfElement() {
    if (parentIndex_ == 0) return false;
    const int32_t grandparent = Record(parentIndex_).Parent;
    childIndex_ = currentIndex_;
    currentIndex_ = parentIndex_;
    parentIndex_ = grandparent;
    positionKind_ = kElementPosition;
    return true;
}

std::string_view XmlDocument::ElementName(int32_t index) const {
    const ElementRecord& record = Element(index);
    if (index == 0) return {};
    if (const uint8_t n = nameTokens_.Data()[index]; n != 0)
        return std::string_view(documentText_).substr(static_cast<size_t>(record.Start) + 1, n);
    TextCursor cursor = Cursor();
    cursor.NextOffset = record.Start + 1;
    NextNameToken(cursor);
    return cursor.Source.substr(cursor.SpanStart, cursor.SpanEnd - cursor.SpanStart + 1);
}

}  // namespace pbx
