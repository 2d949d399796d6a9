// SPDX-License-Identifier: MIT
// The text a Windows console and the Event Log get: UTF-8 and Windows-1250 in UTF-16 as the
// tools convert them, the console's writes in pieces that never split a character, and the
// formatted lines the tools print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/console_text.h"
#include "common/utf16_text.h"
#include "pbxlink/texts.h"

namespace {

using pbxtools::Utf16FromCp1250;
using pbxtools::Utf16FromUtf8;
using pbxtools::Utf16PieceLength;

struct Conversion {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<Conversion> {};

TEST_P(Utf8ToUtf16, GivesTheCodeUnitsAConsoleShows) { EXPECT_EQ(Utf16FromUtf8(GetParam().utf8), GetParam().utf16); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToUtf16,
    ::testing::Values(Conversion{"empty", "", u""},
                      Conversion{"croatian_name", "\xC5\xA0ime \xC4\x90ur\xC4\x91\x65vi\xC4\x87",
                                 u"\u0160ime \u0110ur\u0111evi\u0107"},
                      Conversion{"three_bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
                      Conversion{"four_bytes_a_surrogate_pair", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
                      Conversion{"last_character", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                      // Each byte that does not make a character: one U+FFFD, and the text goes on.
                      Conversion{"stray_continuation", "a\x80z", u"a\uFFFDz"},
                      Conversion{"cut_off_at_the_end", "ab\xC5", u"ab\uFFFD"},
                      Conversion{"cut_off_by_a_letter", "\xC5Z", u"\uFFFDZ"},
                      Conversion{"three_bytes_cut_after_two", "\xE2\x82x", u"\uFFFDx"},
                      Conversion{"overlong_two", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Conversion{"overlong_three", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Conversion{"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Conversion{"past_10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Conversion{"no_lead_byte", "\xFF", u"\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cp1250ToUtf16, GivesTheDriversTextsTheirLetters) {
    EXPECT_EQ(Utf16FromCp1250(PBX_EVENT_DAMAGED_DROPPED "<Msg"),
              u"Odba\u010Den je o\u0161te\u0107eni paket bez odgovora: <Msg");
    EXPECT_EQ(Utf16FromCp1250(PBX_EVENT_LINK_DOWN), u"Prekinuta je veza sa telefonskom centralom");
    EXPECT_EQ(Utf16FromCp1250("\x8A\x9A\xD0\xF0\xC8\xE8\xC6\xE6\x8E\x9E\x80"),
              u"\u0160\u0161\u0110\u0111\u010C\u010D\u0106\u0107\u017D\u017E\u20AC");
    // The five bytes the code page leaves undefined.
    EXPECT_EQ(Utf16FromCp1250("a\x81\x83\x88\x90\x98z"), u"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz");
}

TEST(ConsolePieces, FitTheLimitAndNeverSplitASurrogatePair) {
    const std::u16string ten(10, u'a');
    const std::u16string pairAtThree = u"abc\xD83D\xDE00xyz";
    const struct {
        const std::u16string* text;
        size_t at, most, length;
    } cases[] = {
        {&ten, 0, 4, 4},         {&ten, 8, 4, 2},           {&ten, 10, 4, 0},
        {&ten, 12, 4, 0},        {&pairAtThree, 0, 4, 3},   {&pairAtThree, 0, 5, 5},
        {&pairAtThree, 3, 1, 1}, {&pairAtThree, 0, 100, 8}, {&pairAtThree, 4, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16PieceLength(*c.text, c.at, c.most), c.length) << "at " << c.at << ", most " << c.most;

    // A long text of pairs, written as the console writer writes it: the pieces give it back
    // whole, and none ends between the halves of a character.
    std::u16string faces;
    for (int i = 0; i < 9000; ++i) faces += (i % 3 == 0) ? u"x" : u"\xD83D\xDE00";
    std::u16string joined;
    for (size_t at = 0; at < faces.size();) {
        const size_t n = Utf16PieceLength(faces, at, pbxtools::kConsolePieceUnits);
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, pbxtools::kConsolePieceUnits);
        const char16_t last = faces[at + n - 1];
        EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "a piece ends on a high surrogate at " << at + n;
        joined += faces.substr(at, n);
        at += n;
    }
    EXPECT_EQ(joined, faces);
}

std::string Read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// What the tools print goes to a file or pipe as the UTF-8 bytes the format makes, however long.
TEST(PrintText, WritesTheFormattedUtf8Bytes) {
    const std::string longName(700, 'x');
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"\xC5\xA0ime \xC4\x90ur\xC4\x91\x65vi\xC4\x87", "101     \xC5\xA0ime \xC4\x90ur\xC4\x91\x65vi\xC4\x87  7\n"},
        {longName, "101     " + longName + "  7\n"},
    };
    for (const auto& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(pbxtools::PrintText(file, "%-6s  %s  %d\n", "101", c.name.c_str(), 7));
        EXPECT_EQ(Read(file), c.expected);
        std::fclose(file);
    }
}

// A table's column is as wide on the terminal whatever letters the names hold.
TEST(PadRight, CountsColumnsNotBytes) {
    const struct {
        std::string text;
        size_t columns;
        std::string padded;
    } cases[] = {
        {"Ana Horvat", 13, "Ana Horvat   "},
        {"\xC5\xA0ime \xC4\x90ur\xC4\x91\x65vi\xC4\x87", 16, "\xC5\xA0ime \xC4\x90ur\xC4\x91\x65vi\xC4\x87   "},
        {"a\xF0\x9F\x98\x80", 4, "a\xF0\x9F\x98\x80 "},  // a wide character takes two
        {"longer than the column", 6, "longer than the column"},
        {"", 2, "  "},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxtools::PadRight(c.text, c.columns), c.padded) << c.text;
}

}  // namespace
