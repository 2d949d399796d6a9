// SPDX-License-Identifier: MIT
// The plain parse model; see reference_model.h.
#include "xml/reference_model.h"

#include <cstring>
#include <sstream>

#include "core/text1250.h"
#include "xml/document.h"
#include "xml/scanner.h"

namespace pbxtest {
namespace {

using pbx::ElementRecord;

// Tokens from the stepwise scanner are turned into a table of linked element records, which
// CompareRecords can then hold against another parser's table. ModelParse appends a record for
// each start tag and keeps a stack of open tags in step with the current element. An end tag
// closes the nearest open tag that Closes accepts, and tags left open inside it go through Repair,
// as do those still open at the end of the text. CompareScanners separately checks that the two
// scanners agree token by token.
bool Closes(const std::string& open, const std::string& name, bool ignoreCase) {
    if (open.size() < name.size()) return false;
    std::string head = open.substr(0, name.size());
    if (ignoreCase ? !pbx::EqualsNoCase(head, name) : head != name) return false;
    if (open.size() == name.size()) return true;
    char c = open[name.size()];
    // The open tag's text may run on after the name, but only from one of these characters. An end
    // tag a closes an open a[1] or a=b, but not ab.
    return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
}

// Record 0 is the document and c is the innermost open element, or 0 when none is open. The stack
// and the chain of parents from c have the same length and order, so the two must always be
// changed together.
struct Model {
    std::vector<ElementRecord> r;
    std::vector<pbx::TokenRecord> open;  // innermost last
    int32_t c = 0;
    std::string error;

    // The first error is kept and later ones are dropped.
    void SetError(const std::string& text) {
        if (error.empty()) error = text;
    }

