// SPDX-License-Identifier: MIT
// The document and its parse: element records, error texts, structural repair, case rules for end
// tags, the segmented element table, the limits of the record fields and refused texts.
#include "xml/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xml/internal.h"
#include "xml/reference_model.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using namespace pbx;

std::vector<ElementRecord> Records(const XmlDocument& doc) {
    std::vector<ElementRecord> records;
    for (int32_t i = 0; i < doc.UsedCount(); ++i) records.push_back(doc.Element(i));
    return records;
}

// The children of an element, in order, following NextSibling; checks the ring of PreviousSibling.
std::vector<int32_t> Children(const XmlDocument& doc, int32_t parent) {
    std::vector<int32_t> children;
    for (int32_t k = doc.Element(parent).FirstChild; k != 0; k = doc.Element(k).NextSibling) children.push_back(k);
    if (!children.empty()) {
        EXPECT_EQ(doc.Element(children.front()).PreviousSibling, children.back());
    }
    return children;
}

TEST(XmlDocument, NewDocumentIsLoadedWithNoText) {
    XmlDocument doc;
    EXPECT_EQ(doc.ErrorText(), "Empty document");
    EXPECT_EQ(doc.TableSize(), kInlineRecords);
    EXPECT_EQ(doc.UsedCount(), 1);
    EXPECT_EQ(doc.Flags(), 0u);
    EXPECT_EQ(doc.ParentIndex(), 0);
    EXPECT_EQ(doc.CurrentIndex(), 0);
    EXPECT_EQ(doc.ChildIndex(), 0);
    EXPECT_EQ(doc.PositionKind(), kNoPosition);
    EXPECT_FALSE(doc.FindElement());
}

struct LoadCase {
    std::string text;
    uint32_t flags;
    bool wellFormed;
    std::string error;
};

