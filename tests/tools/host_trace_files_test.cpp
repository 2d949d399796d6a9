// SPDX-License-Identifier: MIT
// The host's trace file housekeeping over a real directory: which names are this host's own,
// which of them are old enough to go, the daily sweep on a date the test sets, and the probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "host/trace_files.h"
#include "tools_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pbxhost::CivilDay;

// Days since 1970-01-01. The result is unwrapped at once, so this is only for real dates; refusals
// are tested on CivilDay itself.
int64_t Day(int y, int m, int d) { return CivilDay(y, m, d).value(); }

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the one-byte file is complete before the next line runs.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Subdirectories are listed by name too but not entered. A set is used because directory_iterator
// gives entries in no specified order.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(TraceFiles, CivilDaysCountAcrossMonthsAndLeapYearsAndRefuseNonDates) {
    EXPECT_EQ(Day(1970, 1, 1), 0);
    // From 28 February to 1 March is 2 days when 29 February lies between them, else 1. The same
    // pair of dates is used below for the century rule: 2000 divides by 400 and is a leap year,
    // 2100 does not.
    EXPECT_EQ(Day(2024, 3, 1) - Day(2024, 2, 28), 2) << "2024 is a leap year";
    EXPECT_EQ(Day(2023, 3, 1) - Day(2023, 2, 28), 1);
    EXPECT_EQ(Day(2000, 3, 1) - Day(2000, 2, 28), 2) << "2000 is a leap year";
    EXPECT_EQ(Day(2100, 3, 1) - Day(2100, 2, 28), 1) << "2100 is not";
    EXPECT_EQ(Day(2025, 1, 1) - Day(2024, 1, 1), 366);
    // Each triple breaks one bound: a day past the month's end, month 13, month 0, 31 April, day 0
    // and year 0. Only the first needs std::tuple spelled out, as it fixes the list's element
    // type.
    for (auto [y, m, d] :
         {std::tuple{2023, 2, 29}, {2024, 13, 1}, {2024, 0, 10}, {2024, 4, 31}, {2024, 1, 0}, {0, 1, 1}})
        EXPECT_FALSE(CivilDay(y, m, d)) << y << "-" << m << "-" << d;
}

// Today 2024-03-01, files kept 90 days: 2023-12-02 is 90 days back (kept), 2023-12-01 is 91.
TEST(TraceFiles, OnlyThisHostsOwnFilesPastTheirKeepingTimeAreRemoved) {
    pbxtoolstest::TempDir dir;
    const int64_t today = Day(2024, 3, 1);
    // 29 days to 31 December, 1 to New Year, 31 to 1 February and 29 to 1 March make 90. The table
    // below rests on this sum, so the test stops here if it fails.
    ASSERT_EQ(today - Day(2023, 12, 2), 90);
    // Most kept rows carry a date already past the limit and alter one part of the name, so it is
    // the name that must save them, not their age.
    struct Case {
        const char* name;
        bool removed;
        const char* why;
    } cases[] = {
        {"20231201-front-1.trace", true, "91 days old"},
        {"20230101-front-1.trace", true, "a year old"},
        {"20231202-front-1.trace", false, "exactly 90 days old"},
        {"20240301-front-1.trace", false, "today's"},
        {"20240302-front-1.trace", false, "dated tomorrow (a clock set back)"},
        {"20231201-back-1.trace", false, "another tag"},
        {"20231201-fron-1.trace", false, "a shorter tag"},
        {"20231201-xfront-1.trace", false, "a longer tag"},
        {"20231201-front-2.trace", false, "another number"},
        {"20231201-front-10.trace", false, "-10 is not -1"},
        {"20231201-front-01.trace", false, "-01 is not -1"},
        {"20231301-front-1.trace", false, "month 13 is no date"},
        {"20230229-front-1.trace", false, "29 February of a common year"},
        {"2023120a-front-1.trace", false, "not digits"},
        {"2023121-front-1.trace", false, "seven digits"},
        {"020231201-front-1.trace", false, "nine digits"},
        {"20231201-front-1.trace.gz", false, "a compressed copy"},
        {"20231201-front-1.trace~", false, "an editor's backup"},
        {"x20231201-front-1.trace", false, "a prefix"},
        {"20231201-front-1.TRACE", false, "another extension"},
        {"20231201-front-1", false, "no extension"},
        {"pbxlink.db", false, "the database"},
    };
    for (const auto& c : cases) Touch(dir.Path() / c.name);
    // A directory of a trace file's name is not a trace file.
    fs::create_directory(dir.Path() / "20231130-front-1.trace");

    // The day is passed in, so the result does not depend on the machine's clock.
    auto sweep = pbxhost::RemoveOldTraceFiles(dir.Path(), "front", 1, 90, today);
    EXPECT_TRUE(sweep.errors.empty());
    auto left = Names(dir.Path());
    std::set<std::string> removed(sweep.removed.begin(), sweep.removed.end());
    for (const auto& c : cases) {
        // The disk and the report are checked separately: a file deleted but not reported, or
        // reported but still there, fails one of the two.
        EXPECT_EQ(left.count(c.name) == 0, c.removed) << c.name << ": " << c.why;
        EXPECT_EQ(removed.count(c.name) == 1, c.removed) << c.name << ": " << c.why;
    }
    EXPECT_EQ(left.count("20231130-front-1.trace"), 1u) << "a directory of that name stays";
    // The loop only looks up names from the table; the count also catches a reported name outside
    // it, such as the directory's.
    EXPECT_EQ(removed.size(), 2u);
}

