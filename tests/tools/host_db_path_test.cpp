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

// One row of the rules' table: what is given, and the path and source that must come out.
struct Case {
    // Also the generated test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Empty stands for a --db that was not given.
    std::string flag;
    DatabaseEnvironment env;
    std::string path;
    Source source;
};

// Named in the test's title, not dumped as bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DatabasePath : public ::testing::TestWithParam<Case> {};

// Path and source are checked apart, since a right path can be reached by the wrong rule, and the
// source decides what messages say.
TEST_P(DatabasePath, FollowsTheRules) {
    const Case& c = GetParam();
    DatabaseLocation d = pbxhost::ResolveDatabase(c.flag, c.env);
    EXPECT_EQ(d.path, c.path);
    EXPECT_EQ(d.source, c.source);
}

// An absent value is a variable that is not set, while "" is one set to nothing. The two are kept
// apart so the cases can show that both lead to the next rule. Fields not named here keep their
// initial values.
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
    // The platform is a value in the environment, so the Windows rules are tested on any system.
    env.windows = true;
    env.pbxlinkDb = std::move(db);
    env.localAppData = std::move(localAppData);
    env.programData = std::move(programData);
    // Bait: if the Windows rules looked at these two, WindowsWithNeitherVariable would end under
    // /home/ana instead of C:\ProgramData.
    env.home = "/home/ana";
    env.xdgStateHome = "/home/ana/st";
    return env;
}

// The cases go down the order of precedence, then through the values that count as missing. An XDG
// directory must be absolute: "state" falls back to the home directory, while "/st/" is taken and
// its slash not doubled, giving /st/pbxlink/hotel.db. Root gets the system's place even with both
// variables set. A home that is unset, "/nonexistent" or "/" marks an account without a place of
// its own, which gets the system's too. On Windows an empty local directory leads to ProgramData
// in the same way.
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

// The wording is part of what users see, so the texts for the flag and the variable are compared
// whole.
TEST(DatabasePathSource, MessagesNameHowThePathWasChosen) {
    EXPECT_EQ(pbxhost::ResolveDatabase("/a.db", {}).SourceText(), "given by --db");
    EXPECT_EQ(pbxhost::ResolveDatabase("", Env("/b.db", std::nullopt, std::nullopt, false)).SourceText(),
              "given by PBXLINK_DB");
    // Looks for the one word, as this is root's default; the full sentence is checked for a user's
    // default in the settings tests.
    EXPECT_NE(
        pbxhost::ResolveDatabase("", Env(std::nullopt, std::nullopt, std::nullopt, true)).SourceText().find("default"),
        std::string::npos);
}

// A --db that is there but no file is refused with what it is, before anything opens it.
TEST(DatabaseFile, WhatIsNotARegularFileIsNamed) {
    pbxtoolstest::TempDir dir;
    std::ofstream(dir.File("hotel.db")) << "x";
    std::filesystem::create_directory(dir.File("a-directory"));
    // Nobody writes to this pipe, so a check that opened it for reading in the usual way would
    // hang here. The kind must be found without opening the file.
    ASSERT_EQ(mkfifo(dir.File("a-fifo").c_str(), 0600), 0);
    // The link must be reported as the directory it leads to, so the check has to follow links.
    std::filesystem::create_symlink(dir.File("a-directory"), dir.File("a-link"));
    // An empty problem means the path may be used. That holds for a regular file, whatever is in
    // it, and for a path where nothing exists yet, since a new database has to be creatable there.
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
    // One environment is changed step by step, each step adding a source that outranks the one
    // before, so the order of the checks matters.
    DatabaseEnvironment env;
    // The suffix goes after the whole file name: hotel.db becomes hotel.db.charge-journal, with
    // .db kept.
    EXPECT_EQ(pbxhost::ResolveJournal("", env, "/var/lib/pbxlink/hotel.db"),
              "/var/lib/pbxlink/hotel.db.charge-journal");
    env.pbxlinkJournal = "";
    EXPECT_EQ(pbxhost::ResolveJournal("", env, "/d/h.db"), "/d/h.db.charge-journal") << "an empty variable is unset";
    env.pbxlinkJournal = "/srv/j/hotel.charge-journal";
    // A path given outright is taken as it stands, with no suffix added.
    EXPECT_EQ(pbxhost::ResolveJournal("", env, "/d/h.db"), "/srv/j/hotel.charge-journal");
    // The variable is still set at this point, so this shows the flag winning over it and not
    // merely being used alone.
    EXPECT_EQ(pbxhost::ResolveJournal("/mnt/other/j", env, "/d/h.db"), "/mnt/other/j");
}

}  // namespace