class LoadVerdict : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadVerdict, ResultAndErrorText) {
    const LoadCase& c = GetParam();
    XmlDocument doc;
    doc.SetFlags(c.flags);
    EXPECT_EQ(doc.Load(c.text), c.wellFormed);
    EXPECT_EQ(doc.ErrorText(), c.error);
    // The verdict and the records are those of the plain model of the parse.
    const pbxtest::ModelDocument model = pbxtest::ModelParse(c.text, c.flags);
    EXPECT_EQ(model.wellFormed, c.wellFormed);
    EXPECT_EQ(model.errorText, c.error);
    EXPECT_EQ(pbxtest::CompareRecords(model.records, Records(doc)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, LoadVerdict,
    ::testing::Values(
        LoadCase{"", 0, false, "Empty document"}, LoadCase{"   ", 0, false, "No root element"},
        LoadCase{"hello", 0, false, "No root element"}, LoadCase{"<a/><b/>", 0, false, "Root element has sibling"},
        LoadCase{"<a/>", 0, true, ""}, LoadCase{"<a><b></b></a>", 0, true, ""},
        LoadCase{"<a/>trailing text", 0, true, ""},
        LoadCase{"<a><b></a>", 0, false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        LoadCase{"<r><a><b><c/></r>", 0, false, "End tag 'r' at offset 14 does not match start tag 'b' at offset 6"},
        LoadCase{"<a>", 0, false, "Element 'a' at offset 0 not ended"},
        LoadCase{"<a><b>", 0, false, "Root element has sibling"},  // b moves up beside a
        LoadCase{"</a>", 0, false, "No root element"},
        LoadCase{"<a></b></a>", 0, false, "No start tag for end tag 'b' at offset 3"},
        LoadCase{"<a/></b>", 0, false, "No start tag for end tag 'b' at offset 4"},
        LoadCase{"<a></></a>", 0, false, "No start tag for end tag '' at offset 3"},
        LoadCase{"<A></a>", kNamesIgnoreCase, true, ""},
        LoadCase{"<A></a>", 0, false, "No start tag for end tag 'a' at offset 3"},
        LoadCase{"<\xC8"
                 "a></\xE8"
                 "A>",
                 kNamesIgnoreCase, true, ""},  // accented capitals fold too
        LoadCase{"<?xml version='1.0'?><!-- c --><![CDATA[x]]><!DOCTYPE r [<!ELEMENT r ANY><!-- > -->]><r/>", 0, true,
                 ""},
        LoadCase{"<r><!-x></r>", 0, false, "Incorrect comment tag at offset 3"},
        LoadCase{"<r><!-- x</r>", 0, false, "Comment at offset 3 unterminated"},
        LoadCase{"<a x=1/>", 0, false, "Element 'a' at offset 0 not ended"}, LoadCase{"<a x='>'></a>", 0, true, ""},
        LoadCase{"<a\n b = \"1\"\n/>", 0, true, ""},
        // An end tag closes an open element whose name goes on with "=", "[" or "]" after its own.
        LoadCase{"<a=b></a>", 0, true, ""}, LoadCase{"<a[1]></a>", 0, true, ""},
        LoadCase{"<ab></a>", 0, false, "No start tag for end tag 'a' at offset 4"},
        LoadCase{"<a></ab>", 0, false, "No start tag for end tag 'ab' at offset 3"},
        LoadCase{"<a><1></a>", 0, false, "Incorrect tag name character at offset 3"},
        LoadCase{"<a></a", 0, false, "Element end tag at offset 3 unterminated"}));

TEST(XmlDocument, SelfClosingRootRecord) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a/>"));
    const ElementRecord& a = doc.Element(1);
    EXPECT_EQ(a.Start, 0);
    EXPECT_EQ(a.Length, 4);
    EXPECT_EQ(a.StartTagLength(), 4u);
    EXPECT_EQ(a.EndTagLength(), 0u);
    EXPECT_EQ(a.Depth(), 0u);
    EXPECT_TRUE(a.Has(kFirstOfParent));
    EXPECT_EQ(a.PreviousSibling, 1);  // a lone child points to itself
    EXPECT_EQ(doc.Element(0).FirstChild, 1);
    EXPECT_EQ(doc.Element(0).Length, 4);
    EXPECT_EQ(doc.Element(0).Start, 0);
}

TEST(XmlDocument, NestedElementRecords) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a><b></b></a>"));
    EXPECT_EQ(doc.ErrorText(), "");
    const ElementRecord& a = doc.Element(1);
    EXPECT_EQ(a.Length, 14);
    EXPECT_EQ(a.StartTagLength(), 3u);
    EXPECT_EQ(a.EndTagLength(), 4u);
    const ElementRecord& b = doc.Element(2);
    EXPECT_EQ(b.Start, 3);
    EXPECT_EQ(b.Length, 7);
    EXPECT_EQ(b.Depth(), 1u);
    EXPECT_TRUE(b.Has(kFirstOfParent));
    EXPECT_EQ(b.Parent, 1);
}

TEST(XmlDocument, SiblingsLinkBothWays) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<r><a/><b/><c/></r>"));
    EXPECT_EQ(Children(doc, 1), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(doc.Element(3).PreviousSibling, 2);
    EXPECT_EQ(doc.Element(4).PreviousSibling, 3);
    EXPECT_FALSE(doc.Element(3).Has(kFirstOfParent));
}

TEST(XmlDocument, RepairClosesAnElementWhereItStarted) {
    XmlDocument doc;
    EXPECT_FALSE(doc.Load("<a><b></a>"));
    const ElementRecord& b = doc.Element(2);
    EXPECT_TRUE(b.Has(kEndTagMissing));
    EXPECT_EQ(b.Length, 3);
    EXPECT_EQ(b.EndTagLength(), 0u);
    const ElementRecord& a = doc.Element(1);
    EXPECT_EQ(a.Length, 10);
    EXPECT_EQ(a.EndTagLength(), 4u);
    EXPECT_FALSE(a.Has(kEndTagMissing));
    EXPECT_TRUE(doc.Element(0).Has(kNotWellFormed));
}

TEST(XmlDocument, RepairMovesChildrenUpBehindTheClosedElement) {
    XmlDocument doc;
    EXPECT_FALSE(doc.Load("<a><b><c/></a>"));
    EXPECT_EQ(Children(doc, 1), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(doc.Element(2).PreviousSibling, 3);
    EXPECT_EQ(doc.Element(3).Parent, 1);
    EXPECT_EQ(doc.Element(2).FirstChild, 0);
    EXPECT_EQ(doc.Element(3).Depth(), 2u);  // depth stays what it was when the tag was read

    // Two levels repaired at once: everything below r ends up as r's children, in text order.
    EXPECT_FALSE(doc.Load("<r><a><b><c/></r>"));
    EXPECT_EQ(Children(doc, 1), (std::vector<int32_t>{2, 3, 4}));
    for (int32_t i : {2, 3, 4}) EXPECT_EQ(doc.Element(i).Parent, 1);
    EXPECT_TRUE(doc.Element(2).Has(kEndTagMissing));
    EXPECT_TRUE(doc.Element(3).Has(kEndTagMissing));
    EXPECT_FALSE(doc.Element(4).Has(kEndTagMissing));

    // Elements left open at the end move up to the top level.
    EXPECT_FALSE(doc.Load("<a><b><c></c><d/>"));
    EXPECT_EQ(doc.ErrorText(), "Root element has sibling");
    EXPECT_EQ(Children(doc, 0), (std::vector<int32_t>{1, 2, 3, 4}));
    for (int32_t i : {1, 2, 3, 4}) EXPECT_EQ(doc.Element(i).Parent, 0);
}

TEST(XmlDocument, ContentErrorMovesToTheParentOfARepairedElement) {
    XmlDocument doc;
    EXPECT_FALSE(doc.Load("<r><!-x></r>"));
    EXPECT_TRUE(doc.Element(1).Has(kContentError));
    EXPECT_FALSE(doc.Element(1).Has(kEndTagMissing));
    EXPECT_EQ(doc.Element(1).Length, 12);

    EXPECT_FALSE(doc.Load("<r><!-- x</r>"));
    EXPECT_TRUE(doc.Element(1).Has(kEndTagMissing));

    EXPECT_FALSE(doc.Load("<a><b><1></a>"));
    EXPECT_EQ(doc.ErrorText(), "Incorrect tag name character at offset 6");
    EXPECT_FALSE(doc.Element(2).Has(kContentError));
    EXPECT_TRUE(doc.Element(1).Has(kContentError));

    // A stray end tag at the top level marks the document record.
    EXPECT_FALSE(doc.Load("<a/></b>"));
    EXPECT_TRUE(doc.Element(0).Has(kContentError));
}

TEST(XmlDocument, LoadReplacesEverythingButTheTable) {
    XmlDocument doc;
    std::string big = "<r>";
    for (int i = 0; i < 100; ++i) big += "<e/>";
    big += "</r>";
    ASSERT_TRUE(doc.Load(big));
    ASSERT_TRUE(doc.FindElement("r"));
    const int32_t table = doc.TableSize();
    EXPECT_FALSE(doc.Load("<x>"));
    EXPECT_EQ(doc.TableSize(), table);
    EXPECT_EQ(doc.UsedCount(), 2);
    EXPECT_EQ(doc.CurrentIndex(), 0);
    EXPECT_EQ(doc.DocumentText(), "<x>");
    EXPECT_TRUE(doc.Load("<y/>"));
    EXPECT_EQ(doc.ErrorText(), "");
}

TEST(XmlDocument, TextEndsAtItsFirstZeroByte) {
    XmlDocument doc;
    EXPECT_TRUE(doc.Load(std::string_view("<a/>\0<b/>", 9)));
    EXPECT_EQ(doc.DocumentText(), "<a/>");
    EXPECT_EQ(doc.Element(0).Length, 4);
    EXPECT_FALSE(doc.Load(std::string_view("\0<a/>", 5)));
    EXPECT_EQ(doc.ErrorText(), "Empty document");
    EXPECT_FALSE(doc.Load(std::string_view()));
    EXPECT_EQ(doc.ErrorText(), "Empty document");
}

TEST(XmlDocument, LoadCanTakeItsOwnText) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a><b/></a>"));
    EXPECT_TRUE(doc.Load(doc.DocumentText()));
    EXPECT_EQ(doc.DocumentText(), "<a><b/></a>");
    EXPECT_EQ(doc.UsedCount(), 3);
}

TEST(ElementTable, GrowsByAtMostOneSegmentPerStep) {
    XmlDocument doc;
    ASSERT_EQ(doc.TableSize(), kInlineRecords);
    ASSERT_EQ(XmlReaderInternals::SegmentCapacity(doc), kInlineSegments);
    EXPECT_TRUE(XmlReaderInternals::GrowTable(doc, 5));  // already there
    EXPECT_EQ(doc.TableSize(), kInlineRecords);
    EXPECT_TRUE(XmlReaderInternals::GrowTable(doc, 100));
    EXPECT_EQ(doc.TableSize(), 100);
    // Asking for four segments gets the second one only, the first filled up.
    EXPECT_TRUE(XmlReaderInternals::GrowTable(doc, 4 * kSegmentRecords));
    EXPECT_EQ(doc.TableSize(), 2 * kSegmentRecords);
    EXPECT_TRUE(XmlReaderInternals::GrowTable(doc, 2 * kSegmentRecords + 10));
    EXPECT_EQ(doc.TableSize(), 2 * kSegmentRecords + 10);
    EXPECT_EQ(XmlReaderInternals::SegmentCapacity(doc), 4);
    for (int step = 0; step < 3; ++step) XmlReaderInternals::GrowTable(doc, 10 * kSegmentRecords);
    EXPECT_EQ(doc.TableSize(), 6 * kSegmentRecords);                 // segments 3, 4 and 5, one per step
    EXPECT_EQ(XmlReaderInternals::SegmentCapacity(doc), 2 * 4 + 4);  // grown when segment 4 came
    // Size 0: half as much again as the records in use.
    XmlDocument small;
    ASSERT_TRUE(small.Load("<a/>"));
    EXPECT_EQ(small.TableSize(), kInlineRecords);
    XmlReaderInternals::GrowTable(small, 0);
    EXPECT_EQ(small.TableSize(), kInlineRecords);  // 2 in use need nothing
}

// The records inside the document move with it; once outgrown, the table's first segment is a copy.
TEST(ElementTable, RecordsInsideTheDocumentMoveWithIt) {
    const std::string message = "<Msg Command='PostCharge'><Data Field='Charge' Value='12,50'/></Msg>";
    XmlDocument first;
    ASSERT_TRUE(first.Load(message));
    ASSERT_EQ(first.TableSize(), kInlineRecords);
    XmlDocument second(std::move(first));
    EXPECT_EQ(second.UsedCount(), 3);
    const auto* const inside = reinterpret_cast<const char*>(&second);
    const auto* const record = reinterpret_cast<const char*>(&second.Element(1));
    EXPECT_TRUE(record >= inside && record < inside + sizeof second);  // not left in the moved-from one
    ASSERT_TRUE(second.FindElement("Msg"));
    ASSERT_TRUE(second.FindChildElement("Data"));
    ASSERT_TRUE(second.IntoElement());
    EXPECT_EQ(second.GetAttribute("Value"), "12,50");
    XmlDocument third;
    third = std::move(second);
    EXPECT_EQ(third.Element(2).Parent, 1);
    EXPECT_EQ(third.Element(1).FirstChild, 2);
    // Outgrown, then moved: every record is still there.
    std::string larger = "<r>";
    for (int i = 0; i < 100; ++i) larger += "<e i='" + std::to_string(i) + "'/>";
    larger += "</r>";
    ASSERT_TRUE(third.Load(larger));
    XmlDocument fourth(std::move(third));
    EXPECT_EQ(pbxtest::CompareRecords(pbxtest::ModelParse(larger, 0).records, Records(fourth)), "");
    EXPECT_TRUE(first.Load(message));  // a moved-from document loads again
    EXPECT_EQ(first.UsedCount(), 3);
}

TEST(ElementTable, FirstSizeFollowsTheTextLength) {
    XmlDocument doc;
    const std::string text = "<a>" + std::string(6400, ' ') + "</a>";
    ASSERT_TRUE(doc.Load(text));
    EXPECT_EQ(doc.TableSize(), static_cast<int32_t>(text.size() / 64 + 8));
}

TEST(ElementTable, DocumentOfMoreThanOneSegment) {
    constexpr int kElements = 70000;
    std::string text = "<r>";
    for (int i = 0; i < kElements; ++i) text += "<e i='" + std::to_string(i) + "'/>";
    text += "</r>";
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(text));
    EXPECT_EQ(doc.UsedCount(), kElements + 2);
    EXPECT_GT(doc.TableSize(), kSegmentRecords);
    // Index 65536 is the first record of the second segment.
    const ElementRecord* second = XmlReaderInternals::Segment(doc, 1);
    EXPECT_EQ(&doc.Element(kSegmentRecords), &second[0]);
    EXPECT_EQ(doc.Element(kSegmentRecords).Parent, 1);
    EXPECT_EQ(doc.Element(kSegmentRecords).PreviousSibling, kSegmentRecords - 1);
    EXPECT_EQ(doc.Element(kSegmentRecords - 1).NextSibling, kSegmentRecords);
    // Navigation crosses the boundary, and the element there is where its text says.
    ASSERT_TRUE(doc.FindElement("r"));
    int count = 0;
    while (doc.FindChildElement("e")) {
        ASSERT_TRUE(doc.IntoElement());
        ASSERT_EQ(doc.GetAttribute("i"), std::to_string(count));
        ASSERT_TRUE(doc.OutOfElement());
        ++count;
    }
    EXPECT_EQ(count, kElements);
    EXPECT_EQ(pbxtest::CompareRecords(pbxtest::ModelParse(text, 0).records, Records(doc)), "");
}

