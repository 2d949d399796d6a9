// SPDX-License-Identifier: MIT
// Fuzz target of the XML reader: loads any bytes with and without case-blind names, checks the
// element table against the plain model of the parse and the everyday scanner against the stepwise
// one, then walks every element through the navigation operations and reads every attribute; and
// holds everything the reader returns to the reader it replaced, byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "xml/document.h"
#include "xml/internal.h"
#include "xml/oracle_compare.h"
#include "xml/reference_model.h"

namespace {

using namespace pbx;

// Inputs up to this size are also parsed by the model, whose worst case is quadratic.
constexpr size_t kModelLimit = 16384;
// Inputs up to this size are also compared with the reader it replaced, every attribute name a
// reader could ask for of every tag read by both.
constexpr size_t kOracleLimit = 4096;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_xml: %s: %s\n", what, detail.c_str());
    std::abort();
}

void Check(bool condition, const char* what, const std::string& detail = {}) {
    if (!condition) Fail(what, detail);
}

// The attribute names a reader of the start tag would ask for: every run of name bytes outside
// quotes, and a few slices that are not names at all.
std::vector<std::string> AttributeNames(const XmlDocument& doc, int32_t index) {
    const std::string& text = doc.DocumentText();
    const ElementRecord& record = doc.Element(index);
    const size_t start = static_cast<size_t>(record.Start) + 1;
    const size_t end = std::min(text.size(), static_cast<size_t>(record.Start) + record.StartTagLength());
    std::vector<std::string> names;
    size_t i = start;
    while (i < end) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const size_t close = text.find(c, i + 1);
            i = close == std::string::npos ? end : close + 1;
            continue;
        }
        const std::string_view stops = " \t\r\n=>/?'\"";
        if (stops.find(c) != std::string_view::npos) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < end && stops.find(text[j]) == std::string_view::npos) ++j;
        names.emplace_back(text, i, j - i);
        i = j;
    }
    if (end > start) {
        names.emplace_back(text, start, end - start);  // the whole tag as a name
        names.emplace_back(text, end - 1, 1);
    }
    names.emplace_back("");
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void Visit(XmlDocument& doc, std::vector<bool>& seen, int32_t& visited) {
    const int32_t index = doc.CurrentIndex();
    Check(index > 0 && index < doc.UsedCount(), "current index out of range", std::to_string(index));
    Check(!seen[index], "element visited twice", std::to_string(index));
    seen[index] = true;
    ++visited;
    const ElementRecord& record = doc.Element(index);
    Check(record.Parent == doc.ParentIndex(), "parent of the current element", std::to_string(index));
    Check(record.Start >= 0 && record.Length > 0 &&
              static_cast<size_t>(record.Start) + record.Length <= doc.DocumentText().size(),
          "element span outside the text", std::to_string(index));
    Check(doc.DocumentText()[record.Start] == '<', "element does not start at '<'", std::to_string(index));

    // The element is found by its own name from the sibling before it.
    const std::string name(doc.ElementName(index));
    Check(!name.empty(), "element without a name", std::to_string(index));
    const ElementRecord& parent = doc.Element(record.Parent);
    const int32_t before = parent.FirstChild == index ? 0 : record.PreviousSibling;
    Check(XmlReaderInternals::FindNamedElement(doc, record.Parent, before, name) == index, "search by own name", name);

    // Every attribute as GetAttribute reads it, shortcut included, and as the general token walk does.
    for (const std::string& attribute : AttributeNames(doc, index)) {
        const std::string value = doc.GetAttribute(attribute);
        Check(value.size() <= doc.DocumentText().size(), "attribute value longer than the text", attribute);
        TextCursor cursor = TextCursor::OverTerminated(doc.DocumentText(), doc.Flags());
        cursor.NextOffset = record.Start + 1;
        const std::string walked = FindAttribute(cursor, attribute) ? DecodeEntities(CursorText(cursor)) : "";
        Check(value == walked, "GetAttribute differs from the token walk", attribute);
    }
}

// Every element, depth first, through FindElement, FindChildElement, IntoElement and OutOfElement.
void Walk(XmlDocument& doc) {
    std::vector<bool> seen(doc.UsedCount(), false);
    int32_t visited = 0;
    while (doc.FindElement()) {
        size_t depth = 0;
        for (;;) {
            Visit(doc, seen, visited);
            if (doc.FindChildElement()) {
                Check(doc.IntoElement(), "IntoElement after a child was found");
                ++depth;
                continue;
            }
            bool descended = false;
            while (depth > 0) {
                Check(doc.OutOfElement(), "OutOfElement inside the tree");
                --depth;
                if (doc.FindChildElement()) {
                    Check(doc.IntoElement(), "IntoElement after a sibling was found");
                    ++depth;
                    descended = true;
                    break;
                }
            }
            if (!descended) break;
        }
        Check(doc.ParentIndex() == 0, "walk left the top level");
    }
    Check(visited == doc.UsedCount() - 1, "elements not reached by navigation",
          std::to_string(visited) + " of " + std::to_string(doc.UsedCount() - 1));
    Check(!doc.OutOfElement(), "OutOfElement at the top level");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size <= kOracleLimit) {
        const std::string difference = pbxtest::CompareWithOracle(input, false);
        Check(difference.empty(), "differs from the reader it replaced", difference);
    }
    XmlDocument doc;
    for (uint32_t flags : {0u, kNamesIgnoreCase}) {
        doc.SetFlags(flags);
        const bool wellFormed = doc.Load(input);
        const std::string& text = doc.DocumentText();
        Check(text == input.substr(0, input.find('\0')), "document text");
        Check(wellFormed == doc.ErrorText().empty(), "verdict and error text disagree", doc.ErrorText());

        const std::string scanners = pbxtest::CompareScanners(text, flags);
        Check(scanners.empty(), "scanners disagree", scanners);

        if (size <= kModelLimit) {
            const pbxtest::ModelDocument model = pbxtest::ModelParse(text, flags);
            Check(model.wellFormed == wellFormed, "verdict differs from the model");
            Check(model.errorText == doc.ErrorText(), "error text differs from the model",
                  doc.ErrorText() + " / " + model.errorText);
            std::vector<ElementRecord> records;
            for (int32_t i = 0; i < doc.UsedCount(); ++i) records.push_back(doc.Element(i));
            const std::string difference = pbxtest::CompareRecords(model.records, records);
            Check(difference.empty(), "records differ from the model", difference);
        }

        // Navigation with the other case rule too: the flags at search time govern the searches.
        Walk(doc);
        doc.SetFlags(flags ^ kNamesIgnoreCase);
        XmlReaderInternals::SetPositions(doc, 0, 0, 0);
        Walk(doc);

        const std::string decoded = DecodeEntities(input);
        Check(decoded.size() <= input.size(), "decoded text longer than its input");
    }
    return 0;
}