namespace {

// The service's settings file as the unit reads it: plain and quoted values, comments and
// anything that is no assignment ignored, the last assignment counting, nothing evaluated.
TEST(ServiceSettings, AreReadAsTheUnitReadsThem) {
    // Each row is a whole file's text and the two values it must yield. In EscapedQuote the
    // backslash goes and the quote stays, giving /srv/a"b.db. PBXLINK_DBX must not pass for
    // PBXLINK_DB, so the key is matched whole, and the journal line beside it has no line break at
    // its end and still counts.
    struct Case {
        const char* name;
        std::string text;
        // Absent means no valid assignment was found, and "" means one with nothing after the
        // sign. CommentedOut and EmptyValue differ in just this, so the parser must not merge
        // them.
        std::optional<std::string> db, journal;
    } cases[] = {
        {"Plain", "PBXLINK_DB=/var/lib/pbxlink/hotel.db\n", "/var/lib/pbxlink/hotel.db", std::nullopt},
        {"DoubleQuoted", "PBXLINK_DB=\"/srv/hotel one.db\"\n", "/srv/hotel one.db", std::nullopt},
        {"SingleQuoted", "PBXLINK_DB='/srv/h.db'\n", "/srv/h.db", std::nullopt},
        {"EscapedQuote", "PBXLINK_DB=\"/srv/a\\\"b.db\"\n", "/srv/a\"b.db", std::nullopt},
        {"CommentedOut", "#PBXLINK_DB=/x.db\n  # PBXLINK_DB=/y.db\n;PBXLINK_DB=/z.db\n", std::nullopt, std::nullopt},
        {"BlanksAroundAndCrLf", "  PBXLINK_DB = /srv/h.db  \r\n", "/srv/h.db", std::nullopt},
        {"LastOneCounts", "PBXLINK_DB=/a.db\nPBXLINK_DB=/b.db\n", "/b.db", std::nullopt},
        {"NoShellEvaluation", "PBXLINK_DB=${HOME}/$(id -un).db\n", "${HOME}/$(id -un).db", std::nullopt},
        {"UnclosedQuoteIgnored", "PBXLINK_DB=\"/srv/h.db\n", std::nullopt, std::nullopt},
        {"OtherKeysAndNoise",
         "PBXLINK_LINE=tcp:10.0.4.20:4001\nPBXLINK_OPTIONS=\"--trace-tag front\"\nnot an assignment\n"
         "PBXLINK_DBX=/no.db\nPBXLINK_JOURNAL=/srv/j/hotel.charge-journal",
         std::nullopt, "/srv/j/hotel.charge-journal"},
        {"EmptyValue", "PBXLINK_DB=\n", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const pbxhost::ServiceSettings s = pbxhost::ParseServiceSettings(c.text);
        // Text that was read counts as an existing file even when it assigns nothing, as in
        // CommentedOut. The choice of the service's database rests on this difference.
        EXPECT_TRUE(s.exists) << c.name;
        EXPECT_EQ(s.pbxlinkDb, c.db) << c.name;
        EXPECT_EQ(s.pbxlinkJournal, c.journal) << c.name;
    }
}

// The order with a real settings file: --db, PBXLINK_DB, the file's PBXLINK_DB, the service's
// database when the file is there, the account's default when it is not.
TEST(ServiceSettings, ChooseTheDatabaseAfterTheFlagAndTheEnvironment) {
    pbxtoolstest::TempDir dir;
    // The third path is never created; it stands for a machine without the service's settings.
    const std::string withDb = dir.File("with-db"), withoutDb = dir.File("without-db"), none = dir.File("none");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // ResolveDatabase reads it.
    std::ofstream(withDb) << "# settings\nPBXLINK_LINE=tcp:10.0.4.20:4001\nPBXLINK_DB=\"/srv/service/hotel.db\"\n";
    std::ofstream(withoutDb) << "PBXLINK_LINE=tcp:10.0.4.20:4001\n#PBXLINK_DB=/srv/other.db\n";
    // The home directory is set in every case, so the account's default, under /home/ana, can be
    // told from the service's database under /var/lib.
    auto env = [](std::optional<std::string> db, const std::string& settings) {
        DatabaseEnvironment e = Env(std::move(db), std::nullopt, "/home/ana", false);
        e.serviceSettings = settings;
        return e;
    };
    // FileWithoutDatabaseMeansTheService is the subtle row: its PBXLINK_DB is commented out, yet
    // the file's presence alone turns the choice from the account's default to the service's
    // database. EmptyEnvironmentIsUnset shows that an empty variable does not hide the file's
    // value.
    struct Case {
        const char* name;
        std::string flag;
        DatabaseEnvironment env;
        std::string path;
        Source source;
        // The full text, with the settings file's path where the file decided, so an operator can
        // see which file to edit.
        std::string said;
    } cases[] = {
        {"FlagFirst", "/f.db", env("/e.db", withDb), "/f.db", Source::Flag, "given by --db"},
        {"EnvironmentBeforeTheFile", "", env("/e.db", withDb), "/e.db", Source::Environment, "given by PBXLINK_DB"},
        {"TheFilesDatabase", "", env(std::nullopt, withDb), "/srv/service/hotel.db", Source::Settings,
         "from " + withDb},
        {"EmptyEnvironmentIsUnset", "", env("", withDb), "/srv/service/hotel.db", Source::Settings, "from " + withDb},
        {"FileWithoutDatabaseMeansTheService", "", env(std::nullopt, withoutDb), "/var/lib/pbxlink/hotel.db",
         Source::ServiceDefault, "the service's database, as " + withoutDb + " is there and sets no PBXLINK_DB"},
        {"NoFileMeansTheAccountsDefault", "", env(std::nullopt, none), "/home/ana/.local/state/pbxlink/hotel.db",
         Source::Default, "the default, as neither --db nor PBXLINK_DB is set"},
    };
    for (const auto& c : cases) {
        const DatabaseLocation d = pbxhost::ResolveDatabase(c.flag, c.env);
        EXPECT_EQ(d.path, c.path) << c.name;
        EXPECT_EQ(d.source, c.source) << c.name;
        EXPECT_EQ(d.SourceText(), c.said) << c.name;
    }
}

// The service's journal follows the service's database, and only it.
TEST(ServiceSettings, GiveTheServicesDatabaseTheServicesJournal) {
    pbxtoolstest::TempDir dir;
    const std::string settings = dir.File("settings");
    // Both values lie away from the defaults, so a journal taken from this file cannot be mistaken
    // for one placed beside the database.
    std::ofstream(settings) << "PBXLINK_DB=/srv/service/hotel.db\nPBXLINK_JOURNAL=/srv/journal/hotel.charge-journal\n";
    DatabaseEnvironment env;
    env.serviceSettings = settings;
    // Resolved once, before PBXLINK_JOURNAL is set below, and used again; the later changes
    // concern the journal alone.
    const DatabaseLocation service = pbxhost::ResolveDatabase("", env);
    EXPECT_EQ(pbxhost::ResolveJournal("", env, service), "/srv/journal/hotel.charge-journal");
    // The path decides, not how it was given: this location has the flag as its source but names
    // the service's database. Going by the source would give one database two journals.
    EXPECT_EQ(pbxhost::ResolveJournal("", env, pbxhost::ResolveDatabase("/srv/service/hotel.db", env)),
              "/srv/journal/hotel.charge-journal")
        << "the same database named by --db";
    // Another database gets its own journal beside it, so a trial run's charges do not end up in
    // the service's journal.
    EXPECT_EQ(pbxhost::ResolveJournal("", env, pbxhost::ResolveDatabase("/home/ana/test.db", env)),
              "/home/ana/test.db.charge-journal");
    // The flag and then the variable still outrank the settings file, even for the service's own
    // database.
    EXPECT_EQ(pbxhost::ResolveJournal("/j", env, service), "/j");
    env.pbxlinkJournal = "/e/j";
    EXPECT_EQ(pbxhost::ResolveJournal("", env, service), "/e/j");
}

}  // namespace