TEST(FieldLimits, DepthBeyondSixteenBitsKeepsItsLowBits) {
    constexpr int kDepth = 70000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += "<a>";
    for (int i = 0; i < kDepth; ++i) text += "</a>";
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(text));
    EXPECT_EQ(doc.Element(65536).Depth(), 65535u);
    EXPECT_EQ(doc.Element(65537).Depth(), 0u);
    EXPECT_EQ(doc.Element(kDepth).Depth(), static_cast<uint32_t>((kDepth - 1) & 0xFFFF));
    EXPECT_EQ(doc.Element(kDepth).Parent, kDepth - 1);
    EXPECT_EQ(doc.Element(1).Length, static_cast<int32_t>(text.size()));
}

TEST(FieldLimits, LongTagsKeepLowBitsOfTheirLengthsAndExactSpans) {
    const std::string value(5 << 20, 'v');  // a start tag of more than 4 MiB
    const std::string longStart = "<a x='" + value + "'>";
    const std::string longEnd = "</a" + std::string(2000, ' ') + ">";
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(longStart + longEnd));
    const ElementRecord& a = doc.Element(1);
    EXPECT_EQ(a.StartTagLength(), longStart.size() & kStartTagLengthMask);
    EXPECT_EQ(a.EndTagLength(), longEnd.size() & kEndTagLengthMask);
    EXPECT_EQ(a.Length, static_cast<int32_t>(longStart.size() + longEnd.size()));
    ASSERT_TRUE(doc.FindElement("a"));
    EXPECT_EQ(doc.GetAttribute("x"), value);

    // Closed by repair, an element spans its whole start tag even beyond the field's width.
    EXPECT_FALSE(doc.Load("<r>" + longStart + "</r>"));
    EXPECT_EQ(doc.Element(2).Length, static_cast<int32_t>(longStart.size()));
    EXPECT_TRUE(doc.Element(2).Has(kEndTagMissing));
}

