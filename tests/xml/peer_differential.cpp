// SPDX-License-Identifier: MIT
// Differential test of the XML reader against pugixml and libxml2: for every well-formed file of a
// corpus, the element tree read through the navigation operations (names, order, nesting) and the
// attribute values must be those the peers read. The corpus is the fixtures shipped beside this
// file and the XML files that installed packages keep under /usr/share.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/text1250.h"
#include "xml/document.h"

namespace {

namespace fs = std::filesystem;

// Each file passes through a chain of filters, is parsed by both peers into plain trees of one
// shape, and the reader is then walked in step with each tree. Names and values are converted to
// Windows-1250 before comparison, because the reader is given the text in that code page.
// CompareFile gives each file one outcome, CompareAll gathers the outcomes, and Report turns
// mismatches into test failures. A tree must be numbered before it is compared, since position in
// document order is the first thing checked at each element.
constexpr size_t kMaxFiles = 2000;
// 1048576 bytes; the walk over the installed files applies this limit, the shipped fixtures are
// read at whatever size they have.
constexpr uintmax_t kMaxFileSize = 1 << 20;

// UTF-8 to Windows-1250; false when the text is not UTF-8 or holds a character the code page lacks.
bool Utf8ToCp1250(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        // Unsigned, because a lead byte held in a signed char would be negative and pass the test
        // for ASCII below.
        const unsigned char c = in[i];
        uint32_t code;
        size_t length;
        if (c < 0x80) {
            code = c;
            length = 1;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the high bits and each later byte adds six. For C5 99 the code
            // starts as 0x05 and becomes 0x05 << 6 | 0x19 = 0x159, which is the byte F8 in
            // Windows-1250.
            code = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            length = 4;
        } else
            return false;
        // A sequence cut off by the end of the text is refused here, before the loop would index
        // past the end.
        if (i + length > in.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char t = in[i + k];
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Zero would put a terminator inside the text, and codes beyond 0xFFFF are refused before
        // the code page is asked about them.
        if (code == 0 || code > 0xFFFF) return false;
        const int byte = pbx::WideToCp1250(code);
        if (byte < 0) return false;
        out += static_cast<char>(byte);
        i += length;
    }
    return true;
}

// The common form of both peers' trees. Names and values are already Windows-1250, children are
// elements only and keep document order, and index stays 0 until Number has run over the finished
// tree.
struct PeerElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<PeerElement> children;
    int32_t index = 0;  // in document order from 1, as the reader numbers elements
};

// Numbers the parent before its children, with next carried by reference from one subtree to the
// following one. For <a><b><c/></b><d/></a> and next = 1, a is 1, b is 2, c is 3 and d is 4.
void Number(PeerElement& element, int32_t& next) {
    element.index = next++;
    for (PeerElement& child : element.children) Number(child, next);
}

// Counts the element itself as well as everything below it, so a lone root gives 1.
int32_t Count(const PeerElement& element) {
    int32_t n = 1;
    for (const PeerElement& child : element.children) n += Count(child);
    return n;
}

// Thrown by the peer readers when a name or value has no Windows-1250 form.
struct NotWindows1250 {};

// Throwing lets a failed conversion leave the recursive tree builders at any depth; CompareFile
// catches it and counts the file as skipped.
std::string ToCp1250(std::string_view utf8) {
    std::string out;
    if (!Utf8ToCp1250(utf8, out)) throw NotWindows1250{};
    return out;
}

// pugixml, without its attribute whitespace conversion and line-end normalisation: the values as
// written, with their references replaced, which is what the reader hands out.
PeerElement FromPugi(const pugi::xml_node& node) {
    PeerElement element;
    element.name = ToCp1250(node.name());
    for (const pugi::xml_attribute& a : node.attributes())
        element.attributes.emplace_back(ToCp1250(a.name()), ToCp1250(a.value()));
    // Text, CDATA and other node kinds are passed over, so they take no number and do not shift
    // the indexes of the elements after them.
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element) element.children.push_back(FromPugi(child));
    return element;
}

// libxml2 splits a name into a namespace and a local part, while the reader is asked for names as
// written. The prefix is joined on again, so prefix xlink and name href give xlink:href.
std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
    std::string qualified;
    if (ns != nullptr && ns->prefix != nullptr)
        qualified = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
    return qualified + reinterpret_cast<const char*>(name);
}

