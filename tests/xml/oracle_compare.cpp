// SPDX-License-Identifier: MIT
// The XML reader against the reader it replaced; see oracle_compare.h.
#include "xml/oracle_compare.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "xml/document.h"
#include "xml/internal.h"
#include "xml/oracle/document.h"
#include "xml/oracle/internal.h"

namespace pbxtest {
namespace {

using NewDocument = pbx::XmlDocument;
using OldDocument = pbxoracle::XmlDocument;

// Loads one text into two XML readers and returns a message for the first point where they
// disagree. CompareWithOracle does the loads, CompareLoaded checks what they produced, and
// CompareAttributes and CompareWalk then put both documents at the same positions and issue the
// same reads. One Comparison is passed through them all, and its first recorded difference stops
// the rest. The tables are compared before any read, because the first reader's counts and records
// steer both documents. RandomTags makes texts for such a comparison, and Quoted keeps unprintable
// bytes legible in the messages.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The names a reader of the start tag could ask for: every run of bytes between the tag's stops,
// quoted parts included, each also with a byte cut off, with another letter case and with the bytes
// by which a wanted name goes on past a name of the text; the whole tag; and the empty name.
std::vector<std::string> WantedNames(std::string_view tag) {
    std::vector<std::string> names;
    const std::string_view stops = " \t\r\n=>/?";
    size_t i = 0;
    while (i < tag.size()) {
        if (stops.find(tag[i]) != std::string_view::npos) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < tag.size() && stops.find(tag[j]) == std::string_view::npos) ++j;
        // For Data x="1" the runs are Data, x and "1" with its quotes. Data adds Data, Dat, DATA,
        // Data=x, Data/ and Datax; a one-byte run gets no shortened form, as the empty name is
        // added below.
        const std::string name(tag.substr(i, j - i));
        names.push_back(name);
        if (name.size() > 1) names.push_back(name.substr(0, name.size() - 1));
        std::string upper = name;
        // ASCII letters alone change case; bytes from 0x80 up stay as they are.
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        names.push_back(upper);
        names.push_back(name + "=x");
        names.push_back(name + "/");
        names.push_back(name + "x");
        // A run adds up to six names, so the list holds at most 406 here and 408 with the two
        // added below.
        if (names.size() > 400) break;
        i = j;
    }
    names.emplace_back(tag);
    names.emplace_back("");
    // unique drops neighbouring duplicates alone, so the list has to be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

struct Comparison {
    std::string difference;