#if defined(__linux__)
// A text of 2 GiB cannot be held in 32-bit offsets: Load refuses it before copying a byte. The
// text is one mebibyte of markup mapped again and again, so the test needs little memory.
TEST(FieldLimits, TextOfTwoGibibytesIsRefused) {
    constexpr size_t kChunk = size_t{1} << 20;
    constexpr size_t kTotal = (size_t{1} << 31) + kChunk;
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    int fd = memfd_create("xml-chunk", 0);
    ASSERT_GE(fd, 0);
    std::string chunk;
    while (chunk.size() < kChunk) chunk += "<e/>";
    ASSERT_EQ(write(fd, chunk.data(), kChunk), static_cast<ssize_t>(kChunk));
    void* area = mmap(nullptr, kTotal, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    bool mapped = true;
    for (size_t off = 0; off < kTotal && mapped; off += kChunk)
        mapped = mmap(static_cast<char*>(area) + off, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    close(fd);
    ASSERT_TRUE(mapped);

    XmlDocument doc;
    EXPECT_FALSE(doc.Load(std::string_view(static_cast<const char*>(area), kTotal)));
    EXPECT_EQ(doc.ErrorText(), "Document too large");
    EXPECT_EQ(doc.DocumentText(), "");
    EXPECT_EQ(doc.UsedCount(), 1);
    EXPECT_FALSE(doc.FindElement());
    // Just under the limit the same bytes are accepted as far as the cursor goes.
    TextCursor cursor = TextCursor::OverTerminated(std::string_view(static_cast<const char*>(area), kTotal), 0);
    EXPECT_TRUE(cursor.Source.empty());
    munmap(area, kTotal);
}
#endif

// Random documents from pieces that open, close and break elements: the parser's table, error text
// and verdict must equal the plain model's, with and without case-blind end tags.
std::string RandomDocument(std::mt19937& random, size_t pieces) {
    static const char* const kPieces[] = {"<a>",
                                          "<b>",
                                          "<A>",
                                          "<ab>",
                                          "<a=x>",
                                          "</a>",
                                          "</b>",
                                          "</A>",
                                          "</ab>",
                                          "</>",
                                          "<c/>",
                                          "<d x='1'/>",
                                          "<e x=1/>",
                                          "text",
                                          " ",
                                          "<!-- c -->",
                                          "<!-x>",
                                          "<1>",
                                          "<![CDATA[x]]>",
                                          "<?pi?>",
                                          "</c>",
                                          "<\xC8>",
                                          "</\xE8>",
                                          "<f x='>'>",
                                          "</f>",
                                          "<",
                                          "<!DOCTYPE r [<!X>]>",
                                          ">"};
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    std::string text;
    for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
    return text;
}

TEST(ParseModel, ParserAgreesWithTheModelOnRandomDocuments) {
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> length(0, 60);
    XmlDocument doc;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomDocument(random, length(random));
        const uint32_t flags = (i & 1) ? kNamesIgnoreCase : 0;
        doc.SetFlags(flags);
        const bool result = doc.Load(text);
        const pbxtest::ModelDocument model = pbxtest::ModelParse(text, flags);
        ASSERT_EQ(result, model.wellFormed) << text;
        ASSERT_EQ(doc.ErrorText(), model.errorText) << text;
        ASSERT_EQ(pbxtest::CompareRecords(model.records, Records(doc)), "") << text;
    }
}

TEST(ParseModel, ManyStrayEndTagsUnderDeepNesting) {
    // Enough vain searches to make the parser index its open elements; the result must not change.
    std::string text;
    for (int i = 0; i < 300; ++i) text += (i % 3 == 0) ? "<a>" : (i % 3 == 1) ? "<b=1>" : "<c[x]>";
    for (int i = 0; i < 400; ++i)
        text += (i % 5 == 0) ? "</x>" : (i % 5 == 1) ? "</b>" : (i % 5 == 2) ? "</c[x]>" : "</z>";
    for (int i = 0; i < 150; ++i) text += (i % 2) ? "</a>" : "</A>";
    for (uint32_t flags : {0u, kNamesIgnoreCase}) {
        XmlDocument doc;
        doc.SetFlags(flags);
        const bool result = doc.Load(text);
        const pbxtest::ModelDocument model = pbxtest::ModelParse(text, flags);
        EXPECT_EQ(result, model.wellFormed);
        EXPECT_EQ(doc.ErrorText(), model.errorText);
        EXPECT_EQ(pbxtest::CompareRecords(model.records, Records(doc)), "");
    }
}

// Once stray end tags have made the parse index its open elements, the index must tell exactly which
// end tags can close one: the innermost open element whose name the end tag's name begins, followed
// there by its end or by a blank, "=", "/", "[" or "]". Each case opens its names inside enough
// elements and stray end tags for the index to be in use, then sends one end tag.
struct IndexCase {
    const char* what;
    std::vector<std::string> opens;  // outermost first
    std::string endName;
    uint32_t flags;
    int closed;  // which of the opens the end tag closes; -1 for none
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.what; }

class OpenNameIndexCases : public ::testing::TestWithParam<IndexCase> {};

TEST_P(OpenNameIndexCases, EndTagClosesWhatTheWalkWouldClose) {
    const IndexCase& c = GetParam();
    constexpr int kPadding = 100;  // 100 stray end tags over 100 open elements: 10000 vain comparisons
    std::string text = "<r>";
    for (int i = 0; i < kPadding; ++i) text += "<w>";
    for (const std::string& name : c.opens) text += "<" + name + ">";
    for (int i = 0; i < kPadding; ++i) text += "</none>";
    text += "</" + c.endName + ">";

    XmlDocument doc;
    doc.SetFlags(c.flags);
    EXPECT_FALSE(doc.Load(text));
    const pbxtest::ModelDocument model = pbxtest::ModelParse(text, c.flags);
    EXPECT_EQ(doc.ErrorText(), model.errorText);
    EXPECT_EQ(pbxtest::CompareRecords(model.records, Records(doc)), "");

    const int32_t first = 2 + kPadding;  // the document, r and the padding come first
    ASSERT_EQ(doc.UsedCount(), first + static_cast<int32_t>(c.opens.size()));
    for (int k = 0; k < static_cast<int>(c.opens.size()); ++k) {
        const ElementRecord& record = doc.Element(first + k);
        EXPECT_EQ(record.EndTagLength(), k == c.closed ? c.endName.size() + 3 : 0u) << c.opens[k];
        EXPECT_EQ(record.Has(kEndTagMissing), k != c.closed) << c.opens[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenNameIndexCases,
    ::testing::Values(
        // Their unkeyed 64-bit FNV-1a hashes are equal; the names are not.
        IndexCase{"colliding_names", {"x8e2a702bd39e1926"}, "xffba0c9d72355d21", 0, -1},
        IndexCase{"colliding_names_reversed", {"xffba0c9d72355d21", "x8e2a702bd39e1926"}, "xffba0c9d72355d21", 0, 0},
        IndexCase{"same_name", {"a"}, "a", 0, 0}, IndexCase{"innermost_of_two", {"a", "a"}, "a", 0, 1},
        IndexCase{"name_goes_on_with_equals", {"a=1"}, "a", 0, 0},
        IndexCase{"name_goes_on_with_brackets", {"a[1]", "b"}, "a", 0, 0},
        IndexCase{"name_goes_on_with_closing_bracket", {"a]"}, "a", 0, 0},
        IndexCase{"longer_name_is_another", {"ab"}, "a", 0, -1},
        IndexCase{"shorter_name_is_another", {"a"}, "ab", 0, -1},
        IndexCase{"neighbours_in_the_order", {"a0", "a;", "a<", "a\\"}, "a", 0, -1},
        IndexCase{"match_among_neighbours", {"a0", "a=x", "a;", "a\\"}, "a", 0, 1},
        IndexCase{"end_name_with_equals", {"a==b"}, "a=", 0, 0}, IndexCase{"letter_case_counts", {"A"}, "a", 0, -1},
        IndexCase{"letter_case_ignored", {"A"}, "a", kNamesIgnoreCase, 0},
        IndexCase{"accented_case_ignored",
                  {"\xC8"
                   "a=1"},
                  "\xE8"
                  "A",
                  kNamesIgnoreCase,
                  0},
        IndexCase{"accented_case_counts",
                  {"\xC8"
                   "a=1"},
                  "\xE8"
                  "a",
                  0,
                  -1}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.what); });

// The colliding pair in the shape that stalled the parse: elements of one name open, end tags of the
// other that close none of them, then the right end tags.
TEST(ParseModel, CollidingNamesCloseOnlyTheirOwn) {
    constexpr int kOpen = 300;
    const std::string open = "<x8e2a702bd39e1926>";
    const std::string stray = "</xffba0c9d72355d21>";
    std::string text = "<r>";
    for (int i = 0; i < kOpen; ++i) text += open;
    for (int i = 0; i < kOpen; ++i) text += stray;
    for (int i = 0; i < kOpen; ++i) text += "</x8e2a702bd39e1926>";
    text += "</r>";

    XmlDocument doc;
    EXPECT_FALSE(doc.Load(text));
    EXPECT_EQ(doc.ErrorText(),
              "No start tag for end tag 'xffba0c9d72355d21' at offset " + std::to_string(3 + kOpen * open.size()));
    ASSERT_EQ(doc.UsedCount(), kOpen + 2);
    for (int32_t i = 1; i < doc.UsedCount(); ++i) {
        EXPECT_FALSE(doc.Element(i).Has(kEndTagMissing)) << i;
        EXPECT_EQ(doc.Element(i).Depth(), static_cast<uint32_t>(i - 1)) << i;
    }
    EXPECT_EQ(doc.Element(1).Length, static_cast<int32_t>(text.size()));
    EXPECT_TRUE(doc.Element(kOpen + 1).Has(kContentError));  // the innermost, where the strays came
    EXPECT_EQ(pbxtest::CompareRecords(pbxtest::ModelParse(text, 0).records, Records(doc)), "");
}

TEST(ParseModel, HostileNestingStaysLinear) {
    // 200000 open elements met by 200000 end tags that close none of them, then the repair of all:
    // searched and repaired one by one this would take hours. Not a timing test: it finishes.
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "<a><b>";
    for (int i = 0; i < 200000; ++i) text += "</ab>";
    XmlDocument doc;
    EXPECT_FALSE(doc.Load(text));
    EXPECT_EQ(doc.ErrorText(), "Root element has sibling");  // repair moved everything to the top
    EXPECT_EQ(doc.UsedCount(), 400001);
    EXPECT_EQ(doc.Element(400000).Parent, 0);
    EXPECT_EQ(doc.Element(0).FirstChild, 1);
    EXPECT_EQ(doc.Element(1).NextSibling, 2);
    EXPECT_EQ(doc.Element(1).PreviousSibling, 400000);
    // The stray end tags marked the innermost element; each repair handed the mark outwards.
    EXPECT_TRUE(doc.Element(0).Has(kContentError));
    EXPECT_FALSE(doc.Element(400000).Has(kContentError));
    EXPECT_FALSE(doc.Element(1).Has(kContentError));
}

}  // namespace
