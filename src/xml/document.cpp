// SPDX-License-Identifier: MIT
// The document's life: construction, Load, the whole parse with its closing checks, and the
// well-formedness verdict that Load returns.
#include "xml/document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pbx {

// Saved positions by name, in seven buckets. Nothing saves a position yet; Load and destruction
// release whatever a later feature stores here.
struct NamedPositionTable {
    struct Entry {
        std::string Name;
        int32_t Index;
        int32_t Kind;
    };
    std::array<std::vector<Entry>, 7> Buckets;
};

// The state Load of no text leaves, set up directly: a new document per message costs no parse.
XmlDocument::XmlDocument() {
    UseInlineTable();
    usedCount_ = 1;
    std::memset(&Record(0), 0, sizeof(ElementRecord));
    errorText_ = "Empty document";  // within the string's own room: nothing is allocated
}

XmlDocument::~XmlDocument() { ReleaseTable(); }

XmlDocument::XmlDocument(XmlDocument&& other) noexcept { *this = std::move(other); }

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    if (this != &other) {
        ReleaseTable();
        documentText_ = std::move(other.documentText_);
        errorText_ = std::move(other.errorText_);
        parentIndex_ = std::exchange(other.parentIndex_, 0);
        currentIndex_ = std::exchange(other.currentIndex_, 0);
        childIndex_ = std::exchange(other.childIndex_, 0);
        usedCount_ = std::exchange(other.usedCount_, 0);
        positionKind_ = std::exchange(other.positionKind_, kNoPosition);
        flags_ = other.flags_;
        namedPositionTable_ = std::move(other.namedPositionTable_);
        segments_ = std::exchange(other.segments_, nullptr);
        tableSize_ = std::exchange(other.tableSize_, 0);
        segmentCapacity_ = std::exchange(other.segmentCapacity_, 0);
        // What lay inside the other document comes over into this one.
        if (segments_ == other.inlineSegments_) {
            std::memcpy(inlineSegments_, other.inlineSegments_, sizeof inlineSegments_);
            segments_ = inlineSegments_;
        }
        if (segments_ != nullptr && segments_[0] == other.inlineRecords_) {
            std::memcpy(inlineRecords_, other.inlineRecords_, sizeof inlineRecords_);
            segments_[0] = inlineRecords_;
        }
        attributeCache_.Element = 0;
        other.attributeCache_.Element = 0;
        pairs_.TakeFrom(other.pairs_, other.pairsUsed_);
        firstPair_.TakeFrom(other.firstPair_, std::min(usedCount_, kInlineRecords));
        nameTokens_.TakeFrom(other.nameTokens_, std::min(usedCount_, kInlineRecords));
        pairsUsed_ = std::exchange(other.pairsUsed_, 0);
        other.documentText_.clear();
        other.errorText_.clear();
    }
    return *this;
}

bool XmlDocument::Load(std::string_view text) {
    const char* data = text.data() != nullptr ? text.data() : "";
    size_t size = text.data() != nullptr ? text.size() : 0;
    if (const void* zero = size > 0 ? std::memchr(data, 0, size) : nullptr)
        size = static_cast<size_t>(static_cast<const char*>(zero) - data);
    const bool tooLarge = size > kMaxTextLength;
    if (tooLarge) size = 0;
    try {
        documentText_.assign(data, size);
        errorText_.clear();
        const bool wellFormed = ParseText();
        if (tooLarge) errorText_ = "Document too large";
        return wellFormed;
    } catch (...) {
        // Leave an empty document behind, usable and consistent, then let the failure go on.
        documentText_.clear();
        errorText_.clear();
        attributeCache_.Element = 0;
        pairsUsed_ = 0;
        namedPositionTable_.reset();
        usedCount_ = tableSize_ > 0 ? 1 : 0;
        if (tableSize_ > 0) std::memset(&Record(0), 0, sizeof(ElementRecord));
        SetPositions(0, 0, 0);
        throw;
    }
}

bool XmlDocument::ParseText() {
    attributeCache_.Element = 0;
    pairsUsed_ = 0;
    SetPositions(0, 0, 0);
    namedPositionTable_.reset();
    usedCount_ = 1;
    GrowTable(static_cast<int32_t>(documentText_.size() / 64 + 8));
    // Room for the pairs of a text as dense in attributes as the exchange's messages and exports, so
    // that the parse seldom moves them; entries are written only as pairs are found.
    pairs_.Reserve(static_cast<int64_t>(documentText_.size() / 24), 0);
    std::memset(&Record(0), 0, sizeof(ElementRecord));

    if (documentText_.empty()) {
        errorText_ = "Empty document";
    } else {
        TextCursor cursor = Cursor();
        const int32_t first = ParseElements(0, cursor);
        Record(0).Length = static_cast<int32_t>(documentText_.size());
        if (first < 1) {
            errorText_ = "No root element";
        } else {
            Record(0).FirstChild = first;
            if (Record(first).NextSibling != 0) errorText_ = "Root element has sibling";
        }
    }
    SetPositions(0, 0, 0);
    return WellFormedCheck();
}

bool XmlDocument::WellFormedCheck() const {
    if (tableSize_ == 0) return false;
    const ElementRecord& document = Record(0);
    return !document.Has(kNotWellFormed) && document.FirstChild != 0 && Record(document.FirstChild).NextSibling == 0;
}

const ElementRecord& XmlDocument::Element(int32_t index) const {
    if (index < 0 || index >= usedCount_) throw std::out_of_range("element index out of range");
    return Record(index);
}

}  // namespace pbx