    // Closes the current element without an end tag: it shrinks to its start tag, and its children
    // become the siblings that follow it. In <a><b><c/></a> this leaves b and c side by side under
    // a. At least one element must be open. The current element is the last child of its parent,
    // so no later sibling is lost by the relinking.
    void Repair() {
        int32_t u = c;
        int32_t up = r[u].Parent;
        r[u].TagLengths &= pbx::kStartTagLengthMask;
        r[u].Length = open.back().TokenLength;
        r[u].FlagsAndDepth |= pbx::kEndTagMissing;
        // The faulty content now lies in the parent, so the mark moves there with it.
        if (r[u].FlagsAndDepth & pbx::kContentError) {
            r[u].FlagsAndDepth &= ~pbx::kContentError;
            r[up].FlagsAndDepth |= pbx::kContentError;
        }
        // Collect the children, then link them in one at a time after u.
        std::vector<int32_t> children;
        for (int32_t k = r[u].FirstChild; k != 0; k = r[k].NextSibling) children.push_back(k);
        r[u].FirstChild = 0;
        int32_t previous = u;
        // Only the links are changed here; the moved children keep the flags and depth they were
        // given when read.
        for (int32_t k : children) {
            r[k].Parent = up;
            r[previous].NextSibling = k;
            r[k].PreviousSibling = previous;
            previous = k;
        }
        if (!children.empty()) {
            r[children.back()].NextSibling = 0;
            // The first child's PreviousSibling holds the last child, and after the move that is
            // the last of the moved children. Without this, the next element appended to the
            // parent would be linked after the wrong one.
            r[r[up].FirstChild].PreviousSibling = children.back();
        }
        open.pop_back();
        c = up;
    }
};

}  // namespace

ModelDocument ModelParse(const std::string& text, uint32_t flags) {
    ModelDocument out;
    Model m;
    m.r.push_back(ElementRecord{});
    // CompareRecords compares raw bytes, so every byte of the record has to be set.
    std::memset(&m.r[0], 0, sizeof(ElementRecord));
    if (text.empty()) {
        out.records = m.r;
        out.errorText = "Empty document";
        return out;
    }
    const bool ignoreCase = (flags & pbx::kNamesIgnoreCase) != 0;
    pbx::TextCursor cursor(text, flags);
    int32_t first = 0;
    for (;;) {
        pbx::TokenRecord token;
        int32_t kind = pbx::ScanTokenStepwise(cursor, token);
        if (kind == pbx::kEndOfText) break;
        if (kind == pbx::kStartTagToken) {
            // The size before the append is the new record's index. The reference below is taken
            // after the append, which may move the whole vector.
            int32_t e = static_cast<int32_t>(m.r.size());
            m.r.push_back(ElementRecord{});
            if (first == 0) first = e;
            ElementRecord& rec = m.r.back();
            rec.Parent = m.c;
            rec.NextSibling = 0;
            rec.FirstChild = 0;
            uint32_t f = 0;
            // A first child points back to itself, and otherwise to the last child, so appending
            // needs no walk along the siblings. With children 2, 3 and 4, record 2 points back to
            // 4, 3 to 2 and 4 to 3.
            if (m.r[m.c].FirstChild == 0) {
                m.r[m.c].FirstChild = e;
                rec.PreviousSibling = e;
                f = pbx::kFirstOfParent;
            } else {
                int32_t fc = m.r[m.c].FirstChild;
                int32_t last = m.r[fc].PreviousSibling;
                m.r[last].NextSibling = e;
                rec.PreviousSibling = last;
                m.r[fc].PreviousSibling = e;
            }
            // The depth is the number of elements open before this one is pushed, so a root
            // element has depth 0.
            rec.FlagsAndDepth = f | (static_cast<uint32_t>(m.open.size()) & pbx::kDepthMask);
            rec.Start = token.TokenStart;
            rec.TagLengths = static_cast<uint32_t>(token.TokenLength) & pbx::kStartTagLengthMask;
            // For a self-closing tag this is final; for any other it stands until an end tag
            // extends it.
            rec.Length = token.TokenLength;
            if (!(token.TokenFlags & pbx::kSelfClosing)) {
                m.open.push_back(token);
                m.c = e;
            }
        } else if (kind == pbx::kEndTagToken) {
            std::string name = pbx::CursorText(cursor);
            int found = -1;
            // The search runs from the innermost open tag outwards, so k is also the number of
            // tags left open inside the match.
            for (int k = 0; k < static_cast<int>(m.open.size()); ++k) {
                if (Closes(m.open[m.open.size() - 1 - k].TokenText, name, ignoreCase)) {
                    found = k;
                    break;
                }
            }
            // An end tag that matches nothing closes nothing: the current element stays open and
            // only the error marks are set.
            if (found < 0) {
                m.r[0].FlagsAndDepth |= pbx::kNotWellFormed;
                m.r[m.c].FlagsAndDepth |= pbx::kContentError;
                m.SetError("No start tag for end tag '" + name + "' at offset " + std::to_string(token.TokenStart));
                continue;
            }
            int32_t mIndex = m.c;
            // Climbing as many parents as stack entries were passed reaches the record of the
            // matching start tag.
            for (int k = 0; k < found; ++k) mIndex = m.r[mIndex].Parent;
            // Runs from the start of the start tag to the end of the end tag: an end tag of 4
            // bytes beginning 4 bytes after Start gives 8.
            m.r[mIndex].Length = token.TokenStart + token.TokenLength - m.r[mIndex].Start;
            m.r[mIndex].TagLengths = (m.r[mIndex].TagLengths & pbx::kStartTagLengthMask) |
                                     ((static_cast<uint32_t>(token.TokenLength) & pbx::kEndTagLengthMask) << 22);
            if (found > 0) m.r[0].FlagsAndDepth |= pbx::kNotWellFormed;
            for (int k = 0; k < found; ++k) {
                // The message must be built before Repair, which pops the tag it names and moves
                // the current element.
                m.SetError("End tag '" + name + "' at offset " + std::to_string(token.TokenStart + 1) +
                           " does not match start tag '" + m.open.back().TokenText + "' at offset " +
                           std::to_string(m.r[m.c].Start));
                m.Repair();
            }
            // The repairs have removed everything above the match, so the top of the stack is now
            // the matched tag itself.
            m.open.pop_back();
            m.c = m.r[mIndex].Parent;
        } else if (kind == pbx::kErrorToken) {
            m.r[0].FlagsAndDepth |= pbx::kNotWellFormed;
            m.r[m.c].FlagsAndDepth |= pbx::kContentError;
            m.SetError(token.TokenText);
        }
    }
    // Has to be tested before the loop below empties the stack.
    if (!m.open.empty()) m.r[0].FlagsAndDepth |= pbx::kNotWellFormed;
    while (!m.open.empty()) {
        m.SetError("Element '" + m.open.back().TokenText + "' at offset " + std::to_string(m.r[m.c].Start) +
                   " not ended");
        m.Repair();
    }
    m.r[0].Length = static_cast<int32_t>(text.size());
    if (first < 1) {
        // This message and the one about a sibling replace an earlier error rather than give way
        // to it.
        m.error = "No root element";
    } else {
        m.r[0].FirstChild = first;
        // Repair can create the sibling: in <a><b/> the unclosed a lets b move up beside it, so
        // this message replaces the one about a not being ended.
        if (m.r[first].NextSibling != 0) m.error = "Root element has sibling";
    }
    out.wellFormed = !(m.r[0].FlagsAndDepth & pbx::kNotWellFormed) && m.r[0].FirstChild != 0 &&
                     m.r[m.r[0].FirstChild].NextSibling == 0;
    out.records = std::move(m.r);
    out.errorText = std::move(m.error);
    return out;
}

std::string CompareScanners(const std::string& text, uint32_t flags) {
    pbx::TextCursor fast(text, flags);
    pbx::TextCursor slow(text, flags);
    pbx::TokenRecord a;
    pbx::TokenRecord b;
    for (int n = 0;; ++n) {
        const int32_t offset = fast.NextOffset;
        const int32_t ka = pbx::ScanToken(fast, a);
        const int32_t kb = pbx::ScanTokenStepwise(slow, b);
        const bool sameToken = ka == kb && a.Kind == b.Kind && a.TokenStart == b.TokenStart &&
                               a.TokenLength == b.TokenLength && a.TokenFlags == b.TokenFlags &&
                               fast.NextOffset == slow.NextOffset;
        // For an end tag the name is compared through the cursor's span below; for the remaining
        // kinds a difference in the text is not counted.
        const bool usesText = ka == pbx::kStartTagToken || ka == pbx::kInstructionToken || ka == pbx::kErrorToken;
        const bool sameText = !usesText || a.TokenText == b.TokenText;
        const bool sameSpan = ka != pbx::kEndTagToken ||
                              (fast.SpanStart == slow.SpanStart && fast.SpanEnd == slow.SpanEnd);
        if (!sameToken || !sameText || !sameSpan) {
            std::ostringstream why;
            why << "token " << n << " at offset " << offset << ": kind " << ka << "/" << kb << " length "
                << a.TokenLength << "/" << b.TokenLength << " flags " << a.TokenFlags << "/" << b.TokenFlags
                << " text '" << a.TokenText << "'/'" << b.TokenText << "' span " << fast.SpanStart << "-"
                << fast.SpanEnd << "/" << slow.SpanStart << "-" << slow.SpanEnd;
            return why.str();
        }
        // The kinds were found equal above, so both scanners have reached the end together.
        if (ka == pbx::kEndOfText) return {};
    }
}

std::string CompareRecords(const std::vector<pbx::ElementRecord>& expected,
                           const std::vector<pbx::ElementRecord>& actual) {
    if (expected.size() != actual.size())
        return "record count " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ElementRecord& e = expected[i];
        const ElementRecord& a = actual[i];
        // Compares the records byte for byte, so a new field is checked without a change here,
        // although the message below would not show it.
        if (std::memcmp(&e, &a, sizeof e) != 0) {
            std::ostringstream why;
            why << "record " << i << ": {Start,Length,TagLengths,Flags,Parent,First,Next,Previous} = {" << a.Start
                << "," << a.Length << "," << std::hex << a.TagLengths << "," << a.FlagsAndDepth << std::dec << ","
                << a.Parent << "," << a.FirstChild << "," << a.NextSibling << "," << a.PreviousSibling
                << "}, expected {" << e.Start << "," << e.Length << "," << std::hex << e.TagLengths << ","
                << e.FlagsAndDepth << std::dec << "," << e.Parent << "," << e.FirstChild << "," << e.NextSibling << ","
                << e.PreviousSibling << "}";
            return why.str();
        }
    }
    return {};
}

}  // namespace pbxtest
