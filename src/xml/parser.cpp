// SPDX-License-Identifier: MIT
// The parse loop: builds the element table from the scanner's tokens, matches end tags with the
// open elements and repairs the structure where an end tag never comes.
#include <algorithm>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "core/text1250.h"
#include "xml/document.h"
#include "xml/scanner_fast.h"

namespace pbx {
namespace {

// Whether an end tag of this name closes the open element of that name: the open name begins with
// the end tag's name and ends there or goes on with a blank, "=", "/", "[" or "]".
bool Closes(std::string_view open, std::string_view endName, bool ignoreCase) {
    const size_t n = endName.size();
    if (open.size() < n) return false;
    const std::string_view head = open.substr(0, n);
    if (ignoreCase ? !EqualsNoCase(head, endName) : head != endName) return false;
    return open.size() == n || ContinuesName(open[n]);
}

// The open elements' names in the order of their bytes (of their lower-case forms where the document
// compares names without regard to case), each with how many open elements bear it. Built only once
// a document has made the parse search its open elements in vain many times; from then on a stray
// end tag costs a few searches of the ordered names instead of a walk over every open element. The
// names are compared letter by letter, so no choice of names makes two of them look alike: every
// step costs at most the length of the end tag's name times the logarithm of the open names, and
// the texts stay linear whatever they hold.
class OpenNameIndex {
public:
    explicit OpenNameIndex(bool ignoreCase) : names_(NameOrder{ignoreCase}) {}

    bool Active() const { return active_; }

    // The names are views of the document text, which stays in place for the whole parse.
    template <class Entries>
    void Build(const Entries& open, size_t count, const char* text) {
        active_ = true;
        for (size_t i = 0; i < count; ++i) Add(OpenName(open[i], text));
    }

    void Add(std::string_view name) { ++names_[name]; }

    void Remove(std::string_view name) {
        auto it = names_.find(name);
        if (it != names_.end() && --it->second == 0) names_.erase(it);
    }

    // Whether an open element can be closed by the name: one bears it, or one's name begins with it
    // and goes on with a blank, "=", "/", "[" or "]". Names that begin alike lie side by side in the
    // order, so the first name at or after the end tag's name and that byte tells.
    bool CanClose(std::string_view endName) const {
        if (names_.find(endName) != names_.end()) return true;
        for (const char next : {' ', '=', '/', '[', ']'}) {
            const auto it = names_.lower_bound(Extended{endName, next});
            if (it != names_.end() && names_.key_comp().Begins(it->first, endName, next)) return true;
        }
        return false;
    }

    static std::string_view OpenName(const TokenRecord& entry, const char* text) {
        return std::string_view(text + entry.TokenStart + 1, static_cast<size_t>(entry.NameLength));
    }

private:
    // A name followed by one more byte, looked up without building it. None of the five bytes that
    // go on a name has another letter case, nor is any byte's lower case one of them.
    struct Extended {
        std::string_view head;
        char next;
    };

    struct NameOrder {
        using is_transparent = void;
        bool ignoreCase;

        unsigned char Fold(char c) const {
            const unsigned char byte = static_cast<unsigned char>(c);
            return ignoreCase ? LowerChar(byte) : byte;
        }
        // Below zero, zero or above zero as a orders before, equals or after b followed by bNext
        // (bNext < 0: b alone).
        int Compare(std::string_view a, std::string_view b, int bNext) const {
            const size_t n = std::min(a.size(), b.size());
            for (size_t i = 0; i < n; ++i) {
                const int d = int{Fold(a[i])} - int{Fold(b[i])};
                if (d != 0) return d;
            }
            if (bNext < 0) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
            if (a.size() < b.size()) return -1;
            if (a.size() == b.size()) return -1;  // a is a proper prefix of b followed by bNext
            const int d = int{Fold(a[b.size()])} - bNext;
            return d != 0 ? d : (a.size() > b.size() + 1 ? 1 : 0);
        }
        bool Begins(std::string_view name, std::string_view head, char next) const {
            return name.size() > head.size() && Compare(name.substr(0, head.size() + 1), head, next) == 0;
        }

        bool operator()(std::string_view a, std::string_view b) const { return Compare(a, b, -1) < 0; }
        bool operator()(std::string_view a, const Extended& b) const {
            return Compare(a, b.head, static_cast<unsigned char>(b.next)) < 0;
        }
        bool operator()(const Extended& a, std::string_view b) const {
            return Compare(b, a.head, static_cast<unsigned char>(a.next)) > 0;
        }
    };

