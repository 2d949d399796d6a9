// Reading trace files back: the dump decides where a traffic line ends, in the file as the driver
// writes it and in a copy whose line ends were converted; the date comes from the file's name.
#include <gtest/gtest.h>

#include <fstream>

#include "exchange/trace_reader.h"
#include "tools_temp_dir.h"

namespace pbxsim {
namespace {

using Kind = TraceLine::Kind;

struct Expected {
    Kind kind;
    std::string text;
};

TEST(TraceReader, FindsEachLineByItsDump) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<Expected> lines;
    } cases[] = {
        {"the documented lines",
         "09:05:07 Pokretanje komunikacije\r\n09:05:07 RX: <a/> (3C 61 2F 3E )\r\n09:05:07 TX: ok (6F 6B )\r\n"
         "09:05:07 RX: <Msg a>\r\n (3C 4D 73 67 20 61 3E 0D 0A )\r\n",
         {{Kind::State, "Pokretanje komunikacije"},
          {Kind::Received, "<a/>"},
          {Kind::Sent, "ok"},
          {Kind::Received, "<Msg a>\r\n"}}},
        {"line ends converted to LF: the text's CR LF comes back from the dump",
         "09:05:07 Pokretanje komunikacije\n09:05:07 RX: <Msg a>\n (3C 4D 73 67 20 61 3E 0D 0A )\n09:05:08 TX: ok (6F 6B )\n",
         {{Kind::State, "Pokretanje komunikacije"}, {Kind::Received, "<Msg a>\r\n"}, {Kind::Sent, "ok"}}},
        {"a parenthesis before a line end inside the text",
         "10:00:00 RX: f(x)\r\nnext (66 28 78 29 0D 0A 6E 65 78 74 )\r\n",
         {{Kind::Received, "f(x)\r\nnext"}}},
        {"something like a dump inside the text that is not the text's",
         "10:00:00 RX: x (78 79 )\r\n (78 20 28 37 38 20 37 39 20 29 0D 0A )\r\n",
         {{Kind::Received, "x (78 79 )\r\n"}}},
        {"a lone LF and Windows-1250 letters in a text",
         "10:00:00 RX: \x9A\n\x8A (9A 0A 8A )\r\n10:00:01 Timeout: Komunikacija je prekinuta\r\n",
         {{Kind::Received, "\x9A\n\x8A"}, {Kind::State, "Timeout: Komunikacija je prekinuta"}}},
        {"a dump that is not the text's: no line, a problem",
         "10:00:00 RX: Detektiran je prekid komunikacije (44 )\r\n",
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        auto lines = ReadTraceBytes(c.bytes, 0, "t", problems);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].kind, c.lines[i].kind) << c.name << " line " << i;
            EXPECT_EQ(lines[i].text, c.lines[i].text) << c.name << " line " << i;
        }
        EXPECT_EQ(problems.empty(), c.lines.size() > 0) << c.name;
    }
}

TEST(TraceReader, SkipsWhatItCannotReadAndNamesItsOffset) {
    const std::string bytes =
        "garbage\r\n"                                   // 0: no time
        "10:00:00 TX: ok (6F 6B )\r\n"                  // 9
        "10:00:01 RX: cut short (63 75 74 \r\n"          // 35: no end
        "10:00:02 Komunikacija je ponovo uspostavljena\r\n";
    std::vector<std::string> problems;
    auto lines = ReadTraceBytes(bytes, 0, "20261223-x-1.trace", problems);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "ok");
    EXPECT_EQ(lines[0].offset, 9u);
    EXPECT_EQ(lines[1].text, "Komunikacija je ponovo uspostavljena");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("20261223-x-1.trace: byte 0:"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("byte 35:"), std::string::npos) << problems[1];
}

TEST(TraceReader, TakesTheDateFromTheFileName) {
    const struct {
        const char* path;
        const char* date;  // nullptr: no date
    } cases[] = {
        {"/opt/pbxlink/bin/20261223-front-1.trace", "2026-12-23 00:00:00"},
        {"C:\\Hotel\\PBX\\20261223-Front--12.trace", "2026-12-23 00:00:00"},
        {"20240229--3.trace", "2024-02-29 00:00:00"},
        {"20260229-front-1.trace", nullptr},
        {"20261301-front-1.trace", nullptr},
        {"2026122-front-1.trace", nullptr},
        {"/srv/hotel/20261223/day.trace", nullptr},
    };
    for (const auto& c : cases) {
        auto date = TraceFileDate(c.path);
        if (!c.date) {
            EXPECT_FALSE(date) << c.path;
            continue;
        }
        ASSERT_TRUE(date) << c.path;
        EXPECT_EQ(RecordedTimeText(*date), c.date) << c.path;
    }
}

TEST(TraceReader, PlaysConsecutiveDaysInDateOrderWhateverTheOrderGiven) {
    pbxtoolstest::TempDir dir;
    const std::string day2 = dir.File("20261224-front-1.trace"), day1 = dir.File("20261223-front-1.trace");
    std::ofstream(day2, std::ios::binary) << "00:00:01 RX: b (62 )\r\n";
    std::ofstream(day1, std::ios::binary) << "23:59:59 RX: a (61 )\r\n";
    std::vector<TraceLine> lines;
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(ReadTraceFiles({day2, day1}, lines, problems, error)) << error;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(RecordedTimeText(lines[0].at), "2026-12-23 23:59:59");
    EXPECT_EQ(lines[1].at - lines[0].at, 2) << "across midnight the day goes on";
    EXPECT_EQ(lines[1].file, "20261224-front-1.trace");

    EXPECT_FALSE(ReadTraceFiles({dir.File("renamed.trace")}, lines, problems, error));
    EXPECT_NE(error.find("renamed.trace"), std::string::npos) << error;
}

}  // namespace
}  // namespace pbxsim
