// SPDX-License-Identifier: MIT
// Navigation over the element table: the name an element's record stands for. The moves and the
// searches themselves are inline in document.h.
#include "core/text1250.h"
#include "xml/document.h"
#include "xml/internal.h"

namespace pbx {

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
