// SPDX-License-Identifier: MIT
// Windows file names between UTF-16 and the UTF-8 paths the platform keeps: every name comes
// back as the same code units, the lone surrogates a Windows name may hold among them.
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Utf8(const std::u16string& wide) {
    std::string out;
    pbx::AppendUtf8OfUtf16(wide.data(), wide.size(), out);
    return out;
}

TEST(Utf16Paths, NamesGoToUtf8AndComeBackUnchanged) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {u"C:\\Front\\host.exe", "C:\\Front\\host.exe"},
        {u"Z:\\Recepcija \u0110akovo\\host.exe",
         "Z:\\Recepcija \xC4\x90"
         "akovo\\host.exe"},
        {u"\u010Cakovec \u03A9 \u4E2D",
         "\xC4\x8C"
         "akovec \xCE\xA9 \xE4\xB8\xAD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                     // a pair of surrogates
        {std::u16string(1, u'\xD800') + u"x", "\xED\xA0\x80x"},  // a lone high surrogate
        {u"x" + std::u16string(1, u'\xDFFF'), "x\xED\xBF\xBF"},  // a lone low surrogate
        {std::u16string(1, u'\xDC00') + std::u16string(1, u'\xD800'), "\xED\xB0\x80\xED\xA0\x80"},  // reversed
        {u"\u0080\u07FF\u0800\uFFFF", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},  // the lengths' edges
        {u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(c.wide), c.utf8) << c.utf8;
        std::u16string back;
        EXPECT_TRUE(pbx::Utf16OfUtf8(c.utf8, back)) << c.utf8;
        EXPECT_EQ(back, c.wide) << c.utf8;
    }
}

TEST(Utf16Paths, TextThatIsNotUtf8IsRefused) {
    const std::string refused[] = {
        "\x80",              // a continuation byte first
        "a\xFF",             // a byte that starts nothing
        "\xC4",              // cut short
        "\xE4\xB8",          //
        "\xC4x",             // a continuation missing
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      //
        "\xF0\x80\x80\xAF",  //
        "\xF4\x90\x80\x80",  // past U+10FFFF
    };
    for (const auto& text : refused) {
        std::u16string wide;
        EXPECT_FALSE(pbx::Utf16OfUtf8(text, wide)) << testing::PrintToString(text);
    }
}

}  // namespace
