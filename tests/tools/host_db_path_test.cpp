// SPDX-License-Identifier: MIT
// Where the host's database is, on injected environments: --db, then PBXLINK_DB, then the
// default of the account (root and service accounts the system's place, users their state dir).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/db_path.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::DatabaseEnvironment;
using pbxhost::DatabaseLocation;
using Source = pbxhost::DatabaseLocation::Source;

struct Case {
    const char* name;
    std::string flag;
    DatabaseEnvironment env;
    std::string path;
    Source source;
};

// Named in the test's title, not dumped as bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DatabasePath : public ::testing::TestWithParam<Case> {};

TEST_P(DatabasePath, FollowsTheRules) {
    const Case& c = GetParam();
    DatabaseLocation d = pbxhost::ResolveDatabase(c.flag, c.env);
    EXPECT_EQ(d.path, c.path);
    EXPECT_EQ(d.source, c.source);
}

DatabaseEnvironment Env(std::optional<std::string> db, std::optional<std::string> xdg, std::optional<std::string> home,
                        bool root) {
    DatabaseEnvironment env;
    env.pbxlinkDb = std::move(db);
    env.xdgStateHome = std::move(xdg);
    env.home = std::move(home);
    env.root = root;
    return env;
}

// A Windows process: the Unix variables are not looked at there.
DatabaseEnvironment Windows(std::optional<std::string> db, std::optional<std::string> localAppData,
                            std::optional<std::string> programData) {
    DatabaseEnvironment env;
    env.windows = true;
    env.pbxlinkDb = std::move(db);
    env.localAppData = std::move(localAppData);
    env.programData = std::move(programData);
    env.home = "/home/ana";
    env.xdgStateHome = "/home/ana/st";
    return env;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabasePath,
    ::testing::Values(
        Case{"FlagBeatsEverything", "/srv/h.db", Env("/env/h.db", "/x", "/home/ana", true), "/srv/h.db", Source::Flag},
        Case{"RelativeFlagAsGiven", "h.db", Env(std::nullopt, std::nullopt, "/home/ana", false), "h.db", Source::Flag},
        Case{"EnvironmentBeatsDefault", "", Env("/env/h.db", "/x", "/home/ana", false), "/env/h.db",
             Source::Environment},
        Case{"EmptyEnvironmentIsUnset", "", Env("", std::nullopt, "/home/ana", false),
             "/home/ana/.local/state/pbxlink/hotel.db", Source::Default},
        Case{"RootGetsTheSystemPlace", "", Env(std::nullopt, "/root/.state", "/root", true),
             "/var/lib/pbxlink/hotel.db", Source::Default},
        Case{"UserWithXdgStateHome", "", Env(std::nullopt, "/home/ana/st", "/home/ana", false),
             "/home/ana/st/pbxlink/hotel.db", Source::Default},
        Case{"XdgWithTrailingSlash", "", Env(std::nullopt, "/st/", "/home/ana", false), "/st/pbxlink/hotel.db",
             Source::Default},
        Case{"UserWithoutXdgStateHome", "", Env(std::nullopt, std::nullopt, "/home/ana", false),
             "/home/ana/.local/state/pbxlink/hotel.db", Source::Default},
        Case{"RelativeXdgIsIgnored", "", Env(std::nullopt, "state", "/home/ana", false),
             "/home/ana/.local/state/pbxlink/hotel.db", Source::Default},
        Case{"EmptyXdgIsIgnored", "", Env(std::nullopt, "", "/home/ana", false),
             "/home/ana/.local/state/pbxlink/hotel.db", Source::Default},
        Case{"ServiceUserWithoutHome", "", Env(std::nullopt, std::nullopt, std::nullopt, false),
             "/var/lib/pbxlink/hotel.db", Source::Default},
        Case{"ServiceUserWithHomeNonexistent", "", Env(std::nullopt, std::nullopt, "/nonexistent", false),
             "/var/lib/pbxlink/hotel.db", Source::Default},
        Case{"ServiceUserWithRootDirectoryAsHome", "", Env(std::nullopt, std::nullopt, "/", false),
             "/var/lib/pbxlink/hotel.db", Source::Default},
        Case{"WindowsFlagAsGiven", "D:\\Front\\h.db", Windows("C:\\h.db", "C:\\L", "C:\\P"), "D:\\Front\\h.db",
             Source::Flag},
        Case{"WindowsEnvironmentBeatsDefault", "", Windows("C:\\env.db", "C:\\L", "C:\\P"), "C:\\env.db",
             Source::Environment},
        Case{"WindowsAccountsLocalAppData", "", Windows(std::nullopt, "C:\\Users\\Ana\\AppData\\Local", "C:\\P"),
             "C:\\Users\\Ana\\AppData\\Local\\pbxlink\\hotel.db", Source::Default},
        Case{"WindowsLocalAppDataWithTrailingSeparator", "", Windows(std::nullopt, "C:\\L\\", std::nullopt),
             "C:\\L\\pbxlink\\hotel.db", Source::Default},
        Case{"WindowsWithoutAnAccountGetsProgramData", "", Windows(std::nullopt, "", "D:\\Data"),
             "D:\\Data\\pbxlink\\hotel.db", Source::Default},
        Case{"WindowsWithNeitherVariable", "", Windows(std::nullopt, std::nullopt, std::nullopt),
             "C:\\ProgramData\\pbxlink\\hotel.db", Source::Default}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabasePathSource, MessagesNameHowThePathWasChosen) {
    EXPECT_EQ(pbxhost::ResolveDatabase("/a.db", {}).SourceText(), "given by --db");
    EXPECT_EQ(pbxhost::ResolveDatabase("", Env("/b.db", std::nullopt, std::nullopt, false)).SourceText(),
              "given by PBXLINK_DB");
    EXPECT_NE(
        pbxhost::ResolveDatabase("", Env(std::nullopt, std::nullopt, std::nullopt, true)).SourceText().find("default"),
        std::string::npos);
}

// A --db that is there but no file is refused with what it is, before anything opens it.
TEST(DatabaseFile, WhatIsNotARegularFileIsNamed) {
    pbxtoolstest::TempDir dir;
    std::ofstream(dir.File("hotel.db")) << "x";
    std::filesystem::create_directory(dir.File("a-directory"));
    ASSERT_EQ(mkfifo(dir.File("a-fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.File("a-directory"), dir.File("a-link"));
    struct Case {
        std::string path;
        const char* problem;
    } cases[] = {{dir.File("hotel.db"), ""},
                 {dir.File("not-yet.db"), ""},
                 {dir.File("a-directory"), "is a directory"},
                 {dir.File("a-link"), "is a directory"},
                 {dir.File("a-fifo"), "is a named pipe (FIFO)"},
                 {"/dev/null", "is a character device"}};
    for (const auto& c : cases) EXPECT_EQ(pbxhost::DatabaseFileProblem(c.path), c.problem) << c.path;
}

}  // namespace

namespace {

// The charge journal: --journal, then PBXLINK_JOURNAL, then beside the database.
TEST(JournalPath, FollowsTheFlagThenTheEnvironmentThenTheDatabase) {
    DatabaseEnvironment env;
    EXPECT_EQ(pbxhost::ResolveJournal("", env, "/var/lib/pbxlink/hotel.db"),
              "/var/lib/pbxlink/hotel.db.charge-journal");
    env.pbxlinkJournal = "";
    EXPECT_EQ(pbxhost::ResolveJournal("", env, "/d/h.db"), "/d/h.db.charge-journal") << "an empty variable is unset";
    env.pbxlinkJournal = "/srv/j/hotel.charge-journal";
    EXPECT_EQ(pbxhost::ResolveJournal("", env, "/d/h.db"), "/srv/j/hotel.charge-journal");
    EXPECT_EQ(pbxhost::ResolveJournal("/mnt/other/j", env, "/d/h.db"), "/mnt/other/j");
}

}  // namespace
