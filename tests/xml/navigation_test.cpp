// SPDX-License-Identifier: MIT
// Navigation and attribute access: the message walk the driver does, name rules, case rules at
// navigation time, the position after every move, attribute forms and reference replacement.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xml/document.h"
#include "core/text1250.h"
#include "xml/internal.h"

namespace {

using namespace pbx;

const char kPostCharge[] =
    "<Msg Command=\"PostCharge\" Sequence=\"7\"><Data Field=\"Duration\" Value=\"30\"/>"
    "<Data Field=\"Charge\" Value=\"1,5\"/></Msg>";

TEST(Navigation, WalkOfAMessage) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(kPostCharge));
    ASSERT_TRUE(doc.FindElement("Msg"));
    EXPECT_EQ(doc.GetAttribute("Command"), "PostCharge");
    EXPECT_EQ(doc.GetAttribute("Sequence"), "7");
    ASSERT_TRUE(doc.FindChildElement("Data"));
    ASSERT_TRUE(doc.IntoElement());
    EXPECT_EQ(doc.GetAttribute("Field"), "Duration");
    EXPECT_EQ(doc.GetAttribute("Value"), "30");
    ASSERT_TRUE(doc.OutOfElement());
    ASSERT_TRUE(doc.FindChildElement("Data"));
    ASSERT_TRUE(doc.IntoElement());
    EXPECT_EQ(doc.GetAttribute("Field"), "Charge");
    EXPECT_EQ(doc.GetAttribute("Value"), "1,5");
    ASSERT_TRUE(doc.OutOfElement());
    const int32_t second = doc.ChildIndex();
    EXPECT_FALSE(doc.FindChildElement("Data"));
    EXPECT_EQ(doc.ChildIndex(), second);  // a failed search leaves the position alone
    EXPECT_EQ(doc.CurrentIndex(), 1);
    EXPECT_EQ(doc.GetAttribute("Command"), "PostCharge");
}

TEST(Navigation, CaseRulesFollowTheFlagsAtSearchTime) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(kPostCharge));
    EXPECT_FALSE(doc.FindElement("msg"));
    EXPECT_EQ(doc.GetAttribute("Command"), "");
    doc.SetFlags(doc.Flags() | kNamesIgnoreCase);  // as the driver does after Load
    ASSERT_TRUE(doc.FindElement("msg"));
    EXPECT_EQ(doc.GetAttribute("command"), "PostCharge");
    EXPECT_EQ(doc.GetAttribute("SEQUENCE"), "7");
    ASSERT_TRUE(doc.FindChildElement("DATA"));
    doc.SetFlags(0);
    EXPECT_FALSE(doc.FindChildElement("DATA"));
    EXPECT_EQ(doc.GetAttribute("command"), "");
}

TEST(Navigation, PositionAfterEachMove) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<r><a><x/></a><b/></r>"));  // r=1 a=2 x=3 b=4
    EXPECT_FALSE(doc.IntoElement());
    EXPECT_FALSE(doc.OutOfElement());

    // Right after Load a child search makes the root current first.
    ASSERT_TRUE(doc.FindChildElement());
    EXPECT_EQ(doc.CurrentIndex(), 1);
    EXPECT_EQ(doc.ChildIndex(), 2);
    EXPECT_EQ(doc.ParentIndex(), 0);
    EXPECT_EQ(doc.PositionKind(), kElementPosition);

    ASSERT_TRUE(doc.IntoElement());  // a current, no child chosen
    EXPECT_EQ(doc.ParentIndex(), 1);
    EXPECT_EQ(doc.CurrentIndex(), 2);
    EXPECT_EQ(doc.ChildIndex(), 0);
    ASSERT_TRUE(doc.FindElement());  // next of any name at this level
    EXPECT_EQ(doc.CurrentIndex(), 4);
    EXPECT_FALSE(doc.FindElement());
    EXPECT_EQ(doc.CurrentIndex(), 4);

    ASSERT_TRUE(doc.IntoElement());  // b has no children: before the first of none
    EXPECT_EQ(doc.ParentIndex(), 4);
    EXPECT_EQ(doc.CurrentIndex(), 0);
    EXPECT_EQ(doc.PositionKind(), kNoPosition);
    EXPECT_FALSE(doc.IntoElement());
    EXPECT_EQ(doc.GetAttribute("x"), "");

    ASSERT_TRUE(doc.OutOfElement());
    EXPECT_EQ(doc.ParentIndex(), 1);
    EXPECT_EQ(doc.CurrentIndex(), 4);
    EXPECT_EQ(doc.ChildIndex(), 0);
    ASSERT_TRUE(doc.OutOfElement());
    EXPECT_EQ(doc.ParentIndex(), 0);
    EXPECT_EQ(doc.CurrentIndex(), 1);
    EXPECT_EQ(doc.ChildIndex(), 4);
    EXPECT_FALSE(doc.OutOfElement());
}