TEST(TraceFiles, ALinkOfATraceFilesNameIsLeftAndItsTargetUntouched) {
    pbxtoolstest::TempDir dir;
    fs::create_directory(dir.Path() / "elsewhere");
    Touch(dir.Path() / "elsewhere" / "keep.txt");
    // Tag, number and age all match, so being a link is the only thing that can keep this entry.
    fs::create_symlink(dir.Path() / "elsewhere" / "keep.txt", dir.Path() / "20200101-front-1.trace");
    auto sweep = pbxhost::RemoveOldTraceFiles(dir.Path(), "front", 1, 90, Day(2024, 3, 1));
    EXPECT_TRUE(sweep.removed.empty());
    EXPECT_TRUE(fs::exists(dir.Path() / "elsewhere" / "keep.txt"));
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "20200101-front-1.trace"));
}

TEST(TraceFiles, AnUnreadableDirectoryIsAnErrorInWords) {
    pbxtoolstest::TempDir dir;
    auto sweep = pbxhost::RemoveOldTraceFiles(dir.Path() / "missing", "front", 1, 90, Day(2024, 3, 1));
    // ASSERT rather than EXPECT, because the next line reads element 0.
    ASSERT_EQ(sweep.errors.size(), 1u);
    EXPECT_NE(sweep.errors[0].find("missing"), std::string::npos) << sweep.errors[0];
}

// A clock moved by hand. The test changes today after the keeper is built, and declares the clock
// first so that it outlives the keeper.
class SetDay : public pbxhost::DayClock {
public:
    int64_t Today() override { return today; }
    int64_t today = 0;
};

TEST(TraceFiles, TheKeeperSweepsAtStartAndOnceEachNewDay) {
    pbxtoolstest::TempDir dir;
    SetDay clock;
    clock.today = Day(2024, 3, 1);
    // The keeping time is 2 days. The files are made after construction, so the first
    // SweepIfNewDay call has to be the one that removes the older one.
    pbxhost::TraceFileKeeper keeper(dir.Path(), "front", 1, 2, clock);
    Touch(dir.Path() / "20240227-front-1.trace");  // 3 days old: goes at start
    Touch(dir.Path() / "20240228-front-1.trace");  // 2 days old: goes on 2 March
    auto first = keeper.SweepIfNewDay();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->removed, std::vector<std::string>{"20240227-front-1.trace"});

    Touch(dir.Path() / "20240227-front-1.trace");  // back again: not looked at again today
    // A false result means no sweep was made, which differs from a sweep that removed nothing.
    EXPECT_FALSE(keeper.SweepIfNewDay());
    EXPECT_TRUE(fs::exists(dir.Path() / "20240227-front-1.trace"));

    // On 2 March the two files are 4 and 3 days old, both past the 2-day limit, so one sweep takes
    // both.
    clock.today = Day(2024, 3, 2);
    auto next = keeper.SweepIfNewDay();
    ASSERT_TRUE(next);
    EXPECT_EQ(std::set<std::string>(next->removed.begin(), next->removed.end()),
              (std::set<std::string>{"20240227-front-1.trace", "20240228-front-1.trace"}));
    EXPECT_FALSE(keeper.SweepIfNewDay());
}

