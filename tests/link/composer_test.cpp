// SPDX-License-Identifier: MIT
// Message composer: the outgoing wire format byte for byte.
#include "link/composer.h"

#include <gtest/gtest.h>

#include "link/numbering.h"
#include "xml/document.h"

namespace {

// Checks outgoing messages at three levels: the number that goes into Sequence, the single Data
// element, and the whole line with its CR LF. Elements are formatted first and handed to
// ComposeMessage as finished text, so transformation by type and escaping happen per element. Some
// results are also loaded into the XML reader, to show that what is sent can be parsed. This
// helper cuts out the sent value, still escaped, between the seven characters that open the
// attribute and the last closing quote.
std::string ValueOf(const std::string& element) {
    const size_t start = element.find("Value=\"") + 7;
    return element.substr(start, element.rfind("\"/>") - start);
}

// Take() returns the current number and moves on, while Next() just looks: after 32767 comes 0,
// and then 1 is waiting.
TEST(Composer, SequenceRunsUpTo32767AndWraps) {
    pbx::Numbering numbering;
    EXPECT_EQ(numbering.Take(), 0);
    EXPECT_EQ(numbering.Take(), 1);
    numbering = pbx::Numbering(32767);
    EXPECT_EQ(numbering.Take(), 32767);
    EXPECT_EQ(numbering.Take(), 0);
    EXPECT_EQ(numbering.Next(), 1);
}

// The type is compared without regard to case but as a whole word, so "STRING" folds the letters
// and "Strings" does not. Folding belongs to String and the decimal comma to Numerical; other
// types pass the value through.
TEST(Composer, ValueTransformationsByType) {
    struct Case {
        std::string value, type, sent;
    } cases[] = {
        {"\x8Aime \xD0ur\xF0"
         "evi\xE6",
         "String", "Sime Djurdjevic"},
        {"\x8E"
         "arko \xC8"
         "a\xE8i\xE6",
         "String", "Zarko Cacic"},  // the capital keeps its case
        {"\x8E"
         "ana",
         "string", "Zana"},
        {"\x9E"
         "\x9A\xE8\xE6\xF0",
         "STRING", "zsccdj"},
        {"\xC6\xC8\xD0\x8A\x8E", "String", "CCDjSZ"},
        {"G\xF6"
         "del \xE1",
         "String",
         "G\xF6"
         "del \xE1"},  // other accented letters pass
        {"1,5", "NUMERICAL", "1.5"},
        {"1,5,0", "numerical", "1.5.0"},
        {"1,5", "Boolean", "1,5"},
        {"\x8E"
         "a,",
         "Date",
         "\x8E"
         "a,"},
        {"\x8E"
         "a,",
         "",
         "\x8E"
         "a,"},
        {"\x8E"
         "a",
         "Strings",
         "\x8E"
         "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValueOf(pbx::FormatDataElement("F", c.value, c.type)), c.sent) << c.type << " " << c.value;
}

TEST(Composer, SpecialCharactersBecomeReferences) {
    // Both the field name and the value are escaped, and each character once: the ampersand of a
    // new reference is not escaped again.
    EXPECT_EQ(pbx::FormatDataElement("a&b", "<\"'>&", "String"),
              "<Data Field=\"a&amp;b\" Value=\"&lt;&quot;&apos;&gt;&amp;\"/>");
}

TEST(Composer, ControlBytesBecomeBlanksSoTheMessageStaysOneWellFormedLine) {
    // The length 8 covers the literal up to 0x1F; the zero byte is appended by count because a
    // plain literal would end there. Each control byte turns into one blank, so CR LF gives two,
    // while 0x7F stays.
    const std::string value = std::string("a\r\nb\tc\x01\x1F", 8) + std::string(1, '\0') + "d\x7F";
    EXPECT_EQ(ValueOf(pbx::FormatDataElement("F", value, "String")), std::string("a  b c   d\x7F"));
    EXPECT_EQ(pbx::FormatDataElement("F\n", "x", "Boolean"), "<Data Field=\"F \" Value=\"x\"/>");
    pbx::XmlDocument document;
    ASSERT_TRUE(
        document.Load(pbx::ComposeMessage("CheckIn", 1, {pbx::FormatDataElement("FirstName", value, "String")})));
}

TEST(Composer, MessagesByteForByte) {
    EXPECT_EQ(pbx::ComposeMessage("CheckOut", 12, {pbx::FormatDataElement("Room", "101", "String")}),
              "<Msg Command=\"CheckOut\" Sequence=\"12\"><Data Field=\"Room\" Value=\"101\"/></Msg>\r\n");
    EXPECT_EQ(pbx::ComposeMessage("Acknowledgment", -3, {}),
              "<Msg Command=\"Acknowledgment\" Sequence=\"-3\"></Msg>\r\n");
    // Elements are joined in the order given and are not escaped again, so they must already be
    // well formed.
    EXPECT_EQ(pbx::ComposeMessage("X", 0, {"<a/>", "<b/>"}), "<Msg Command=\"X\" Sequence=\"0\"><a/><b/></Msg>\r\n");
}

TEST(Composer, ValuesReadBackUnchangedThroughTheXmlReader) {
    // Sent as Boolean below, because String would fold the two accented bytes to plain letters and
    // the comparison would fail. The ready-made reference checks that its ampersand is escaped too
    // and comes back as five characters, not one.
    const std::string values[] = {"a\"b", "<tag>", "x & y", "it's", "&amp;", "plain", "\x9A\x8A", "  spaced  "};
    for (const auto& value : values) {
        pbx::XmlDocument document;
        ASSERT_TRUE(
            document.Load(pbx::ComposeMessage("RoomStatus", 1, {pbx::FormatDataElement("F", value, "Boolean")})))
            << value;
        // The order matters: the reader is placed on Msg, then on its Data child, and has to step
        // into that child before its attributes can be read.
        ASSERT_TRUE(document.FindElement("Msg"));
        ASSERT_TRUE(document.FindChildElement("Data"));
        ASSERT_TRUE(document.IntoElement());
        EXPECT_EQ(document.GetAttribute("Value"), value);
        EXPECT_EQ(document.GetAttribute("Field"), "F");
    }
}

}  // namespace