TEST(Navigation, ChildSearchFromAnEmptyLevelRunsOverTheTopLevel) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a><b/></a>"));
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.FindChildElement("b"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.IntoElement());  // inside b, which is empty
    ASSERT_TRUE(doc.FindChildElement("a"));
    EXPECT_EQ(doc.ChildIndex(), 1);
    EXPECT_EQ(doc.CurrentIndex(), 0);
    EXPECT_EQ(doc.ParentIndex(), 0);
    EXPECT_EQ(doc.PositionKind(), kNoPosition);
}

TEST(Navigation, EmptyDocumentsHaveNothingToFind) {
    XmlDocument doc;
    for (const char* text : {"", "hello", "</a>", "<!-- c -->"}) {
        doc.Load(text);
        EXPECT_FALSE(doc.FindElement()) << text;
        EXPECT_FALSE(doc.FindChildElement()) << text;
        EXPECT_FALSE(doc.IntoElement()) << text;
        EXPECT_EQ(doc.GetAttribute("a"), "") << text;
    }
}

TEST(Navigation, MovedFromDocumentIsEmpty) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(kPostCharge));
    XmlDocument other(std::move(doc));
    ASSERT_TRUE(other.FindElement("Msg"));
    EXPECT_EQ(other.GetAttribute("Sequence"), "7");
    EXPECT_FALSE(doc.FindElement());       // NOLINT(bugprone-use-after-move): defined empty state
    EXPECT_FALSE(doc.FindChildElement());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(doc.GetAttribute("a"), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(doc.Load("<a/>"));         // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(doc.FindElement("a"));
}

struct NameCase {
    std::string token;
    std::string wanted;
    bool ignoreCase;
    bool matches;
};