TEST(TraceFiles, TheProbeSaysWhetherAFileCanBeMadeAndLeavesNothingBehind) {
    pbxtoolstest::TempDir dir;
    EXPECT_EQ(pbxhost::CheckTraceDirectory(dir.Path()), "");
    EXPECT_TRUE(Names(dir.Path()).empty()) << "the probe file is removed";

    Touch(dir.Path() / "a-file");
    std::string notADirectory = pbxhost::CheckTraceDirectory(dir.Path() / "a-file");
    // The message has to name the path as well as give the system's reason, which is checked next.
    EXPECT_NE(notADirectory.find("cannot create a file in " + (dir.Path() / "a-file").string()), std::string::npos)
        << notADirectory;
    EXPECT_NE(notADirectory.find("Not a directory"), std::string::npos) << notADirectory;
    EXPECT_NE(pbxhost::CheckTraceDirectory(dir.Path() / "missing").find("No such file or directory"),
              std::string::npos);
    EXPECT_NE(pbxhost::CheckTraceDirectory(""), "");
}

// The driver appends to the day's trace file with whatever mode it has: one that others may read
// is named with its mode. Other days' files and other tags are not the one being appended to.
TEST(TraceFiles, TheDaysFileOpenToOthersIsWarnedOf) {
    pbxtoolstest::TempDir dir;
    const int64_t today = Day(2024, 3, 1);
    EXPECT_EQ(pbxhost::TraceFileName("front", 1, today), "20240301-front-1.trace");
    // The number keeps its own minus sign after the separating dash, hence the two dashes.
    EXPECT_EQ(pbxhost::TraceFileName("front", -2, Day(1999, 12, 31)), "19991231-front--2.trace");
    // The modes are 600, 644, 620, 604 and twice 777. Group write alone or read by others alone is
    // enough for a warning, while 777 on another day's or tag's file gives none.
    struct Case {
        const char* name;
        fs::perms mode;
        bool warned;
    } cases[] = {
        {"20240301-front-1.trace", fs::perms::owner_read | fs::perms::owner_write, false},
        {"20240301-front-1.trace",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, true},
        {"20240301-front-1.trace", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, true},
        {"20240301-front-1.trace", fs::perms::owner_read | fs::perms::others_read, true},
        {"20240229-front-1.trace", fs::perms::all, false},
        {"20240301-back-1.trace", fs::perms::all, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows share a file name, so the directory is emptied and made again at the same
        // path; otherwise the check for no file yet would meet the previous row's file.
        fs::remove_all(dir.Path());
        fs::create_directory(dir.Path());
        EXPECT_EQ(pbxhost::LooseTraceFileWarning(dir.Path(), "front", 1, today), "") << "no file yet";
        Touch(dir.Path() / c.name);
        // The mode is set explicitly, since that of a newly created file depends on the process's
        // umask.
        fs::permissions(dir.Path() / c.name, c.mode);
        const std::string warning = pbxhost::LooseTraceFileWarning(dir.Path(), "front", 1, today);
        if (!c.warned) {
            EXPECT_EQ(warning, "");
            continue;
        }
        char mode[8];
        // fs::perms values are the POSIX permission bits, so printing them in octal gives the
        // familiar form: owner read and write with group and others read prints as 644.
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
        // The whole text is compared, so any change to the warning's wording must be made here
        // too.
        EXPECT_EQ(warning, "the trace file " + (dir.Path() / c.name).string() + " is not owner-only (mode " + mode +
                               "): it holds guests' names, and the driver appends to it as it is; chmod 600 it");
    }
}

}  // namespace
