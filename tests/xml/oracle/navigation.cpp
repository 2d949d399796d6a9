// SPDX-License-Identifier: MIT
// Navigation over the element table: a parent, a current element and its current child, moved by
// name searches that read each candidate's name from the document text.
#include "core/text1250.h"
#include "xml/oracle/document.h"
#include "xml/oracle/internal.h"

namespace pbxoracle {
using namespace pbx;  // the code page helpers of the core

int32_t XmlDocument::FindNamedElement(int32_t parent, int32_t after, std::string_view name) const {
    if (tableSize_ == 0) return 0;
    int32_t candidate = after != 0 ? Record(after).NextSibling : Record(parent).FirstChild;
    if (name.empty()) return candidate;
    // Each candidate's name is compared where it lies in the text; the scanner made an element only
    // where a name byte follows the "<".
    const char* const text = documentText_.data();
    const bool ignoreCase = (flags_ & kNamesIgnoreCase) != 0;
    while (candidate != 0) {
        const ElementRecord& record = Record(candidate);
        if (TokenAtMatches(text + record.Start + 1, name, ignoreCase)) return candidate;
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
    TextCursor cursor = Cursor();
    cursor.NextOffset = record.Start + 1;
    NextNameToken(cursor);
    return cursor.Source.substr(cursor.SpanStart, cursor.SpanEnd - cursor.SpanStart + 1);
}

}  // namespace pbxoracle
