// SPDX-License-Identifier: MIT
// Trace files as the replay takes them: the lines it plays, what it reports as unreadable, the
// date from the file's name and the days' files in date order.
#include <gtest/gtest.h>

#include <fstream>

#include "exchange/trace_reader.h"
#include "tools_temp_dir.h"

namespace pbxsim {
namespace {

// Where the lines are cut is pbxlink-trace's reader's (tests/trace); here what the replay makes of
// it: which parts are unreadable, named by byte offset, and which lines are played.
TEST(TraceReader, PlaysWhatWasReadAndNamesWhatWasSkippedByItsOffset) {
    const struct {
        const char* name;
        std::string bytes;
        // For a traffic line the text is what its hex dump holds: in the LF copy the message still
        // ends in CR LF, because the dump says 0D 0A, though the file has only LF there.
        std::vector<std::pair<size_t, std::string>> lines;  // offset, text
        // Only the start is compared, so the wording after the offset can change freely, except in
        // the repeated-damage case, which spells out the count.
        std::vector<std::string> problems;                  // the start of each, in order
    } cases[] = {
        {"a line without a time and a traffic line without its end",
         "garbage\r\n"                            // 0: no time
         "10:00:00 TX: ok (6F 6B )\r\n"           // 9
         "10:00:01 RX: cut short (63 75 74 \r\n"  // 35: no end
         "10:00:02 Komunikacija je ponovo uspostavljena\r\n",
         {{9, "ok"}, {70, "Komunikacija je ponovo uspostavljena"}},
         {"20261223-x-1.trace: byte 0: ", "20261223-x-1.trace: byte 35: "}},
        {"the same damage again is said once, with how often",
         "x\r\n10:00:00 a\r\ny\r\n10:00:01 b\r\n",
         {{3, "a"}, {18, "b"}},
         {"20261223-x-1.trace: byte 0: a line that does not start with a time HH:MM:SS: skipped (2 times in the "
          "file)"}},
        {"a last traffic line whose dump is not its text is not played",
         "10:00:00 RX: Detektiran je prekid komunikacije (44 )\r\n",
         {},
         {"20261223-x-1.trace: byte 0: "}},
        {"a last traffic line cut off inside its dump is not played",
         "10:00:00 Pokretanje komunikacije\r\n10:00:01 TX: ok (6F ",
         {{0, "Pokretanje komunikacije"}},
         {"20261223-x-1.trace: byte 34: "}},
        {"a last state line without its line end is played",
         "10:00:00 Pokretanje komunikacije",
         {{0, "Pokretanje komunikacije"}},
         {}},
        {"a copy whose line ends were converted to LF is read whole",
         "09:05:07 Pokretanje komunikacije\n09:05:07 RX: <Msg a>\n (3C 4D 73 67 20 61 3E 0D 0A )\n09:05:08 TX: ok (6F "
         "6B )\n",
         {{0, "Pokretanje komunikacije"}, {33, "<Msg a>\r\n"}, {85, "ok"}},
         {}},
        {"a byte Windows-1250 leaves undefined goes out as recorded",
         "10:00:00 RX: a\x81 (61 81 )\r\n",
         {{0, "a\x81"}},
         {}},
    };
    // The problems list is new for each case, since ReadTraceBytes adds to the list it is handed.
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        const auto lines = ReadTraceBytes(c.bytes, 0, "20261223-x-1.trace", problems);
        // The sizes are asserted before the loops because both lists are then read by the same
        // index.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].offset, c.lines[i].first) << c.name << " line " << i;
            EXPECT_EQ(lines[i].text, c.lines[i].second) << c.name << " line " << i;
            EXPECT_EQ(lines[i].file, "20261223-x-1.trace") << c.name;
        }
        ASSERT_EQ(problems.size(), c.problems.size()) << c.name << (problems.empty() ? "" : ": " + problems[0]);
        // rfind with position 0 can match only at the very start, which makes it a starts-with
        // test.
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << c.name << ": " << problems[i];
    }
}

// The date is taken from the last part of the path, with either kind of slash, and the middle part
// of the name may be empty. It must exist in the calendar: 29 February is accepted for 2024, a
// leap year, and refused for 2026.
TEST(TraceReader, TakesTheDateFromTheFileName) {
    const struct {
        const char* path;
        const char* date;  // nullptr: no date
    } cases[] = {
        {"/opt/pbxlink/bin/20261223-front-1.trace", "2026-12-23 00:00:00"},
        {"C:\\Hotel\\PBX\\20261223-Front--12.trace", "2026-12-23 00:00:00"},
        {"20240229--3.trace", "2024-02-29 00:00:00"},
        {"20260229-front-1.trace", nullptr},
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
    // The date is midnight in whole seconds, so adding 86399, one less than a day's 86400, gives
    // the last second of the same day.
    EXPECT_EQ(RecordedTimeText(*TraceFileDate("19991231-a-1.trace") + 86399), "1999-12-31 23:59:59");
}

// The later day is passed first on purpose; the lines must still come out by the date in the file
// names.
TEST(TraceReader, PlaysConsecutiveDaysInDateOrderWhateverTheOrderGiven) {
    pbxtoolstest::TempDir dir;
    const std::string day2 = dir.File("20261224-front-1.trace"), day1 = dir.File("20261223-front-1.trace");
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before they are read. Binary mode keeps the CR LF as written.
    std::ofstream(day2, std::ios::binary) << "00:00:01 RX: b (62 )\r\n";
    std::ofstream(day1, std::ios::binary) << "23:59:59 RX: a (61 )\r\n";
    std::vector<TraceLine> lines;
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(ReadTraceFiles({day2, day1}, lines, problems, error)) << error;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(RecordedTimeText(lines[0].at), "2026-12-23 23:59:59");
    // 23:59:59 to 00:00:01 the next day is 2 seconds; times without their file's date would give a
    // large negative difference.
    EXPECT_EQ(lines[1].at - lines[0].at, 2) << "across midnight the day goes on";
    EXPECT_EQ(lines[1].file, "20261224-front-1.trace");

    // This name carries no date and the file is never created; the call must return false and name
    // the file in the error.
    EXPECT_FALSE(ReadTraceFiles({dir.File("renamed.trace")}, lines, problems, error));
    EXPECT_NE(error.find("renamed.trace"), std::string::npos) << error;
}

}  // namespace
}  // namespace pbxsim