TEST(Navigation, NameRule) {
    const NameCase cases[] = {
        {"Data", "Data", false, true},
        {"DataX", "Data", false, false},
        {"Dat", "Data", false, false},
        {"Data", "Data/x", false, true},
        {"Data", "Data x", false, true},
        {"Data", "Data=1", false, true},
        {"Data", "Data[2]", false, true},
        {"Data", "Data]", false, true},
        {"Data", "Datax", false, false},
        {"data", "Data", false, false},
        {"data", "Data", true, true},
        {"\x8A"
         "ef",
         "\x9A"
         "EF",
         true, true},
        {"\x8A"
         "ef",
         "\x9A"
         "ef",
         false, false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(NameMatches(c.token, c.wanted, c.ignoreCase), c.matches) << c.token << " / " << c.wanted;

    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<r><DataX/><Dat/><Data n='3'/></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("Data"));
    EXPECT_EQ(doc.ChildIndex(), 4);
    EXPECT_FALSE(doc.FindElement("r"));  // the search goes on after the current r
}

// The searches compare a candidate's name where it lies; the result must be NameMatches on the token
// NextNameToken reads there, for every pair of written name and wanted name, under both case rules.
TEST(Navigation, NamesComparedInPlaceAsTokensAre) {
    const std::string written[] = {"a",
                                   "ab",
                                   "a=b",
                                   "A",
                                   "a b",
                                   "a/",
                                   "a>",
                                   "a<",
                                   "a!",
                                   "a?x",
                                   "a\\b",
                                   "a[1]",
                                   "\xC8"
                                   "a",
                                   "\xE8"
                                   "A",
                                   "ab\tc",
                                   "abc"};
    const std::string wanted[] = {"a",
                                  "ab",
                                  "A",
                                  "a=",
                                  "a b",
                                  "a/x",
                                  "a[",
                                  "a]",
                                  "ab]",
                                  "b",
                                  "\xE8"
                                  "a",
                                  "abc",
                                  "abcd",
                                  "",
                                  "a!"};
    for (uint32_t flags : {0u, kNamesIgnoreCase}) {
        for (const std::string& name : written) {
            const std::string text = "<" + name;
            TextCursor cursor(text, flags);
            cursor.NextOffset = 1;
            ASSERT_TRUE(NextNameToken(cursor));
            const std::string token = CursorText(cursor);
            for (const std::string& w : wanted) {
                EXPECT_EQ(TokenAtMatches(text.c_str() + 1, w, flags != 0), NameMatches(token, w, flags != 0))
                    << name << " / " << w << " flags " << flags;
            }
        }
    }
}

// The parse notes the length of most elements' name tokens, and the searches and ElementName use it
// instead of reading the name; names that hold a byte ending the token early ("<", "\\", "!", "="),
// a long name and both forms of tag must be found exactly as the token read from the text decides.
TEST(Navigation, SearchesOfParsedNamesAgreeWithTheTokenInTheText) {
    const std::string written[] = {"a",
                                   "ab",
                                   "A",
                                   "a<b",
                                   "a!",
                                   "a\\b",
                                   "a[1]",
                                   "a=b",
                                   "\xC8"
                                   "a",
                                   "abc",
                                   "n:m",
                                   "Data",
                                   "DATA",
                                   std::string(300, 'n')};
    const std::string wanted[] = {"a",
                                  "ab",
                                  "A",
                                  "a[",
                                  "a ",
                                  "a/x",
                                  "b",
                                  "\xE8"
                                  "a",
                                  "abc",
                                  "Data",
                                  "data",
                                  "a<b",
                                  "a!",
                                  "a[1]",
                                  "a=",
                                  "n:m",
                                  "",
                                  std::string(300, 'n'),
                                  std::string(301, 'n'),
                                  std::string(300, 'n') + " "};
    for (const char* tagEnd : {" x='1'/>", "/>", " x=1/>"}) {
        for (const std::string& name : written) {
            const std::string text = "<r><" + name + tagEnd + "</r>";
            for (uint32_t flags : {0u, kNamesIgnoreCase}) {
                XmlDocument doc;
                doc.SetFlags(flags);
                doc.Load(text);
                ASSERT_EQ(doc.UsedCount(), 3) << text;
                TextCursor cursor(doc.DocumentText(), flags);
                cursor.NextOffset = 4;
                ASSERT_TRUE(NextNameToken(cursor));
                EXPECT_EQ(doc.ElementName(2), CursorText(cursor)) << text;
                for (const std::string& w : wanted) {
                    ASSERT_TRUE(doc.FindElement("r"));
                    // An empty name stands for any element.
                    const bool expected = w.empty() || TokenAtMatches(doc.DocumentText().c_str() + 4, w, flags != 0);
                    EXPECT_EQ(doc.FindChildElement(w), expected) << text << " / " << w << " flags " << flags;
                    EXPECT_EQ(doc.ChildIndex(), expected ? 2 : 0) << text << " / " << w;
                    XmlReaderInternals::SetPositions(doc, 0, 0, 0);
                }
            }
        }
    }
}

TEST(Navigation, ElementNamesAreReadLikeTheSearchesReadThem) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a:b x='1'><c\n/><d=e></d=e></a:b>"));
    EXPECT_EQ(doc.ElementName(0), "");
    EXPECT_EQ(doc.ElementName(1), "a:b");
    EXPECT_EQ(doc.ElementName(2), "c");
    EXPECT_EQ(doc.ElementName(3), "d");  // "=" ends a searched name, not a scanned one
    EXPECT_THROW(doc.ElementName(4), std::out_of_range);
}