    // Keeps the first difference and returns false from then on, even for a check that holds, so
    // that a caller testing the result stops. The message must not be empty, since an empty
    // difference means that all agreed so far.
    bool Same(bool same, const std::string& what) {
        if (!same && difference.empty()) difference = what;
        return same && difference.empty();
    }
};

// The indexes can be compared directly, because CompareLoaded finds both element tables equal
// before any walk begins.
bool SamePositions(const NewDocument& a, const OldDocument& b) {
    return a.ParentIndex() == b.ParentIndex() && a.CurrentIndex() == b.CurrentIndex() &&
           a.ChildIndex() == b.ChildIndex() && a.PositionKind() == b.PositionKind();
}

// Reads every attribute a reader could ask for of every element, both documents standing on it.
void CompareAttributes(NewDocument& a, OldDocument& b, Comparison& result, const std::string& context) {
    const std::string& text = a.DocumentText();
    // Index 0 stands for no element, so the elements run from 1 to UsedCount() - 1.
    for (int32_t index = 1; index < a.UsedCount() && result.difference.empty(); ++index) {
        const pbx::ElementRecord& record = a.Element(index);
        const size_t start = static_cast<size_t>(record.Start);
        // The tag as written, and the rest of the text after it, which the readers may read on into.
        const size_t end = std::min(text.size(), start + std::max<size_t>(record.StartTagLength(), 1) + 24);
        // The view begins after the "<". A tag of 8 bytes at offset 10 in a long text gives an end
        // of 42 and a view of 31 bytes; counting the tag as at least one byte long keeps that
        // length from wrapping below zero.
        const std::vector<std::string> names = WantedNames(std::string_view(text).substr(start + 1, end - start - 1));
        // These flags apply at read time and are set independently of those the text was loaded
        // with.
        for (const uint32_t flags : {0u, pbx::kNamesIgnoreCase}) {
            a.SetFlags(flags);
            b.SetFlags(flags);
            // Places both documents on the element without a navigation call, so that a difference
            // found here comes from the attribute read.
            pbx::XmlReaderInternals::SetPositions(a, record.Parent, index, 0);
            pbxoracle::XmlReaderInternals::SetPositions(b, record.Parent, index, 0);
            for (const std::string& name : names) {
                const std::string expected = b.GetAttribute(name);
                const std::string got = a.GetAttribute(name);
                const std::string where = context + " element " + std::to_string(index) + " flags " +
                                          std::to_string(flags) + " name " + Quoted(name);
                if (!result.Same(got == expected,
                                 "GetAttribute " + where + ": " + Quoted(got) + ", was " + Quoted(expected)))
                    return;
                // The view is held to the same expected value, so the two ways of reading an
                // attribute must also agree with each other.
                const std::string viewed(a.AttributeView(name));
                if (!result.Same(viewed == expected, "AttributeView " + where + ": " + Quoted(viewed))) return;
            }
        }
    }
    // Reads with no element current, and for a null name.
    pbx::XmlReaderInternals::SetPositions(a, 0, 0, 0);
    pbxoracle::XmlReaderInternals::SetPositions(b, 0, 0, 0);
    result.Same(a.GetAttribute("a") == b.GetAttribute("a"), context + " attribute with no element current");
    // Slot 0 is counted too, so element 1 exists once the count is above 1.
    if (a.UsedCount() > 1) {
        pbx::XmlReaderInternals::SetPositions(a, 0, 1, 0);
        pbxoracle::XmlReaderInternals::SetPositions(b, 0, 1, 0);
        // A default string_view has a null data pointer, unlike the empty name in the list above,
        // which points at a string's zero byte.
        result.Same(a.GetAttribute(std::string_view()) == b.GetAttribute(std::string_view()),
                    context + " attribute of a null name");
    }
}

// The same walk in both: depth first through the navigation operations, by any name and then by
// each element's own name, the positions and results compared after every step.
void CompareWalk(NewDocument& a, OldDocument& b, Comparison& result, const std::string& context) {
    // The empty name matches any element. The list stops at eight entries, so at most seven
    // elements give their own name, and repeated names stay in.
    std::vector<std::string> names = {""};
    for (int32_t index = 1; index < a.UsedCount() && names.size() < 8; ++index)
        names.emplace_back(a.ElementName(index));
    for (const uint32_t flags : {0u, pbx::kNamesIgnoreCase}) {
        for (const std::string& name : names) {
            a.SetFlags(flags);
            b.SetFlags(flags);
            // With nothing current, the first FindChildElement makes the root current before it
            // looks for a child.
            pbx::XmlReaderInternals::SetPositions(a, 0, 0, 0);
            pbxoracle::XmlReaderInternals::SetPositions(b, 0, 0, 0);
            const std::string where = context + " walk flags " + std::to_string(flags) + " name " + Quoted(name);
            int steps = 0;
            // Both results are computed before the call, so both documents have moved by the time
            // their positions are compared here.
            auto step = [&](bool got, bool expected, const char* what) {
                ++steps;
                return result.Same(got == expected && SamePositions(a, b),
                                   where + ": " + what + " at step " + std::to_string(steps));
            };
            // The bound ends a walk that would otherwise go round in circles; with 3 used slots it
            // is 20 steps. It is tested once per pass, and a pass counts up to three steps.
            while (steps < 4 * a.UsedCount() + 8) {
                const bool found = a.FindChildElement(name);
                if (!step(found, b.FindChildElement(name), "FindChildElement")) return;
                if (found) {
                    if (!step(a.IntoElement(), b.IntoElement(), "IntoElement")) return;
                    continue;
                }
                const bool next = a.FindElement(name);
                if (!step(next, b.FindElement(name), "FindElement")) return;
                if (next) continue;
                // Leaving an element keeps it as the current child, so the next FindChildElement
                // resumes after it. In <r><a/><b/></r> the walk enters a, moves on to b, leaves to
                // r, finds nothing after b and ends when r has no parent to leave to.
                const bool out = a.OutOfElement();
                if (!step(out, b.OutOfElement(), "OutOfElement")) return;
                if (!out) break;
            }
        }
    }
}

void CompareLoaded(NewDocument& a, OldDocument& b, bool wellFormedA, bool wellFormedB, Comparison& result,
                   const std::string& context, bool reads) {
    if (!result.Same(wellFormedA == wellFormedB, context + " verdict")) return;
    if (!result.Same(a.ErrorText() == b.ErrorText(),
                     context + " error text " + Quoted(a.ErrorText()) + ", was " + Quoted(b.ErrorText())))
        return;
    if (!result.Same(a.DocumentText() == b.DocumentText(), context + " document text")) return;
    // The loop below reads both tables up to the first reader's count, so the counts have to agree
    // first.
    if (!result.Same(a.UsedCount() == b.UsedCount() && a.TableSize() == b.TableSize(),
                     context + " used count " + std::to_string(a.UsedCount()) + " table size " +
                         std::to_string(a.TableSize()) + ", was " + std::to_string(b.UsedCount()) + " " +
                         std::to_string(b.TableSize())))
        return;
    if (!result.Same(SamePositions(a, b), context + " positions after Load")) return;
    for (int32_t index = 0; index < a.UsedCount(); ++index) {
        static_assert(sizeof(pbx::ElementRecord) == sizeof(pbxoracle::ElementRecord));
        // The byte comparison takes in whole records, so both readers must lay out their fields
        // alike; the assertion catches a record whose size changes in one of them.
        const bool same = std::memcmp(&a.Element(index), &b.Element(index), sizeof(pbx::ElementRecord)) == 0;
        if (!result.Same(same, context + " record " + std::to_string(index))) return;
        if (!result.Same(a.ElementName(index) == b.ElementName(index), context + " name " + std::to_string(index)))
            return;
    }
    if (!reads) return;
    CompareAttributes(a, b, result, context);
    // After an attribute difference the walk would add nothing, since the first difference is the
    // one kept.
    if (result.difference.empty()) CompareWalk(a, b, result, context);
}

}  // namespace

std::string CompareWithOracle(std::string_view text, bool thorough) {
    Comparison result;
    // One document of each kind for all loads, as the driver's acknowledgement wait keeps its own, so
    // that what a load leaves behind is compared too; and a fresh one for every load.
    NewDocument keptA;
    OldDocument keptB;
    // Each round loads the text into fresh documents and then into the kept ones, which hold an
    // earlier load from the second round on.
    for (const uint32_t flags : {0u, pbx::kNamesIgnoreCase}) {
        const std::string context = "load flags " + std::to_string(flags);
        {
            NewDocument a;
            OldDocument b;
            a.SetFlags(flags);
            b.SetFlags(flags);
            const bool wa = a.Load(text);
            const bool wb = b.Load(text);
            CompareLoaded(a, b, wa, wb, result, context, thorough);
            if (!result.difference.empty()) return result.difference;
            if (thorough) {
                // Moved away, the document takes what it holds along.
                NewDocument movedA(std::move(a));
                OldDocument movedB(std::move(b));
                pbx::XmlReaderInternals::SetPositions(movedA, 0, 0, 0);
                pbxoracle::XmlReaderInternals::SetPositions(movedB, 0, 0, 0);
                // Reads the attributes again through the new owners; a and b are not used after
                // the move.
                CompareAttributes(movedA, movedB, result, context + " moved");
                if (!result.difference.empty()) return result.difference;
            }
        }
        // The reads switch the flags and leave their last setting behind, so the flags are set
        // anew before this load.
        keptA.SetFlags(flags);
        keptB.SetFlags(flags);
        const bool wa = keptA.Load(text);
        const bool wb = keptB.Load(text);
        CompareLoaded(keptA, keptB, wa, wb, result, context + " reused", true);
        if (!result.difference.empty()) return result.difference;
    }
    // A difference has returned above, so the string is empty here.
    return result.difference;
}

// The state must not be zero: the shifts would keep it at zero, each draw would take the first
// entry, and every call would return "<a/>". Equal states give equal texts, which lets a run be
// repeated.
std::string RandomTags(uint64_t& state) {
    auto next = [&] {
        // A xorshift step: the new state is also the value drawn, and the caller's variable
        // carries the sequence on to the next call.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Entries listed more than once are drawn more often: a single blank holds three of the nine
    // places among the separators below, about one draw in three.
    auto pick = [&](std::initializer_list<const char*> list) { return *(list.begin() + next() % list.size()); };
    std::string text;
    const int tags = 1 + static_cast<int>(next() % 3);
    for (int t = 0; t < tags; ++t) {
        text += "<";
        // The literal with \x8A is split before its "e", which is a hex digit and would otherwise
        // be read into the escape.
        text += pick({"a", "Data", "DATA", "Msg", "a=b", "a?b", "x\"y", "a'b",
                      "\x8A"
                      "e",
                      "e", "n:m"});
        const int pairs = static_cast<int>(next() % 6);
        for (int i = 0; i < pairs; ++i) {
            // An empty separator runs the next name straight on from what was written before it.
            text += pick({" ", " ", " ", "  ", "\t", "\r\n", "", "/", "?"});
            // About one name in sixteen is a run of 200 to 319 letters.
            if (next() % 16 == 0) {
                text += std::string(200 + next() % 120, 'n');
            } else {
                text += pick({"x", "Field", "Value", "F", "field", "Fi", "a\"b", "a'b", "=", "\"q\"", "x&y", "k>",
                              "Field/x", "y[1]"});
            }
            text += pick({"=", "=", "=", "", " =", "= ", "==", ">"});
            const char* quote = pick({"\"", "\"", "'", "", "\"\""});
            text += quote;
            text += pick({"1", "", "204", "a b", "&amp;", "&lt;x&gt;", "&#65;", "'", "\"", ">", "/>", "&", "x&y;"});
            // About one value in 512 grows by 20000 to 20063 bytes, added before the closing
            // quote.
            if (next() % 512 == 0) text += std::string(20000 + next() % 64, 'v');
            // About seven times in eight the opening quote is written again; otherwise the value
            // stays open and takes in what follows. Where the pair of quotes was drawn, the value
            // stands between two pairs, as in ""1"".
            if (next() % 8 != 0) text += quote;
        }
        // The endings "" and "/" add no ">", so the next tag or the end of the text can come while
        // this one is still open.
        text += pick({"/>", ">", " />", "/ >", "?>", "", "/", ">text</a>", "></Data>", "><b x='1'/></a>"});
    }
    return text;
}

}  // namespace pbxtest