PeerElement FromLibxml(xmlDocPtr doc, xmlNodePtr node) {
    PeerElement element;
    element.name = ToCp1250(QualifiedName(node->ns, node->name));
    // libxml2 keeps namespace declarations apart from the properties. They are added as ordinary
    // attributes named xmlns or xmlns:prefix, which is how they stand in the tag; their place in
    // the list does not matter, since values are looked up by name.
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
        std::string name = ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns";
        element.attributes.emplace_back(ToCp1250(name),
                                        ToCp1250(ns->href ? reinterpret_cast<const char*>(ns->href) : ""));
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        // The returned string belongs to the caller and is null when the attribute has no content.
        // It is copied and freed before ToCp1250 runs, because that call can throw and would leave
        // it unfreed.
        xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        element.attributes.emplace_back(ToCp1250(QualifiedName(a->ns, a->name)), ToCp1250(text));
    }
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE) element.children.push_back(FromLibxml(doc, child));
    return element;
}

// libxml2 normalises whitespace in attribute values as XML asks; the reader hands values out as
// written. Values are compared with libxml2 where that normalisation cannot have changed them.
enum class Values { Exact, UnlessWhitespace };

// The reader must already stand on the element that peer describes. When no difference is found it
// stands there again on return, which the loop over the children relies on; after a difference its
// position is unspecified and the walk ends.
std::string CompareElement(pbx::XmlDocument& doc, const PeerElement& peer, const std::string& path, Values values) {
    if (doc.CurrentIndex() != peer.index)
        return path + ": the reader stands on element #" + std::to_string(doc.CurrentIndex()) + ", the peer's is #" +
               std::to_string(peer.index);
    const std::string_view name = doc.ElementName(peer.index);
    if (name != peer.name) return path + ": the reader's name is '" + std::string(name) + "'";
    for (const auto& [attribute, expected] : peer.attributes) {
        const std::string value = doc.GetAttribute(attribute);
        // A value written as a, tab, b comes from libxml2 with a space in place of the tab, so
        // such a value is left out of this comparison. The pugixml run still compares it exactly.
        if (values == Values::UnlessWhitespace && value.find_first_of("\t\n\r") != std::string::npos) continue;
        if (value != expected)
            return path + ": attribute " + attribute + " reads '" + value + "', the peer's is '" + expected + "'";
    }
    // Counts children by name only to label the path, so the second item under root is reported as
    // /root/item[2].
    std::map<std::string, int> seen;
    for (const PeerElement& child : peer.children) {
        const std::string childPath = path + "/" + child.name + "[" + std::to_string(++seen[child.name]) + "]";
        // Each search is expected to go on from the child found last. For children b, c, b the
        // three calls must land on three successive elements, and the index check below catches a
        // search that skips one or finds the same one again.
        if (!doc.FindChildElement(child.name)) return childPath + ": not found by the reader";
        if (doc.ChildIndex() != child.index)
            return childPath + ": the reader found element #" + std::to_string(doc.ChildIndex()) + " instead of #" +
                   std::to_string(child.index);
        // The found child has to become the current element before the recursion, and the step out
        // afterwards has to leave the reader on the parent with its place among the children kept
        // for the next search.
        if (!doc.IntoElement()) return childPath + ": IntoElement failed";
        std::string difference = CompareElement(doc, child, childPath, values);
        if (!difference.empty()) return difference;
        if (!doc.OutOfElement()) return childPath + ": OutOfElement failed";
    }
    // All the children the peer knows have been passed, so any child that a search without a name
    // still finds is one too many.
    if (doc.FindChildElement())
        return path + ": the reader has a further child <" + std::string(doc.ElementName(doc.ChildIndex())) + ">";
    return {};
}

// Empty when the reader agrees with the peer's tree, else the first difference.
std::string CompareDocument(const std::string& text, const PeerElement& root, Values values) {
    pbx::XmlDocument doc;
    if (!doc.Load(text)) return "the reader finds it not well-formed: " + doc.ErrorText();
    // One record stands for the document itself and is not an element. Comparing totals first
    // reports a lost or extra element before the walk starts.
    if (doc.UsedCount() - 1 != Count(root))
        return "the reader has " + std::to_string(doc.UsedCount() - 1) + " elements, the peer " +
               std::to_string(Count(root));
    if (!doc.FindElement(root.name)) return "/" + root.name + ": root not found by the reader";
    std::string difference = CompareElement(doc, root, "/" + root.name, values);
    if (!difference.empty()) return difference;
    // The walk has ended back on the root, so a further search at this level can only find a
    // second top-level element.
    if (doc.FindElement()) return "the reader has a second top-level element";
    return {};
}

// Compared and Mismatch are the two outcomes of a file that was really compared; each of the
// others names the reason for skipping it.
enum class Outcome { Compared, NotWellFormed, Encoding, Entities, PeersDisagree, NotWindows1250, Mismatch };