struct AttributeCase {
    std::string tag;
    std::string name;
    std::string value;
};

class AttributeForms : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeForms, Value) {
    const AttributeCase& c = GetParam();
    XmlDocument doc;
    doc.Load(c.tag);
    ASSERT_TRUE(doc.FindElement()) << c.tag;
    EXPECT_EQ(doc.GetAttribute(c.name), c.value);
    EXPECT_EQ(doc.AttributeView(c.name), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AttributeForms,
    ::testing::Values(AttributeCase{"<a x='1' y=\"2\">", "x", "1"}, AttributeCase{"<a x='1' y=\"2\">", "y", "2"},
                      AttributeCase{"<a x=1>", "x", "1"}, AttributeCase{"<a x=\"\">", "x", ""},
                      AttributeCase{"<a hidden>", "hidden", "hidden"},
                      AttributeCase{"<a hidden x='1'>", "hidden", "hidden"},
                      AttributeCase{"<a hidden 'q'>", "hidden",
                                    "hidden"},  // a quoted token without "=" is no value of it
                      AttributeCase{"<a hidden/>", "hidden", "hidden"}, AttributeCase{"<a x=>", "x", ">"},
                      AttributeCase{"<b a=\"1\" a=\"2\">", "a", "1"}, AttributeCase{"<a x = '1'>", "x", "1"},
                      AttributeCase{"<a x=\n\t\"1\">", "x", "1"}, AttributeCase{"<a x='>'>", "x", ">"},
                      AttributeCase{"<a x='it\"s'>", "x", "it\"s"},
                      AttributeCase{"<a x=1/>", "x", "1/"},  // an unquoted value runs to a blank or ">"
                      AttributeCase{"<a x='1'>", "a", ""},   // the element's own name is no attribute
                      AttributeCase{"<a x='1'>", "y", ""}, AttributeCase{"<a xy='1'>", "x", ""},
                      AttributeCase{"<a x='1'>", "", ""}, AttributeCase{"<a X='1'>", "x", ""},
                      AttributeCase{"<a y='x' x='2'>", "x", "2"},  // a value is never taken for a name
                      AttributeCase{"<a x= =y>", "x", "=y"}, AttributeCase{"<a x=a'b c='>", "x", "a'b"},
                      AttributeCase{"<a x=a'b c='>", "c", ">"},  // an unclosed quote runs to the end of the text
                      AttributeCase{"<a x='1'><b y='2'/></a>", "y", ""},
                      AttributeCase{"<a v='&lt;&amp;&gt;&apos;&quot;'>", "v", "<&>'\""},
                      AttributeCase{"<a v=\"caf&#233; &#x161;ah\">", "v",
                                    "caf\xE9 \x9A"
                                    "ah"}));

// GetAttribute reads the common name="value" form on a shortcut; on every tag, whatever its form, it
// must give what the general token walk gives.
TEST(Attributes, ShortcutAgreesWithTheTokenWalk) {
    static const char* const kPieces[] = {" ",       "  ",          "\t",      "\n",   "x",  "y",     "xy",
                                          "X",       "Field",       "Value",   "=",    "\"", "'",     "\"1\"",
                                          "'2'",     "\"a&amp;b\"", "'&#65;'", "&lt;", "/",  "?",     ">",
                                          "x=\"v\"", " y='w'",      "=\"",     "\"=",  "1",  "hidden"};
    const std::string wanted[] = {"x", "y", "xy", "X", "Field", "Value", "hidden", "x y", "x=", ""};
    std::mt19937 random(99);
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(0, 12);
    XmlDocument doc;
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string tag = "<e";
        for (int k = length(random); k > 0; --k) tag += kPieces[pick(random)];
        tag += (i % 3 == 0) ? "/>" : ">";
        doc.SetFlags((i & 1) ? kNamesIgnoreCase : 0);
        doc.Load(tag);
        if (!doc.FindElement()) continue;
        for (const std::string& name : wanted) {
            TextCursor cursor = TextCursor(doc.DocumentText(), doc.Flags());
            cursor.NextOffset = doc.Element(doc.CurrentIndex()).Start + 1;
            const std::string expected = FindAttribute(cursor, name) ? DecodeEntities(CursorText(cursor)) : "";
            ASSERT_EQ(doc.GetAttribute(name), expected) << tag << " / " << name;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100000);
}

// The pairs of the tag read last are kept for the reads after it. A series of reads on one document,
// each on the element it names, must give what a fresh document gives for each read alone.
struct CachedRead {
    int32_t element;
    uint32_t flags;
    std::string name;
    std::string value;
};

std::string ManyPairs(int n) {
    std::string tag = "<e";
    for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "='" + std::to_string(i * 7) + "'";
    return tag + "/>";
}

TEST(Attributes, ReadsAfterTheFirstOfATagGiveWhatTheTagHolds) {
    struct Series {
        const char* what;
        std::string text;
        std::vector<CachedRead> reads;
    };
    const Series series[] = {
        {"more pairs than are kept",
         "<r>" + ManyPairs(20) + "</r>",
         {{2, 0, "a19", "133"}, {2, 0, "a0", "0"}, {2, 0, "a16", "112"}, {2, 0, "a15", "105"}, {2, 0, "a20", ""}}},
        {"another form after two pairs",
         "<e a='1' b=\"2\" hidden c='3' d=4 />",
         {{1, 0, "b", "2"},
          {1, 0, "c", "3"},
          {1, 0, "hidden", "hidden"},
          {1, 0, "d", "4"},
          {1, 0, "a", "1"},
          {1, 0, "z", ""}}},
        {"another form at once", "<e =x a='1'/>", {{1, 0, "a", "1"}, {1, 0, "x", ""}}},
        {"each element its own pairs",
         "<r x='0'><e x='1'/><e x='2' y='&amp;'/></r>",
         {{2, 0, "x", "1"}, {3, 0, "x", "2"}, {3, 0, "y", "&"}, {1, 0, "x", "0"}, {2, 0, "y", ""}}},
        {"the case rule of each read",
         "<e Value='1' value='2'/>",
         {{1, kNamesIgnoreCase, "value", "1"},
          {1, 0, "value", "2"},
          {1, 0, "VALUE", ""},
          {1, kNamesIgnoreCase, "VALUE", "1"}}},
        {"a name that goes on", "<e a='1' b='2'/>", {{1, 0, "b=", "2"}, {1, 0, "b x", "2"}, {1, 0, "bb", ""}}},
    };
    for (const Series& s : series) {
        SCOPED_TRACE(s.what);
        XmlDocument doc;
        doc.Load(s.text);
        for (const CachedRead& read : s.reads) {
            doc.SetFlags(read.flags);
            XmlReaderInternals::SetPositions(doc, doc.Element(read.element).Parent, read.element, 0);
            EXPECT_EQ(doc.GetAttribute(read.name), read.value) << read.element << " " << read.name;

            XmlDocument alone;
            alone.SetFlags(read.flags);
            alone.Load(s.text);
            XmlReaderInternals::SetPositions(alone, alone.Element(read.element).Parent, read.element, 0);
            EXPECT_EQ(alone.GetAttribute(read.name), read.value) << "alone: " << read.element << " " << read.name;
        }
    }
}

TEST(Attributes, LoadForgetsThePairsReadBefore) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<e x='1' y='2'/>"));
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute("x"), "1");
    ASSERT_TRUE(doc.Load("<f y='3'   x='4'/>"));  // the same element index, its pairs elsewhere
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute("x"), "4");
    EXPECT_EQ(doc.GetAttribute("y"), "3");
    XmlDocument moved(std::move(doc));  // positions and all
    EXPECT_EQ(moved.GetAttribute("y"), "3");
    ASSERT_TRUE(doc.Load("<g x='5'/>"));
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute("x"), "5");
}