    bool active_ = false;
    std::map<std::string_view, uint32_t, NameOrder> names_;
};

// The open elements of a parse, innermost last. Room for six lies in the parse's own frame, which is
// all a message needs; beyond that it grows to twice its size plus six, the entries moved over.
class OpenStack {
public:
    TokenRecord& operator[](size_t i) { return entries_[i]; }
    const TokenRecord& operator[](size_t i) const { return entries_[i]; }
    size_t size() const { return capacity_; }

    void Grow() {
        std::vector<TokenRecord> larger(capacity_ * 2 + 6);
        for (size_t i = 0; i < capacity_; ++i) larger[i] = std::move(entries_[i]);
        spilled_.swap(larger);
        entries_ = spilled_.data();
        capacity_ = spilled_.size();
    }

private:
    static constexpr size_t kInline = 6;
    TokenRecord inline_[kInline];
    std::vector<TokenRecord> spilled_;
    TokenRecord* entries_ = inline_;
    size_t capacity_ = kInline;
};

// Comparisons spent on end tags that closed nothing, after which the open names are indexed.
constexpr size_t kIndexAfterMisses = 4096;

std::string NoStartTagMessage(std::string_view name, int32_t offset) {
    return "No start tag for end tag '" + std::string(name) + "' at offset " + std::to_string(offset);
}

std::string MismatchMessage(std::string_view name, int32_t offset, std::string_view open, int32_t openOffset) {
    return "End tag '" + std::string(name) + "' at offset " + std::to_string(offset) + " does not match start tag '" +
           std::string(open) + "' at offset " + std::to_string(openOffset);
}

std::string NotEndedMessage(std::string_view name, int32_t offset) {
    return "Element '" + std::string(name) + "' at offset " + std::to_string(offset) + " not ended";
}

}  // namespace

// One parse of a text into the element table below a parent element. Its fields are what the steps
// of the parse share: the open elements, where the next element links in, and what is left to settle
// once the text ends. Its member functions are those steps, in the order the parse takes them.
class XmlDocument::ElementParser {
public:
    ElementParser(XmlDocument& document, int32_t parent, TextCursor& cursor)
        : document_(document),
          cursor_(cursor),
          text_(cursor.Source.data()),
          ignoreCase_((cursor.CursorFlags & kNamesIgnoreCase) != 0),
          baseDepth_(document.Record(parent).Depth()),
          pairs_{&document.pairs_, document.pairsUsed_},
          // The pairs are offsets into the document's text: only a parse of that text finds them.
          withPairs_(text_ == document.documentText_.data()),
          current_(parent),
          lastChild_(LastChildOf(parent)),
          index_(ignoreCase_) {}

    // The index of the first element added, 0 when the text holds none.
    int32_t Run() {
        cursor_.NextOffset = 0;
        document_.errorText_.clear();
        for (;;) {
            StepOverBlankRun();
            TokenRecord& token = open_[top_];
            const int32_t kind = withPairs_ ? ScanTokenWithPairs(cursor_, token, pairs_)
                                            : ScanTokenForParse(cursor_, token);
            if (kind == kStartTagToken) {
                StartElement(token);
            } else if (kind == kEndTagToken) {
                EndElement(token);
            } else if (kind == kErrorToken) {
                MarkFault();
                if (document_.errorText_.empty()) document_.errorText_ = token.TokenText;
            } else if (kind == kEndOfText) {
                break;
            }
        }
        CloseUnended();
        SettleMovedParents();
        document_.pairsUsed_ = pairs_.Used;
        return first_;
    }

private:
    // Blanks between tags, a token the parse steps over: the scan starts at the "<" after them (or the
    // end of the text) at once. Blanks followed by anything else start a text token, which the scan
    // reads as ever.
    void StepOverBlankRun() {
        const auto* const s = reinterpret_cast<const unsigned char*>(text_);
        int32_t q = cursor_.NextOffset;
        if (q < 0 || static_cast<size_t>(q) >= cursor_.Source.size() || !IsBlank(s[q])) return;
        q = scan_detail::SkipToStop(s, q + 1, scan_detail::kNotBlank);
        if (s[q] == '<' || s[q] == 0) cursor_.NextOffset = q;
    }
    static bool IsBlank(unsigned char c) { return scan_detail::IsSpace(c); }