struct Tally {
    std::map<Outcome, int> counts;
    std::vector<std::string> mismatches;
};

// Anchored to the start of the text and kept from crossing a > so that it matches only inside the
// XML declaration; group 1 is the encoding name.
const std::regex kEncoding(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([^"']+)["'])", std::regex::icase);
// The name must begin with a letter, underscore or colon, so numeric references such as &#65; do
// not match.
const std::regex kEntityReference(R"(&([A-Za-z_:][-A-Za-z0-9._:]*);)");

// Looks at the raw text, so a reference inside a comment or CDATA section counts too and merely
// causes one more file to be skipped. A text with &amp; and &nbsp; gives true because of the
// second.
bool UsesDeclaredEntities(const std::string& text) {
    if (text.find("<!ENTITY") != std::string::npos) return true;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kEntityReference); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1];
        if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot") return true;
    }
    return false;
}

// The filters run in order, so a file is counted under the first reason that applies. The detail
// is left empty unless the outcome is Mismatch.
Outcome CompareFile(const fs::path& path, std::string& detail) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    std::string utf8 = buffer.str();
    // The byte-order mark has no Windows-1250 form, so leaving it in would send every file that
    // carries one to NotWindows1250.
    if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) utf8.erase(0, 3);
    std::smatch declared;
    const std::string head = utf8.substr(0, 200);
    if (std::regex_search(head, declared, kEncoding)) {
        std::string name = declared[1];
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        // ASCII is a subset of UTF-8, so both families can be decoded as UTF-8. A file that
        // declares no encoding goes on and has to prove itself by decoding.
        if (name != "utf-8" && name != "utf8" && name != "us-ascii" && name != "ascii") return Outcome::Encoding;
    }
    std::string text;
    // Only characters written directly are tested here. A reference such as &#x4E00; is plain
    // ASCII at this point and is refused later, when a peer hands out the character it stands for.
    if (utf8.find('\0') != std::string::npos || !Utf8ToCp1250(utf8, text)) return Outcome::NotWindows1250;

    // libxml2 decides what is well-formed, since without a recovery option it returns null for a
    // broken file. From here on, each way out must free lx.
    xmlDocPtr lx = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), path.c_str(), nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (lx == nullptr) return Outcome::NotWellFormed;
    if (UsesDeclaredEntities(utf8)) {
        xmlFreeDoc(lx);
        return Outcome::Entities;
    }
    pugi::xml_document pd;
    // Naming the flags replaces pugixml's default set, which would also convert whitespace in
    // attribute values and line ends.
    const pugi::xml_parse_result parsed = pd.load_buffer(utf8.data(), utf8.size(),
                                                         pugi::parse_cdata | pugi::parse_escapes, pugi::encoding_utf8);
    Outcome outcome = Outcome::Compared;
    // Everything that may throw NotWindows1250 stands inside this block, so that the xmlFreeDoc at
    // the end is reached in that case too.
    try {
        if (!parsed || !pd.document_element()) {
            outcome = Outcome::PeersDisagree;
        } else {
            PeerElement fromPugi = FromPugi(pd.document_element());
            PeerElement fromLibxml = FromLibxml(lx, xmlDocGetRootElement(lx));
            // The two trees are numbered separately and each has to start from 1, the index the
            // reader gives to the first element.
            int32_t next = 1;
            Number(fromPugi, next);
            next = 1;
            Number(fromLibxml, next);
            detail = CompareDocument(text, fromPugi, Values::Exact);
            if (!detail.empty()) {
                detail = "against pugixml: " + detail;
            } else {
                // Tokenised attribute types declared in a DTD make libxml2 collapse blanks as well.
                const bool declaresTypes = utf8.find("<!ATTLIST") != std::string::npos;
                // A declared type such as NMTOKENS turns two blanks between words into one, which
                // the check for tabs and line ends cannot notice. Such a file counts as compared
                // on the strength of pugixml alone.
                detail = declaresTypes ? std::string() : CompareDocument(text, fromLibxml, Values::UnlessWhitespace);
                if (!detail.empty()) detail = "against libxml2: " + detail;
            }
            if (!detail.empty()) outcome = Outcome::Mismatch;
        }
    } catch (const NotWindows1250&) {
        outcome = Outcome::NotWindows1250;  // a character reference outside the code page
    }
    xmlFreeDoc(lx);
    return outcome;
}

void CompareAll(const std::vector<fs::path>& files, Tally& tally) {
    for (const fs::path& path : files) {
        std::string detail;
        const Outcome outcome = CompareFile(path, detail);
        ++tally.counts[outcome];
        if (outcome == Outcome::Mismatch) tally.mismatches.push_back(path.string() + ": " + detail);
    }
}