// A value without references is handed out where it lies in the text; one with references, and any
// value of a tag read as a whole, from the document's buffer, which the next read takes over.
TEST(Attributes, ViewsLieInTheTextUnlessReadIntoTheBuffer) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<r><e plain=\"204\" coded='a&amp;b' other=\"&lt;\"/><o plain=\"1\" odd x=2 /></r>"));
    ASSERT_TRUE(doc.FindChildElement("e"));
    ASSERT_TRUE(doc.IntoElement());
    const std::string& text = doc.DocumentText();
    auto inText = [&](std::string_view view) {
        return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
    };
    const std::string_view plain = doc.AttributeView("plain");
    EXPECT_EQ(plain, "204");
    EXPECT_TRUE(inText(plain));
    const std::string_view coded = doc.AttributeView("coded");
    EXPECT_EQ(coded, "a&b");
    EXPECT_FALSE(inText(coded));
    EXPECT_EQ(doc.AttributeView("other"), "<");
    EXPECT_EQ(plain, "204");  // a view into the text outlives further reads
    EXPECT_EQ(doc.GetAttribute("coded"), "a&b");
    EXPECT_EQ(doc.AttributeView("missing"), "");

    ASSERT_TRUE(doc.OutOfElement());
    ASSERT_TRUE(doc.FindChildElement("o"));
    ASSERT_TRUE(doc.IntoElement());
    const std::string_view odd = doc.AttributeView("plain");  // "odd" breaks the form: read as a whole
    EXPECT_EQ(odd, "1");
    EXPECT_FALSE(inText(odd));
    EXPECT_EQ(doc.AttributeView("odd"), "odd");
    EXPECT_EQ(doc.AttributeView("x"), "2");
}

