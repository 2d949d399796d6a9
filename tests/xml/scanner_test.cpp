// SPDX-License-Identifier: MIT
// The token scanner: kinds, lengths, names and error messages of single tokens, whole token
// sequences, agreement of the everyday scanner with the stepwise one, and the searches at the end of
// the longest text the reader takes.
#include "xml/scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xml/byte_search.h"
#include "xml/internal.h"
#include "xml/scanner_fast.h"
#include "xml/reference_model.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using namespace pbx;

struct TokenCase {
    std::string text;
    int32_t offset;  // where the scan begins
    int32_t kind;
    int32_t length;
    std::string tokenText;  // name or message; checked for start tags, instructions and errors
    bool selfClosing = false;
    std::string endName = {};  // for end tags
};

std::ostream& operator<<(std::ostream& os, const TokenCase& c) { return os << '"' << c.text << "\" @" << c.offset; }

class OneToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(OneToken, KindLengthAndText) {
    const TokenCase& c = GetParam();
    for (auto scan : {&ScanToken, &ScanTokenStepwise}) {
        TextCursor cursor(c.text);
        cursor.NextOffset = c.offset;
        TokenRecord token;
        const int32_t kind = scan(cursor, token);
        const bool stepwise = scan == &ScanTokenStepwise;
        SCOPED_TRACE(stepwise ? "stepwise" : "everyday");
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(token.Kind, c.kind);
        EXPECT_EQ(token.TokenStart, c.offset);
        EXPECT_EQ(token.TokenLength, c.length);
        EXPECT_EQ(cursor.NextOffset, c.offset + c.length);
        EXPECT_EQ((token.TokenFlags & kSelfClosing) != 0, c.selfClosing);
        if (kind == kStartTagToken || kind == kInstructionToken || kind == kErrorToken) {
            EXPECT_EQ(token.TokenText, c.tokenText);
        }
        if (kind == kEndTagToken) {
            EXPECT_EQ(CursorText(cursor), c.endName);
        }
        if (kind == kStartTagToken && !stepwise) {
            EXPECT_EQ(token.NameLength, static_cast<int32_t>(c.tokenText.size()));
        }
    }
    // The parse's scan reads the same token and leaves a start tag's name in the text.
    TextCursor cursor(c.text);
    cursor.NextOffset = c.offset;
    TokenRecord token;
    token.TokenText = "left alone";
    EXPECT_EQ(ScanTokenForParse(cursor, token), c.kind);
    EXPECT_EQ(token.TokenLength, c.length);
    EXPECT_EQ(cursor.NextOffset, c.offset + c.length);
    EXPECT_EQ((token.TokenFlags & kSelfClosing) != 0, c.selfClosing);
    if (c.kind == kStartTagToken) {
        EXPECT_EQ(c.text.substr(c.offset + 1, token.NameLength), c.tokenText);
        EXPECT_EQ(token.TokenText, "left alone");
    }
    if (c.kind == kErrorToken) {
        EXPECT_EQ(token.TokenText, c.tokenText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StartTags, OneToken,
    ::testing::Values(
        TokenCase{"<a x='>'>", 0, kStartTagToken, 9, "a"},
        TokenCase{"<a x=\">\" y='\"'>rest", 0, kStartTagToken, 15, "a"},
        TokenCase{"<a/>", 0, kStartTagToken, 4, "a", true}, TokenCase{"<a />", 0, kStartTagToken, 5, "a", true},
        TokenCase{"<a x='1'/>", 0, kStartTagToken, 10, "a", true},
        TokenCase{"<a x=\"1\"/>", 0, kStartTagToken, 10, "a", true},
        TokenCase{"<a\n/>", 0, kStartTagToken, 5, "a", true}, TokenCase{"<a x=1/>", 0, kStartTagToken, 8, "a", false},
        TokenCase{"<a/ >", 0, kStartTagToken, 5, "a", false}, TokenCase{"<a x='/'>", 0, kStartTagToken, 9, "a", false},
        TokenCase{"<Msg Command=\"PostCharge\">", 0, kStartTagToken, 26, "Msg"},
        TokenCase{"<a\"b>", 0, kStartTagToken, 5, "a\"b"},  // quotes inside a name are name bytes
        TokenCase{"<a<b>", 0, kStartTagToken, 5, "a<b"}, TokenCase{"<a=b c>", 0, kStartTagToken, 7, "a=b"},
        TokenCase{"<\x8A"
                  "ifra>",
                  0, kStartTagToken, 7,
                  "\x8A"
                  "ifra"},                               // upper-half letters open names
        TokenCase{"<a <b>", 0, kStartTagToken, 6, "a"},  // "<" inside a tag ends nothing
        TokenCase{"x<b>", 1, kStartTagToken, 3, "b"}));

INSTANTIATE_TEST_SUITE_P(EndTags, OneToken,
                         ::testing::Values(TokenCase{"</a>", 0, kEndTagToken, 4, "", false, "a"},
                                           TokenCase{"</a >", 0, kEndTagToken, 5, "", false, "a"},
                                           TokenCase{"</>", 0, kEndTagToken, 3, "", false, ""},
                                           TokenCase{"</ a>", 0, kEndTagToken, 5, "", false, ""},
                                           TokenCase{"</a x='>'>", 0, kEndTagToken, 8, "", false,
                                                     "a"},  // quotes are not tracked in end tags
                                           TokenCase{"</a/>", 0, kEndTagToken, 5, "", false, "a"}));

INSTANTIATE_TEST_SUITE_P(
    OtherConstructs, OneToken,
    ::testing::Values(
        TokenCase{"<r><!--></r>", 3, kCommentToken, 5, ""},  // the closer shares the opener's dashes
        TokenCase{"<!-- a > b -- c -->x", 0, kCommentToken, 19, ""}, TokenCase{"<!--->", 0, kCommentToken, 6, ""},
        TokenCase{"<![CDATA[ <a> ]] ]]>", 0, kCDataToken, 20, ""}, TokenCase{"<![C]]>", 0, kCDataToken, 7, ""},
        TokenCase{"<?xml version='1.0'?>", 0, kInstructionToken, 21, "xml"},
        TokenCase{"<?pi a > b ?>", 0, kInstructionToken, 13, "pi"},
        TokenCase{"<?xml?>", 0, kInstructionToken, 7, "xml?"},  // "?" does not end a name
        TokenCase{"x<?>", 1, kInstructionToken, 3, ""},         // the closer may share the opener's "?"
        TokenCase{"<!ELEMENT a (#PCDATA)>", 0, kDoctypeToken, 22, ""},
        TokenCase{"<!ATTLIST a b CDATA 'x>y'>", 0, kDoctypeToken, 26, ""},
        TokenCase{"<!ENTITY e \"<b>\">", 0, kDoctypeToken, 17, ""},
        TokenCase{"<!NOTATION n SYSTEM 'x'>", 0, kDoctypeToken, 24, ""},
        TokenCase{"<!DOCTYPE r>", 0, kDoctypeToken, 12, ""},
        TokenCase{"<!DOCTYPE r [\n <!ELEMENT r (a)*>\n <!ATTLIST r x CDATA 'a>b'>\n <!-- c > -->\n <?pi x?>\n"
                  " <!ENTITY e '>'>\n]>",
                  0, kDoctypeToken, 104, ""},
        TokenCase{"<!DOCTYPE r [<!X>]>", 0, kDoctypeToken, 19, ""},  // an error closed inside the subset is dropped
        // A self-closing tag nested in the subset leaves its mark on the token; only start tags read it.
        TokenCase{"<!DOCTYPE r [<foo x='>'/>]>", 0, kDoctypeToken, 27, "", true}));

INSTANTIATE_TEST_SUITE_P(
    TextAndWhitespace, OneToken,
    ::testing::Values(TokenCase{"a > b<", 0, kTextToken, 3, ""}, TokenCase{"a > b<", 3, kTextToken, 2, ""},
                      TokenCase{">a>", 0, kTextToken, 3, ""},  // the first character never ends the text
                      TokenCase{"hello", 0, kTextToken, 5, ""}, TokenCase{" \t\r\n<a>", 0, kWhitespaceToken, 4, ""},
                      TokenCase{"   ", 0, kWhitespaceToken, 3, ""}, TokenCase{"  x  <a>", 0, kTextToken, 5, ""},
                      TokenCase{"  >x<", 0, kTextToken, 4, ""}));

INSTANTIATE_TEST_SUITE_P(
    Errors, OneToken,
    ::testing::Values(TokenCase{"<r><!-x></r>", 3, kErrorToken, 5, "Incorrect comment tag at offset 3"},
                      TokenCase{"<r><1></r>", 3, kErrorToken, 3, "Incorrect tag name character at offset 3"},
                      TokenCase{"<r><!-- x", 3, kErrorToken, 6, "Comment at offset 3 unterminated"},
                      TokenCase{"abc<", 3, kErrorToken, 1, "tag at offset 3 unterminated"},
                      TokenCase{"<>x>", 0, kErrorToken, 4,
                                "Incorrect tag name character at offset 0"},  // the ">" after "<" is skipped
                      TokenCase{"< a<b>", 0, kErrorToken, 3, "Incorrect tag name character at offset 0"},
                      TokenCase{"<!X y>", 0, kErrorToken, 6, "Incorrect ! tag at offset 0"},
                      TokenCase{"<![X>", 0, kErrorToken, 5, "Incorrect tag at offset 0"},
                      TokenCase{"<!->", 0, kErrorToken, 4,
                                "tag at offset 0 unterminated"},  // "Incorrect" gives way at the end
                      TokenCase{"<a", 0, kErrorToken, 2, "Element tag at offset 0 unterminated"},
                      TokenCase{"<a x='>", 0, kErrorToken, 7, "Element tag at offset 0 unterminated"},
                      TokenCase{"</a", 0, kErrorToken, 3, "Element end tag at offset 0 unterminated"},
                      TokenCase{"</a <", 0, kErrorToken, 5, "Element end tag at offset 0 unterminated"},
                      TokenCase{"<![CDATA[ ]>", 0, kErrorToken, 12, "CDATA Section at offset 0 unterminated"},
                      TokenCase{"<?pi ?", 0, kErrorToken, 6, "Processing instruction at offset 0 unterminated"},
                      TokenCase{"<?>", 0, kErrorToken, 3, "Processing instruction at offset 0 unterminated"},
                      TokenCase{"<!", 0, kErrorToken, 2, "tag at offset 0 unterminated"},
                      TokenCase{"<!-", 0, kErrorToken, 3, "tag at offset 0 unterminated"},
                      TokenCase{"<![", 0, kErrorToken, 3, "tag at offset 0 unterminated"},
                      TokenCase{"<!E x '>'", 0, kErrorToken, 9, "Doctype at offset 0 unterminated"},
                      TokenCase{"<!DOCTYPE r [<!X>]", 0, kErrorToken, 18, "Doctype at offset 0 unterminated"},
                      TokenCase{"<!D", 0, kErrorToken, 3, "Doctype at offset 0 unterminated"},
                      // In the internal subset an "Incorrect" message names the ">" that closed the last construct.
                      TokenCase{"<!DOCTYPE r [<!ENTITY a 'b'><1<x>]>", 0, kErrorToken, 30,
                                "Incorrect tag name character at offset 27"},
                      TokenCase{"<!DOCTYPE r [<!DOCTYPE x><y>]>", 0, kDoctypeToken, 30, ""}));

TEST(TokenScanner, EndOfTextLeavesKindZeroAndLengthZero) {
    const std::string text = "<a/>";
    TextCursor cursor(text);
    cursor.NextOffset = 4;
    TokenRecord token;
    token.Kind = 7;
    token.TokenLength = 9;
    token.TokenText = "kept";
    EXPECT_EQ(ScanToken(cursor, token), kEndOfText);
    EXPECT_EQ(token.Kind, 0);
    EXPECT_EQ(token.TokenLength, 0);
    EXPECT_EQ(token.TokenStart, 4);
    EXPECT_EQ(token.TokenText, "kept");  // only the kinds that use it write it
    EXPECT_EQ(cursor.NextOffset, 4);
}

TEST(TokenScanner, SequenceOfAMessage) {
    const std::string text =
        "<?xml version=\"1.0\"?>\r\n<!-- c --><Msg Command=\"PostCharge\" Sequence=\"7\">\r\n"
        "  <Data Field=\"Duration\" Value=\"30\"/>text &amp; more<![CDATA[x]]></Msg>";
    struct Expected {
        int32_t kind;
        std::string piece;
    } expected[] = {
        {kInstructionToken, "<?xml version=\"1.0\"?>"},
        {kWhitespaceToken, "\r\n"},
        {kCommentToken, "<!-- c -->"},
        {kStartTagToken, "<Msg Command=\"PostCharge\" Sequence=\"7\">"},
        {kWhitespaceToken, "\r\n  "},
        {kStartTagToken, "<Data Field=\"Duration\" Value=\"30\"/>"},
        {kTextToken, "text &amp; more"},
        {kCDataToken, "<![CDATA[x]]>"},
        {kEndTagToken, "</Msg>"},
        {kEndOfText, ""},
    };
    TextCursor cursor(text);
    TokenRecord token;
    for (const auto& e : expected) {
        const int32_t kind = ScanToken(cursor, token);
        EXPECT_EQ(kind, e.kind) << e.piece;
        EXPECT_EQ(text.substr(token.TokenStart, token.TokenLength), e.piece);
    }
}

TEST(TokenScanner, CursorStopsAtTheFirstZeroByte) {
    const std::string text("<a>\0<b>", 7);
    TextCursor cursor(text);
    EXPECT_EQ(cursor.Source.size(), 3u);
    TokenRecord token;
    EXPECT_EQ(ScanToken(cursor, token), kStartTagToken);
    EXPECT_EQ(ScanToken(cursor, token), kEndOfText);
}

// Random texts built from the pieces that steer the scanner: both scanners must read every one
// of them into the same tokens.
std::string RandomMarkup(std::mt19937& random, size_t pieces) {
    static const char* const kPieces[] = {"<",         ">",         "/",    "!",
                                          "-",         "--",        "[",    "]",
                                          "]]",        "C",         "D",    "E",
                                          "A",         "N",         "?",    "'",
                                          "\"",        " ",         "\n",   "\t",
                                          "a",         "b",         "x",    "=",
                                          "1",         "<a",        "</a",  "<!--",
                                          "-->",       "<![CDATA[", "]]>",  "<!DOCTYPE r [",
                                          "<?",        "?>",        "/>",   "<!ENTITY e '",
                                          "<!E",       "&amp;",     "\x9A", "\xFF",
                                          "<b x='1'>", "</b>",      "<1",   "<!X",
                                          "<![X"};
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    std::string text;
    for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
    return text;
}

TEST(TokenScanner, EverydayScannerAgreesWithStepwiseOnRandomMarkup) {
    std::mt19937 random(20240131);
    std::uniform_int_distribution<size_t> length(0, 40);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomMarkup(random, length(random));
        const std::string difference = pbxtest::CompareScanners(text, 0);
        ASSERT_TRUE(difference.empty()) << difference << "\n in: " << text;
    }
}

// A start tag's end is found sixteen bytes at a time, quotes tracked across chunks: values full of ">"
// and of the other quote, at every offset from a chunk's start, must end the tag where the stepwise
// scan ends it.
TEST(TokenScanner, QuotedValuesAcrossChunksEndTheTagWhereTheStepwiseScanDoes) {
    for (int lead = 0; lead < 17; ++lead) {
        for (int n = 0; n < 40; ++n) {
            const std::string filler(n, n % 3 == 0 ? '>' : n % 3 == 1 ? '\'' : 'v');
            const std::string texts[] = {
                "<a" + std::string(lead, ' ') + " x=\"" + filler + "\" y='\">' z=\">\">rest<b/>",
                "<a" + std::string(lead, ' ') + " x='" + std::string(n, '"') + "' y=\"" + filler + "\">rest",
                "<a" + std::string(lead, ' ') + " x=\"" + std::string(n, '>') + "\"" + std::string(n, ' ') + "/>",
            };
            for (const std::string& text : texts) {
                const std::string difference = pbxtest::CompareScanners(text, 0);
                ASSERT_TRUE(difference.empty()) << difference << "\n in: " << text;
            }
        }
    }
}

#if defined(__linux__)
// The last bytes of a text of the longest length the reader takes, kMaxTextLength, with its
// terminating zero: the address space of the whole text is reserved, only its last page is memory,
// and the page after the zero is left unreadable, so that a search that reads past the zero faults.
// The searches near the end are where a bound written as "offset + 16 <= length" overflows.
class LongestTextTail : public ::testing::Test {
protected:
    static constexpr int32_t kLength = static_cast<int32_t>(kMaxTextLength);
    static constexpr size_t kPage = 4096;
    static constexpr size_t kSpan = (kMaxTextLength + 1 + kPage - 1) / kPage * kPage;