    // Links the start tag's element in as the last child of the innermost open element; unless the
    // tag closes itself, the element is open from here on.
    void StartElement(const TokenRecord& token) {
        if (document_.usedCount_ == document_.tableSize_) document_.GrowTable(0);
        const int32_t element = document_.usedCount_++;
        if (first_ == 0) first_ = element;
        ElementRecord& record = Record(element);
        ElementRecord& container = Record(current_);
        uint32_t flags = 0;
        if (container.FirstChild == 0) {
            container.FirstChild = element;
            record.PreviousSibling = element;
            flags = kFirstOfParent;
        } else {
            Record(lastChild_).NextSibling = element;
            record.PreviousSibling = lastChild_;
            Record(container.FirstChild).PreviousSibling = element;
        }
        lastChild_ = element;
        // The tag's length is where the scan goes on from its start (as the token's length reads too):
        // reading TokenStart and TokenLength together as one wide load would wait for the scan's two
        // narrow stores to them to leave the store buffer.
        const int32_t length = cursor_.NextOffset - token.TokenStart;
        record.Start = token.TokenStart;
        record.Length = length;
        record.TagLengths = static_cast<uint32_t>(length) & kStartTagLengthMask;
        record.FlagsAndDepth = flags | ((baseDepth_ + static_cast<uint32_t>(top_)) & kDepthMask);
        record.Parent = current_;
        record.FirstChild = 0;
        record.NextSibling = 0;
        // The element's pairs follow those of the elements before it; they were put there by the scan.
        if (element >= document_.firstPair_.Capacity())
            document_.firstPair_.Reserve(std::max(document_.tableSize_, element + 1), element);
        if (element >= document_.nameTokens_.Capacity())
            document_.nameTokens_.Reserve(std::max(document_.tableSize_, element + 1), element);
        const int32_t found = withPairs_ ? pairs_.Found : -1;
        document_.firstPair_.Data()[element] = static_cast<uint32_t>(pairs_.Used) | (found < 0 ? kPairsNotFound : 0u);
        const int32_t nameToken = withPairs_ ? pairs_.NameToken : 0;  // a start tag's scan has set it
        document_.nameTokens_.Data()[element] = static_cast<uint8_t>(nameToken < 256 ? nameToken : 0);
        if (found > 0) pairs_.Used += found;
        if ((token.TokenFlags & kSelfClosing) == 0) {
            if (index_.Active()) index_.Add(OpenNameIndex::OpenName(token, text_));
            ++top_;
            current_ = element;
            lastChild_ = 0;
            if (top_ + 1 == open_.size()) open_.Grow();
        }
    }

    // Closes the open element the end tag names, after closing by repair every element opened inside
    // it; an end tag that names no open element is an error and closes nothing. Mostly the end tag
    // closes the innermost open element: that path stays short, the others are steps of their own.
    // Left to itself the compiler keeps this step out of the parse loop, a call per end tag that
    // costs the export about 1.5% more instructions than the loop it replaced.
    __attribute__((always_inline)) void EndElement(const TokenRecord& token) {
        const std::string_view endName(text_ + cursor_.SpanStart, cursor_.SpanEnd - cursor_.SpanStart + 1);
        const ptrdiff_t levels = FindClosed(endName);
        if (levels < 0) return StrayEndTag(endName, token);
        if (levels > 0) RepairInside(levels, endName, token);
        ElementRecord& closed = Record(current_);
        closed.Length = token.TokenStart + token.TokenLength - closed.Start;
        closed.TagLengths = (closed.TagLengths & kStartTagLengthMask) |
                            ((static_cast<uint32_t>(token.TokenLength) & kEndTagLengthMask) << kEndTagLengthShift);
        if (index_.Active()) index_.Remove(InnermostName());
        --top_;
        lastChild_ = current_;
        current_ = closed.Parent;
    }

    // Levels outward from the innermost open element to the one the end tag closes; -1 for none.
    ptrdiff_t FindClosed(std::string_view endName) {
        if (top_ == 0) return -1;
        if (Closes(InnermostName(), endName, ignoreCase_)) return 0;
        return FindClosedFurtherOut(endName);
    }

    // The walk outward past the innermost open element, and the index once the walks cost too much.
    ptrdiff_t FindClosedFurtherOut(std::string_view endName) {
        if (index_.Active() && !index_.CanClose(endName)) return -1;
        for (size_t k = 1; k < top_; ++k)
            if (Closes(OpenNameIndex::OpenName(open_[top_ - 1 - k], text_), endName, ignoreCase_))
                return static_cast<ptrdiff_t>(k);
        missCost_ += top_;
        if (!index_.Active() && missCost_ > kIndexAfterMisses) index_.Build(open_, top_, text_);
        return -1;
    }

    // An end tag that names no open element closes nothing.
    void StrayEndTag(std::string_view endName, const TokenRecord& token) {
        MarkFault();
        if (document_.errorText_.empty()) document_.errorText_ = NoStartTagMessage(endName, token.TokenStart);
    }

