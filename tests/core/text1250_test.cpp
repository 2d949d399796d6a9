// SPDX-License-Identifier: MIT
// Windows-1250 text functions: case mapping, conversions and number reading.
#include "core/text1250.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>

namespace {

// The code page as glibc's converter knows it, for a differential check of our table.
int IconvToWide(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-16LE", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return -1;
    return out[0] | (out[1] << 8);
}

TEST(Cp1250, TableAgreesWithIconvForEveryByte) {
    ASSERT_NE(IconvToWide('A'), -2) << "no CP1250 converter";
    for (int b = 1; b < 256; ++b) {
        int expected = IconvToWide(static_cast<unsigned char>(b));
        EXPECT_EQ(pbx::Cp1250ToWide(static_cast<unsigned char>(b)), expected) << "byte " << b;
        if (expected > 0) {
            EXPECT_EQ(pbx::WideToCp1250(static_cast<uint32_t>(expected)), b) << "byte " << b;
        }
    }
}

TEST(Cp1250, WideCharactersOutsideTheCodePageDoNotConvert) {
    EXPECT_EQ(pbx::WideToCp1250(0), -1);
    EXPECT_EQ(pbx::WideToCp1250(0x009A), -1);  // a C1 control, not the letter at byte 0x9A
    EXPECT_EQ(pbx::WideToCp1250(0x4E2D), -1);
    EXPECT_EQ(pbx::WideToCp1250(0x0161), 0x9A);
    EXPECT_EQ(pbx::WideToCp1250(0x0041), 0x41);
}

// glibc's converter from the code page to UTF-8, for the differential check of the conversion.
std::string IconvToUtf8(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "";
    return std::string(out, sizeof out - outLeft);
}

TEST(Cp1250, Utf8ConversionAgreesWithIconvAndComesBack) {
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string expected = IconvToUtf8(static_cast<unsigned char>(b));
        if (expected.empty()) {
            // Undefined in the code page: the C1 control of the byte's value, which is not a
            // character of the code page on the way back.
            EXPECT_EQ(pbx::Cp1250ToUtf8(byte), std::string({static_cast<char>(0xC2), static_cast<char>(b)})) << b;
            EXPECT_EQ(pbx::Utf8ToCp1250(pbx::Cp1250ToUtf8(byte)), "?") << b;
        } else {
            EXPECT_EQ(pbx::Cp1250ToUtf8(byte), expected) << b;
            EXPECT_EQ(pbx::Utf8ToCp1250(expected), byte) << b;
        }
    }
}

TEST(Cp1250, Utf8ThatTheCodePageCannotHoldBecomesQuestionMarks) {
    struct Case {
        std::string utf8, cp1250;
    } cases[] = {
        {"Recepcija \xC4\x90"
         "akovo",
         "Recepcija \xD0"
         "akovo"},
        {"\xCE\xA9mega", "?mega"},  // a letter outside the code page
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80!",
         "??"
         "!"},                    // three and four bytes: one '?' each
        {"\xED\xA0\x80x", "?x"},  // a lone surrogate, as a Windows name may hold
        {"a\xFF"
         "b\x80",
         "a?b?"},                           // bytes that start nothing
        {"\xC4", "?"},                      // cut short at the end
        {"\xC4z", "?z"},                    // cut short before a character
        {"\xC0\xAF\xE0\x80\xAF", "?????"},  // overlong forms
        {"\xF4\x90\x80\x80", "????"},       // past U+10FFFF
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pbx::Utf8ToCp1250(c.utf8), c.cp1250) << c.utf8;
}

TEST(Cp1250, LowerCaseKeepsLengthAndMapsEveryCapital) {
    struct Case {
        unsigned char upper, lower;
    } cases[] = {{'A', 'a'},   {'Z', 'z'},   {0x8A, 0x9A}, {0x8E, 0x9E}, {0xC8, 0xE8}, {0xC6, 0xE6},
                 {0xD0, 0xF0}, {0xA3, 0xB3}, {0xA5, 0xB9}, {0xBC, 0xBE}, {0xDE, 0xFE}};
    for (auto c : cases) EXPECT_EQ(pbx::LowerChar(c.upper), c.lower) << int(c.upper);
    // Bytes that are not capitals stay as they are.
    const unsigned char unchanged[] = {'a', '1', '[', '@', 0xD7, 0xDF, 0x9A, 0xFF};
    for (unsigned char same : unchanged) EXPECT_EQ(pbx::LowerChar(same), same) << int(same);
    EXPECT_EQ(pbx::ToLower("\x8Aime \xD0UR\xD0"
                           "EVI\xC6"),
              "\x9Aime \xF0ur\xF0"
              "evi\xE6");
}

TEST(Cp1250, EqualsNoCase) {
    EXPECT_TRUE(pbx::EqualsNoCase("PostCharge", "postcharge"));
    EXPECT_TRUE(
        pbx::EqualsNoCase("\x8E"
                          "ARKO",
                          "\x9E"
                          "arko"));
    EXPECT_TRUE(pbx::EqualsNoCase("", ""));
    EXPECT_FALSE(pbx::EqualsNoCase("PostCharge", "PostCharg"));
    EXPECT_FALSE(pbx::EqualsNoCase("a", "b"));
    EXPECT_FALSE(pbx::EqualsNoCase("[", "{"));  // not letters: no case relation
}

TEST(Cp1250, TextToLongFollowsTheCRuleWith32BitResults) {
    struct Case {
        const char* text;
        int base;
        int32_t value;
    } cases[] = {
        {"12", 10, 12},
        {"  12x", 10, 12},
        {"\t\n-7", 10, -7},
        {"+5", 10, 5},
        {"", 10, 0},
        {"abc", 10, 0},
        {"-", 10, 0},
        {"- 5", 10, 0},
        {"2147483647", 10, INT32_MAX},
        {"2147483648", 10, INT32_MAX},
        {"99999999999999999999", 10, INT32_MAX},
        {"-2147483648", 10, INT32_MIN},
        {"-2147483649", 10, INT32_MIN},
        {"007", 10, 7},
        {"41", 16, 0x41},
        {"ff", 16, 255},
        {"0x41", 16, 0x41},
        {"0x", 16, 0},
        {"1.9", 10, 1},
        {"3,5", 10, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(pbx::TextToLong(c.text, c.base), c.value) << '"' << c.text << '"';
}

}  // namespace
