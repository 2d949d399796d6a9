// SPDX-License-Identifier: MIT
// The XML reader reads every text as the reader it replaced did (kept frozen in tests/xml/oracle):
// the seed corpora, the transcripts' messages, tags made to take each form the attribute pairs of
// the parse tell apart, the limits of the pairs' fields, and random tags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xml/document.h"
#include "xml/oracle_compare.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A transcript line with its \xHH escapes made bytes.
std::string Unescaped(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x' && std::isxdigit(line[i + 2]) &&
            std::isxdigit(line[i + 3])) {
            out += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += line[i];
        }
    }
    return out;
}

TEST(ReaderAgainstOracle, SeedCorporaAndTranscripts) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* folder : {PBXLINK_XML_FUZZ_CORPUS, PBXLINK_XML_TEST_CORPUS})
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) texts.emplace_back(entry.path().string(), ReadFile(entry.path()));
    for (const auto& entry : fs::directory_iterator(PBXLINK_TEST_DATA "/transcripts")) {
        std::istringstream lines(ReadFile(entry.path()));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find('<');
            if (at != std::string::npos) texts.emplace_back(entry.path().string(), Unescaped(line.substr(at)));
        }
    }
    ASSERT_GT(texts.size(), 30u);
    for (const auto& [source, text] : texts) EXPECT_EQ(pbxtest::CompareWithOracle(text), "") << source;
}

// Each form the parse's pairs take or leave to the attribute read, and their neighbours.
TEST(ReaderAgainstOracle, TagForms) {
    const std::string longName(300, 'n');
    std::string manyPairs = "<e";
    for (int i = 0; i < 70; ++i) manyPairs += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    manyPairs += " a5=\"again\"/>";
    std::string manyElements = "<r>";
    for (int i = 0; i < 80; ++i)
        manyElements += "<d f=\"" + std::to_string(i) + "\" v='&amp;" + std::to_string(i) + "'/>";
    manyElements += "<d odd x=1/></r>";
    const std::vector<std::string> texts = {
        "<Msg Command=\"PostCharge\" Sequence=\"7\"><Data Field=\"Duration\" Value=\"30\"/></Msg>",
        "<a x='1' y=\"2\"/>",
        "<a x=1>",
        "<a x=\"\">",
        "<a hidden>",
        "<a x=>",
        "<b a=\"1\" a=\"2\"/>",
        "<a x=\"&lt;&amp;&gt;&apos;&quot;\" y='&#65;&#x41;&#X41;&#0;&#;&foo;&'/>",
        "<a x=\"1\"y=\"2\"/>",
        "<a x = \"1\"/>",
        "<a x=\"1\" \"y\"/>",
        "<a x\"y=\"1\" z=\"2\"/>",
        "<a x=\"1\" y'z=\"2\">",
        "<a=b x=\"1\"/>",
        "<a?b x=\"1\"/>",
        "<a x=\"1\"?>",
        "<a x=\"1\"/ y=\"2\">",
        "<a x=\"1\" / >",
        "<a x=\"a>b\" y='c\"d'>",
        "<a x=\"1\" y=\"2",
        "<a x=\"1\"",
        "<a x='1'\t\r\ny='2'>",
        "<a\tx='1'/>",
        "<a x=\"1\" " + longName + "=\"2\"/>",
        "<a " + longName + "=\"2\" x=\"1\"/>",
        manyPairs,
        manyElements,
        "<a x=\"1\"><b x=\"2\"></a><c x=\"3\"/>",
        "<a x=\"1\"></b><c y='2'/></a>",
        "<A X=\"1\"></a>",
        "<Data Field=\"a\" Field/x=\"b\" Field[1]=\"c\"/>",
        "<a x=\"1\"/><b y=\"2\"/>",
        "<\x8A"
        "e \x9A=\"\x8A\"/>",
    };
    for (const std::string& text : texts) EXPECT_EQ(pbxtest::CompareWithOracle(text), "") << text;
}

// Element names whose navigation token ends inside them, which the parse leaves to the text, and
// names it notes; their searches and ElementName, found by each name and its neighbours.
TEST(ReaderAgainstOracle, NameTokensInsideAndWholeNames) {
    const std::vector<std::string> texts = {
        "<r><a<b x=\"1\"/><a x=\"2\"/></r>",
        "<r><a\\b x=\"1\"/><a\\b/><a x=\"2\"/></r>",
        "<r><a!b x=\"1\"/><a! x='2'/></r>",
        "<r><Data Field=\"x\"/><DATA Field=\"y\"/><data/><Dat/><Datas/></r>",
        "<r><a[1] x=\"1\"/><a x=1/><a/><a\t/></r>",
        "<r><" + std::string(255, 'n') + " x=\"1\"/><" + std::string(256, 'n') + "/></r>",
        "<r><\x8A"
        "e/><\x9A"
        "E x='1'/></r>",
    };
    for (const std::string& text : texts) EXPECT_EQ(pbxtest::CompareWithOracle(text), "") << text;
}

// Every prefix of a message, so that the text ends inside each name, value, blank run and tag, where
// the parse's steps over several bytes meet the end of the text.
TEST(ReaderAgainstOracle, EveryPrefixOfAMessage) {
    const std::string message =
        "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
        "<Msg Command=\"PostCharge\" Sequence=\"12345\">\r\n"
        "  <Data Field=\"CallingNumber\" Value=\"204\"/>\r\n"
        "  <Data Field='Charge' Value='12,50 &amp; more'/>\r\n"
        "  <Data Field=\"Note\" Value=\"a b\tc\"   />\r\n"
        "</Msg>\r\n";
    for (size_t length = 0; length <= message.size(); ++length)
        EXPECT_EQ(pbxtest::CompareWithOracle(message.substr(0, length)), "") << length;
}

// A value longer than the pairs' length field holds is read from the tag, as every value once was.
TEST(ReaderAgainstOracle, ValueLongerThanThePairsHold) {
    for (const size_t length : {size_t{0x7FFFFF}, size_t{0x800000}}) {
        const std::string text = "<a x=\"" + std::string(length, 'v') + "\" y=\"2\"/>";
        pbx::XmlDocument doc;
        ASSERT_TRUE(doc.Load(text));
        ASSERT_TRUE(doc.FindElement("a"));
        EXPECT_EQ(doc.AttributeView("x").size(), length);
        EXPECT_EQ(doc.GetAttribute("y"), "2");
    }
}

// Random tags, as many as PBXLINK_ORACLE_TAGS asks for (a long run), 20000 by default.
TEST(ReaderAgainstOracle, RandomTags) {
    const char* wanted = std::getenv("PBXLINK_ORACLE_TAGS");
    const long count = wanted != nullptr ? std::atol(wanted) : 20000;
    uint64_t state = 0x9E3779B97F4A7C15u;
    long differences = 0;
    for (long i = 0; i < count; ++i) {
        const std::string text = pbxtest::RandomTags(state);
        const std::string difference = pbxtest::CompareWithOracle(text);
        if (!difference.empty() && ++differences <= 5) ADD_FAILURE() << difference << "\n  text: " << text;
    }
    EXPECT_EQ(differences, 0) << "of " << count << " random texts";
}

}  // namespace