    // The end tag closes an element further out: the levels elements inside it are closed by repair,
    // after which it is the innermost.
    void RepairInside(ptrdiff_t levels, std::string_view endName, const TokenRecord& token) {
        Record(0).FlagsAndDepth |= kNotWellFormed;
        const int32_t slashOffset = token.TokenStart + 1;
        for (ptrdiff_t k = 0; k < levels; ++k) {
            if (document_.errorText_.empty())
                document_.errorText_ = MismatchMessage(endName, slashOffset, InnermostName(), Record(current_).Start);
            CloseByRepair();
        }
    }

    // The document is not well-formed, and the innermost open element holds the fault. (The first
    // fault's message becomes the document's error text; the callers build it only then.)
    void MarkFault() {
        Record(0).FlagsAndDepth |= kNotWellFormed;
        Record(current_).FlagsAndDepth |= kContentError;
    }

    // At the end of the text every element still open is closed by repair, innermost first.
    void CloseUnended() {
        if (top_ > 0) Record(0).FlagsAndDepth |= kNotWellFormed;
        while (top_ > 0) {
            if (document_.errorText_.empty())
                document_.errorText_ = NotEndedMessage(InnermostName(), Record(current_).Start);
            CloseByRepair();
        }
    }

    // Closes the innermost open element where it started. Its children move up behind it among its
    // parent's children; their Parent fields are brought up to date once, by SettleMovedParents.
    void CloseByRepair() {
        const TokenRecord& entry = open_[top_ - 1];
        ElementRecord& closed = Record(current_);
        const int32_t up = closed.Parent;
        int32_t upLast = current_;  // the parent's last child once this one is closed
        closed.Length = entry.TokenLength;
        closed.TagLengths &= kStartTagLengthMask;
        closed.FlagsAndDepth |= kEndTagMissing;
        if (closed.Has(kContentError)) {
            closed.FlagsAndDepth &= ~kContentError;
            Record(up).FlagsAndDepth |= kContentError;
        }
        if (closed.FirstChild != 0) {
            ElementRecord& firstMoved = Record(closed.FirstChild);
            const int32_t lastMoved = firstMoved.PreviousSibling;
            closed.NextSibling = closed.FirstChild;  // it was its parent's last child
            firstMoved.PreviousSibling = current_;
            Record(Record(up).FirstChild).PreviousSibling = lastMoved;
            upLast = lastMoved;
            closed.FirstChild = 0;
            childrenMoved_ = true;
        }
        if (index_.Active()) index_.Remove(InnermostName());
        --top_;
        lastChild_ = upLast;
        current_ = up;
    }

    // An element whose parent was closed by repair now belongs to that parent's own parent. Parents
    // come before their children, so one pass in index order settles every chain of moves.
    void SettleMovedParents() {
        if (!childrenMoved_) return;
        for (int32_t i = first_; i < document_.usedCount_; ++i) {
            ElementRecord& record = Record(i);
            if (record.Parent >= first_ && Record(record.Parent).Has(kEndTagMissing))
                record.Parent = Record(record.Parent).Parent;
        }
    }

    ElementRecord& Record(int32_t index) { return document_.Record(index); }
    int32_t LastChildOf(int32_t element) {
        const int32_t first = Record(element).FirstChild;
        return first != 0 ? Record(first).PreviousSibling : 0;
    }
    std::string_view InnermostName() const { return OpenNameIndex::OpenName(open_[top_ - 1], text_); }

    XmlDocument& document_;
    TextCursor& cursor_;
    const char* const text_;  // the cursor's text, which stays in place for the whole parse
    const bool ignoreCase_;
    const uint32_t baseDepth_;  // depth of the parent below which the elements are added
    // The open elements' start tags, innermost last, in open_[0, top_ - 1] (a name is read where it
    // lies in the text); the next token is scanned into open_[top_], and top_ + 1 < open_.size().
    OpenStack open_;
    size_t top_ = 0;
    // The attribute pairs found so far; pairs_.Used of the document's buffer are taken.
    PairSink pairs_;
    const bool withPairs_;
    // The record of the innermost open element, open_[top_ - 1]; the parent while none is open.
    int32_t current_;
    // The last child of current_, 0 while it has none: where the next element links in, kept here so
    // that linking it needs no read of the records just written.
    int32_t lastChild_;
    // The first record this parse added, 0 until it adds one; records [first_, usedCount_) are all its.
    int32_t first_ = 0;
    // Set when an element closed by repair had children: some records' Parent still names an element
    // marked kEndTagMissing, until SettleMovedParents.
    bool childrenMoved_ = false;
    // Open elements compared with end tags that closed nothing. Once it passes kIndexAfterMisses,
    // index_ is active and holds the names of open_[0, top_ - 1].
    size_t missCost_ = 0;
    OpenNameIndex index_;
};

int32_t XmlDocument::ParseElements(int32_t parent, TextCursor& cursor) {
    return ElementParser(*this, parent, cursor).Run();
}

}  // namespace pbx
