// UTF-8 <-> Windows-1250 as the tools use it for names, scenario texts and event texts.
#include <gtest/gtest.h>

#include <string>

#include "common/cp1250.h"

namespace {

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
                         ::testing::Values(Letter{"š", 0x9A}, Letter{"Š", 0x8A}, Letter{"đ", 0xF0},
                                           Letter{"Đ", 0xD0}, Letter{"č", 0xE8}, Letter{"Č", 0xC8},
                                           Letter{"ć", 0xE6}, Letter{"Ć", 0xC6}, Letter{"ž", 0x9E},
                                           Letter{"Ž", 0x8E}, Letter{"€", 0x80}, Letter{"A", 0x41}));

TEST(Cp1250, WholeNamesRoundTrip) {
    for (const char* name : {"Šime Đurđević", "Žarko Čačić", "Ana Horvat", "Łukasz Żółć", ""}) {
        auto converted = Utf8ToCp1250(name);
        ASSERT_TRUE(converted) << name;
        EXPECT_EQ(Cp1250ToUtf8(*converted), name);
    }
    EXPECT_EQ(*Utf8ToCp1250("Đurđević"), "\xD0ur\xF0""evi\xE6");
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
    EXPECT_EQ(Cp1250ToUtf8("a\x81" "b\x98"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(Cp1250ToUtf8("Primljen je odgovor gre\x9Ake 99"), "Primljen je odgovor greške 99");
}

}  // namespace