// The pairs outgrow the room inside the document, in one tag and over many elements; a document kept
// for a smaller text afterwards reads that text's pairs, not what the larger one left behind.
TEST(Attributes, PairsBeyondTheRoomInsideTheDocument) {
    std::string wide = "<w";
    for (int i = 0; i < 100; ++i) wide += " a" + std::to_string(i) + "='" + std::to_string(i * 7) + "'";
    wide += "/>";
    std::string many = "<r>";
    for (int i = 0; i < 300; ++i) many += "<d f=\"" + std::to_string(i) + "\" v=\"x" + std::to_string(i) + "\"/>";
    many += "</r>";
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(wide));
    ASSERT_TRUE(doc.FindElement());
    for (int i = 99; i >= 0; --i) {
        std::string name = "a";
        name += std::to_string(i);
        EXPECT_EQ(doc.GetAttribute(name), std::to_string(i * 7)) << i;
    }
    ASSERT_TRUE(doc.Load(many));
    ASSERT_TRUE(doc.FindElement());
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(doc.FindChildElement("d"));
        ASSERT_TRUE(doc.IntoElement());
        EXPECT_EQ(doc.GetAttribute("v"), "x" + std::to_string(i));
        EXPECT_EQ(doc.GetAttribute("f"), std::to_string(i));
        ASSERT_TRUE(doc.OutOfElement());
    }
    XmlDocument moved(std::move(doc));
    ASSERT_TRUE(moved.Load("<s v='small'/>"));
    ASSERT_TRUE(moved.FindElement());
    EXPECT_EQ(moved.GetAttribute("v"), "small");
    EXPECT_EQ(moved.GetAttribute("f"), "");
}

TEST(Attributes, EveryByteButZeroIsOneCharacter) {
    // The reader's searches step bytes: right only while the code page has one byte per character.
    for (int byte = 1; byte < 256; ++byte) {
        const char text[2] = {static_cast<char>(byte), 0};
        ASSERT_EQ(CharLength(text), 1) << byte;
    }
    EXPECT_EQ(CharLength(""), 0);
}

TEST(Attributes, CaseRuleAppliesToAttributeNames) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a Value='1'/>"));
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute("value"), "");
    doc.SetFlags(kNamesIgnoreCase);
    EXPECT_EQ(doc.GetAttribute("value"), "1");
    EXPECT_EQ(doc.GetAttribute("VALUE"), "1");
}