void Report(const char* corpus, const Tally& tally) {
    // The tally is const, so operator[] is not available; an outcome that never occurred has no
    // entry and counts as 0.
    auto count = [&](Outcome o) {
        auto it = tally.counts.find(o);
        return it == tally.counts.end() ? 0 : it->second;
    };
    std::cout << corpus << ": compared " << count(Outcome::Compared) + count(Outcome::Mismatch) << " files, "
              << count(Outcome::Mismatch) << " differ; skipped " << count(Outcome::NotWellFormed)
              << " not well-formed, " << count(Outcome::Encoding) << " in another declared encoding, "
              << count(Outcome::NotWindows1250) << " outside Windows-1250, " << count(Outcome::Entities)
              << " using declared entities, " << count(Outcome::PeersDisagree) << " the peers disagree on" << std::endl;
    // At most 20 files are reported one by one; the expectation below still fails with the full
    // number.
    for (size_t i = 0; i < tally.mismatches.size() && i < 20; ++i) ADD_FAILURE() << tally.mismatches[i];
    EXPECT_TRUE(tally.mismatches.empty()) << tally.mismatches.size() << " files differ";
}

class PeerDifferential : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmlInitParser(); }
    static void TearDownTestSuite() { xmlCleanupParser(); }
};

TEST_F(PeerDifferential, ShippedFixturesAgreeAndAllFit) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(PBXLINK_XML_CORPUS))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no fixed order, so sorting keeps the order of the reports the same
    // between runs.
    std::sort(files.begin(), files.end());
    // Stops the test from passing on an empty or incomplete fixture folder.
    ASSERT_GE(files.size(), 10u);
    Tally tally;
    CompareAll(files, tally);
    Report("shipped fixtures", tally);
    // Report accepts skipped files, so this is what makes a fixture that falls to a filter fail
    // the test.
    EXPECT_EQ(tally.counts[Outcome::Compared], static_cast<int>(files.size()))
        << "every fixture is meant to be compared";
}

// Whether a file looks like XML: after a byte-order mark and blanks, an XML declaration, a
// document type declaration or a start tag.
bool LooksLikeXml(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    char head[64] = {};
    file.read(head, sizeof head - 1);
    // The view covers only the bytes really read, at most 63. A file that cannot be opened gives
    // an empty view and so false.
    std::string_view text(head, static_cast<size_t>(file.gcount()));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() && (text[0] == ' ' || text[0] == '\n' || text[0] == '\r' || text[0] == '\t'))
        text.remove_prefix(1);
    return text.substr(0, 5) == "<?xml" || text.substr(0, 9) == "<!DOCTYPE" || text.substr(0, 4) == "<svg";
}

TEST_F(PeerDifferential, InstalledXmlFilesAgree) {
    std::vector<fs::path> candidates;
    std::error_code error;
    // The error_code forms keep an unreadable or vanishing entry from throwing; a failed step of
    // the iterator ends the walk with the candidates found so far.
    for (auto it = fs::recursive_directory_iterator("/usr/share", fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        // Symbolic links are passed over, so a file is not taken again through a link to it.
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        const uintmax_t size = it->file_size(error);
        if (error || size == 0 || size > kMaxFileSize) continue;
        if (LooksLikeXml(it->path())) candidates.push_back(it->path());
    }
    std::sort(candidates.begin(), candidates.end());
    // An even sample when there are more candidates than the cap, so every package area is reached.
    std::vector<fs::path> files;
    // With 5000 candidates and a cap of 2000, i = 1, 2, 3 pick 2, 5, 7 and the last pick is 4997.
    // Below the cap the expression is i itself, and with no candidates the loop does not run, so
    // nothing is divided by zero.
    for (size_t i = 0; i < std::min(candidates.size(), kMaxFiles); ++i)
        files.push_back(candidates[i * candidates.size() / std::min(candidates.size(), kMaxFiles)]);
    Tally tally;
    CompareAll(files, tally);
    Report("/usr/share", tally);
    const int compared = tally.counts[Outcome::Compared] + tally.counts[Outcome::Mismatch];
    RecordProperty("compared", compared);
    // Most of a small system's XML is UTF-8 outside Windows-1250 and is skipped; a few hundred files
    // of a fresh Debian still fit, and a comparison that reaches none of them compares nothing.
    if (candidates.size() >= 1000) {
        EXPECT_GE(compared, 100) << "of " << candidates.size() << " candidate files";
    }
}

}  // namespace