    void SetUp() override {
        if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
        void* area = mmap(nullptr, kSpan + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(area, MAP_FAILED);
        area_ = static_cast<char*>(area);
        ASSERT_EQ(mprotect(area_ + kSpan - kPage, kPage, PROT_READ | PROT_WRITE), 0);
    }
    void TearDown() override {
        if (area_ != nullptr) munmap(area_, kSpan + kPage);
    }

    // Writes the text's last bytes and its zero; returns the offset of the first of them.
    int32_t Tail(const std::string& tail) {
        const int32_t at = kLength - static_cast<int32_t>(tail.size());
        std::memcpy(area_ + at, tail.data(), tail.size());
        area_[kLength] = '\0';
        return at;
    }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(area_); }
    TextCursor Cursor() const { return TextCursor::OverTerminated(std::string_view(area_, kMaxTextLength), 0); }

    char* area_ = nullptr;
};

constexpr ByteClass kTestNameEnd = MakeByteClass(" \t\n\r/>", true);

struct TailSearch {
    const char* what;
    std::string tail;
    int32_t from;   // offset in the tail where the search begins
    int32_t found;  // offset in the tail of the byte found; the tail's length for the text's end
};

TEST_F(LongestTextTail, SearchesStopAtTheEnd) {
    const TailSearch cases[] = {
        {"none of the bytes", std::string(40, 'a'), 0, 40},
        {"none of the bytes from the last whole chunk", std::string(40, 'a'), 23, 40},
        {"the byte before the zero", std::string(39, 'a') + ">", 3, 39},
        {"a byte in the last partial chunk", std::string(37, 'a') + ">aa", 22, 37},
    };
    for (const TailSearch& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t at = Tail(c.tail);
        EXPECT_EQ((FindFirstOf<'<', '>'>(Bytes(), at + c.from, kLength)), at + c.found);
        EXPECT_EQ(FindStopBelow40(Bytes(), at + c.from, kLength, kTestNameEnd), at + c.found);
    }
}

struct TailToken {
    const char* what;
    std::string tail;
    int32_t kind;
    int32_t length;  // -1: to the end of the text
};

TEST_F(LongestTextTail, TokensEndingAtTheEnd) {
    const TailToken cases[] = {
        {"start tag whose quoted values reach the last chunk", "<a b='" + std::string(30, 'x') + "' c=\"y\">",
         kStartTagToken, -1},
        {"start tag left open in a value", "<a b='" + std::string(30, 'x'), kErrorToken, -1},
        {"end tag", "</" + std::string(30, 'a') + " >", kEndTagToken, -1},
        {"character data", "text" + std::string(30, ' ') + "end", kTextToken, -1},
        {"comment", "<!--" + std::string(30, '-') + "->", kCommentToken, -1},
    };
    for (const TailToken& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t at = Tail(c.tail);
        TextCursor cursor = Cursor();
        ASSERT_EQ(cursor.Source.size(), kMaxTextLength);
        cursor.NextOffset = at;
        TokenRecord token;
        EXPECT_EQ(ScanToken(cursor, token), c.kind);
        EXPECT_EQ(token.TokenLength, c.length < 0 ? static_cast<int32_t>(c.tail.size()) : c.length);
        EXPECT_EQ(cursor.NextOffset, kLength);
    }
}

TEST_F(LongestTextTail, AttributeAtTheEnd) {
    const std::string tail = "<Data Field='" + std::string(30, 'f') + "' Value='v&amp;w'/>";
    const int32_t at = Tail(tail);
    int32_t valueStart = 0;
    int32_t valueEnd = 0;
    bool hasReference = false;
    ASSERT_EQ(FindQuotedAttribute(Cursor(), at + 1, "Value", valueStart, valueEnd, hasReference), 1);
    EXPECT_EQ(std::string(area_ + valueStart, area_ + valueEnd + 1), "v&amp;w");
    EXPECT_TRUE(hasReference);
    EXPECT_EQ(FindQuotedAttribute(Cursor(), at + 1, "Other", valueStart, valueEnd, hasReference), 0);
}
#endif

}  // namespace