TEST(Attributes, FindAttributeSpansAndFoundMarks) {
    const std::string text = "<a  flag  x = 'v'>";
    TextCursor cursor(text);
    cursor.NextOffset = 1;
    ASSERT_TRUE(FindAttribute(cursor, "x"));
    EXPECT_EQ(CursorText(cursor), "v");
    EXPECT_EQ(cursor.NextOffset, 17);
    cursor.NextOffset = 1;
    ASSERT_TRUE(FindAttribute(cursor, "flag"));
    EXPECT_EQ(CursorText(cursor), "flag");
    EXPECT_EQ(cursor.FoundLead, 2);
    EXPECT_EQ(cursor.FoundSkip, 2);
    EXPECT_EQ(cursor.NextOffset, 8);
    cursor.NextOffset = 1;
    EXPECT_FALSE(FindAttribute(cursor, "none"));
    EXPECT_EQ(cursor.NextOffset, 17);  // rewound to before the ">"
}

TEST(Attributes, NameTokensAndWhitespace) {
    const std::string text = "  ab=c\\d/e?f!g<h>  ";
    TextCursor cursor(text);
    const char* expected[] = {"ab", "=", "c", "\\", "d", "/", "e", "?", "f", "!", "g", "<", "h", ">"};
    for (const char* token : expected) {
        ASSERT_TRUE(NextNameToken(cursor));
        EXPECT_EQ(CursorText(cursor), token);
    }
    EXPECT_FALSE(NextNameToken(cursor));
    EXPECT_EQ(cursor.SpanStart, static_cast<int32_t>(text.size()));
    EXPECT_EQ(cursor.SpanEnd, cursor.SpanStart - 1);
    EXPECT_EQ(cursor.NextOffset, cursor.SpanStart);

    int32_t offset = 0;
    EXPECT_TRUE(SkipWhitespace(" \t\r\nx", offset));
    EXPECT_EQ(offset, 4);
    offset = 0;
    EXPECT_FALSE(SkipWhitespace(" \t", offset));
    EXPECT_EQ(offset, 2);
}

struct DecodeCase {
    std::string in;
    std::string out;
};

TEST(Entities, ReplacedAndKeptReferences) {
    const DecodeCase cases[] = {
        {"&lt;&amp;&gt;&apos;&quot;", "<&>'\""},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#x6a;", "j"},
        {"&#0000065;", "A"},             // seven digits reach the ";"
        {"&#00000065;", "&#00000065;"},  // eight do not
        {"&#X41;", "&#X41;"},            // only a lower-case x makes it hexadecimal
        {"&#0;", "&#0;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#65", "&#65"},
        {"&#", "&#"},
        {"&foo;", "&foo;"},
        {"a&", "a&"},
        {"&lt", "&lt"},
        {"a&lt;", "a<"},
        {"&amp;lt;", "&lt;"},  // one pass only
        {"&#353;", "\x9A"},    // s caron, Windows-1250 byte 0x9A
        {"&#x160;", "\x8A"},
        {"&#8364;", "\x80"},   // the euro sign
        {"&#945;", "&#945;"},  // Greek alpha has no Windows-1250 byte
        {"&#256;", "&#256;"},
        {"&#65601;", "A"},  // 65536 + 65: the low 16 bits count
        {"&#-65;", "&#-65;"},
        {"&# 65;", "A"},  // the number is read like strtol reads it
        {"&#+65;", "A"},
        {"&#6x;", "\x06"},  // reading stops at the first non-digit
        {"&#x0x41;", "A"},
        {"x &#33; y &gt; z", "x ! y > z"},
        {"\x8A&amp;\x9A", "\x8A&\x9A"},
        {"", ""},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(DecodeEntities(c.in), c.out) << c.in;
}

TEST(Entities, ReferencesReachNoFurtherThanTheValue) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load("<a x='&lt' y='&#65'>;</a>"));
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute("x"), "&lt");
    EXPECT_EQ(doc.GetAttribute("y"), "&#65");
}

}  // namespace
