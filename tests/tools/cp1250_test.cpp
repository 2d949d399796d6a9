// SPDX-License-Identifier: MIT
// UTF-8 <-> Windows-1250 as the tools use it for names, scenario texts and event texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "common/cp1250.h"
#include "link/composer.h"

namespace {

using pbxtools::Cp1250ToAscii;
using pbxtools::Cp1250ToUtf8;
using pbxtools::Utf8ToCp1250;

struct Letter {
    const char* utf8;
    unsigned char byte;
};

class Cp1250Letter : public ::testing::TestWithParam<Letter> {};

TEST_P(Cp1250Letter, MapsToItsByteAndBack) {
    const Letter& l = GetParam();
    auto converted = Utf8ToCp1250(l.utf8);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>((*converted)[0]), l.byte);
    EXPECT_EQ(Cp1250ToUtf8(*converted), l.utf8);
}

INSTANTIATE_TEST_SUITE_P(Croatian, Cp1250Letter,
                         ::testing::Values(Letter{"š", 0x9A}, Letter{"Š", 0x8A}, Letter{"đ", 0xF0}, Letter{"Đ", 0xD0},
                                           Letter{"č", 0xE8}, Letter{"Č", 0xC8}, Letter{"ć", 0xE6}, Letter{"Ć", 0xC6},
                                           Letter{"ž", 0x9E}, Letter{"Ž", 0x8E}, Letter{"€", 0x80}, Letter{"A", 0x41}));

TEST(Cp1250, WholeNamesRoundTrip) {
    for (const char* name : {"Šime Đurđević", "Žarko Čačić", "Ana Horvat", "Łukasz Żółć", ""}) {
        auto converted = Utf8ToCp1250(name);
        ASSERT_TRUE(converted) << name;
        EXPECT_EQ(Cp1250ToUtf8(*converted), name);
    }
    EXPECT_EQ(*Utf8ToCp1250("Đurđević"),
              "\xD0ur\xF0"
              "evi\xE6");
}

TEST(Cp1250, RefusesWhatTheCodePageCannotHoldAndNamesIt) {
    struct Case {
        const char* utf8;
        const char* offending;
    } cases[] = {{"Ωmega", "Ω"}, {"Jürgen 日本", "日"}, {"Ana\xC3", "(truncated UTF-8)"}, {"\xFF", "\xFF"}};
    for (const auto& c : cases) {
        std::string offending;
        EXPECT_FALSE(Utf8ToCp1250(c.utf8, &offending)) << c.utf8;
        EXPECT_EQ(offending, c.offending) << c.utf8;
    }
}

TEST(Cp1250, UndefinedBytesShowAsReplacementCharacters) {
    // 0x81, 0x83, 0x88, 0x90 and 0x98 have no character in Windows-1250.
    EXPECT_EQ(Cp1250ToUtf8("a\x81"
                           "b\x98"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(Cp1250ToUtf8("Primljen je odgovor gre\x9Ake 99"), "Primljen je odgovor greške 99");
}

// What a 7-bit line carries: the names of the issue that arrived garbled, and letters and
// punctuation of every kind the code page has.
TEST(Cp1250, NamesBecomePlainAsciiForASevenBitLine) {
    struct Case {
        const char* utf8;
        const char* ascii;
    } cases[] = {{"Müller", "Muller"},
                 {"José Dvořák", "Jose Dvorak"},
                 {"Ťapák", "Tapak"},
                 {"Śliwa", "Sliwa"},
                 {"Łukasz Żółć", "Lukasz Zolc"},
                 {"Straße", "Strasse"},
                 {"Šime Đurđević", "Sime Djurdjevic"},
                 {"„Pero“ – Kos — ml.", "\"Pero\" - Kos - ml."},
                 {"Ana Horvat", "Ana Horvat"},
                 {"O'Brien & <Co>", "O'Brien & <Co>"}};
    for (const auto& c : cases) {
        auto bytes = Utf8ToCp1250(c.utf8);
        ASSERT_TRUE(bytes) << c.utf8;
        EXPECT_EQ(Cp1250ToAscii(*bytes), c.ascii) << c.utf8;
    }
}

// Over the whole upper half of the code page: every byte the code page defines has a printable
// ASCII form, each undefined one is '?', and the Croatian letters read as the driver writes them,
// so the driver's own letter table finds nothing left to replace.
TEST(Cp1250, EveryByteOfTheCodePageHasAPrintableAsciiForm) {
    const unsigned char kUndefined[] = {0x81, 0x83, 0x88, 0x90, 0x98};
    const unsigned char kSoftHyphen = 0xAD;    // invisible: dropped
    const unsigned char kCurrencySign = 0xA4;  // no ASCII form: '?'
    int croatian = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << b);
        const std::string byte(1, static_cast<char>(b));
        const std::string ascii = Cp1250ToAscii(byte);
        const bool undefined = std::find(std::begin(kUndefined), std::end(kUndefined), b) != std::end(kUndefined);
        EXPECT_EQ(undefined, Cp1250ToUtf8(byte) == "\xEF\xBF\xBD") << "the code page's undefined bytes";
        if (undefined || b == kCurrencySign) {
            EXPECT_EQ(ascii, "?");
            continue;
        }
        EXPECT_NE(ascii, "?");
        if (b == kSoftHyphen) {
            EXPECT_EQ(ascii, "");
            continue;
        }
        ASSERT_FALSE(ascii.empty());
        for (unsigned char c : ascii) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << ascii;
        const std::string driver = pbx::ReplaceLetters(byte);
        if (driver != byte) {
            ++croatian;
            EXPECT_EQ(ascii, driver) << "a Croatian letter as the driver writes it";
        }
        EXPECT_EQ(pbx::ReplaceLetters(ascii), ascii);
    }
    EXPECT_EQ(croatian, 10);
    // Below 0x80 nothing changes.
    std::string low;
    for (int b = 0; b < 0x80; ++b) low += static_cast<char>(b);
    EXPECT_EQ(Cp1250ToAscii(low), low);
}

// The store's pair keeps every byte: a damaged frame's text or an exchange's number comes back as it was.
TEST(Cp1250, TheStoresFormKeepsEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = pbxtools::Cp1250ToUtf8Exact(all);
    EXPECT_EQ(pbxtools::Utf8ToCp1250Exact(utf8), all);
    EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";
    EXPECT_EQ(pbxtools::Cp1250ToUtf8Exact("\x8Aime \x81"), "Šime \xC2\x81");
    EXPECT_EQ(pbxtools::Utf8ToCp1250Exact("Šime \xC2\x81"), "\x8Aime \x81");
    // What the code page cannot hold, written into the file by someone else, comes back as '?'.
    EXPECT_EQ(pbxtools::Utf8ToCp1250Exact("Ana \xE6\x97\xA5 \xC5\xA1"), "Ana ? \x9A");
    EXPECT_EQ(pbxtools::Utf8ToCp1250Exact("\xFF"), "?");
}

}  // namespace
