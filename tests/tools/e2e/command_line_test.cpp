// SPDX-License-Identifier: MIT
// Bad command lines of both tools: a clear message on standard error and a non-zero exit.
#include <gtest/gtest.h>

#include <fstream>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/store.h"
#include "host/db_path.h"
#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

// Starts the built programs as child processes through RunToEnd and judges them by exit status,
// standard output and standard error. Two parameterized suites feed BadCase rows to the host and
// the exchange: each test prepares a fresh TempDir, puts its path where a row says "@", and
// compares the exact status and a fragment of the message. The later tests cover help and version
// output, the choice of database path, and what the host's reading commands print. For those last
// ones the test fills a database directly through pbxhost::Store and lets go of it before the tool
// starts.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "@" in an argument becomes the test's directory
    int status;
    const char* message;
};

// A database as `run` leaves it.
void MakeDatabase(const std::string& path) {
    std::string error;
    // The store is not kept, since only the file is wanted. A failed ASSERT here returns from this
    // helper alone: the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(pbxhost::Store::Open(path, pbxhost::Store::Mode::Create, error)) << error;
}

// A sound SQLite file that even has a charges table, so `charges` can be refused only for the
// application_id in the header, not for an unreadable file or a missing table.
void MakeForeignDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA application_id=1; CREATE TABLE charges(x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

class HostCommandLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(HostCommandLine, RefusesWithAClearMessage) {
    TempDir dir;
    // One file serves three rows: it is no database, no loadable library, and as the parent in
    // "@/words.db/h.db" it is no directory, which fails even for root. The temporary stream closes
    // at the end of the statement, so the text is on disk before the child starts.
    std::ofstream(dir.File("words.db")) << "not a database but words, and more words to fill the first page......";
    MakeDatabase(dir.File("made.db"));
    MakeForeignDatabase(dir.File("foreign.db"));
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        // The rows are built before any test has its directory, hence the placeholder. Only the
        // first "@" of an argument is replaced: "@/h.db" becomes the directory's path followed by
        // "/h.db", and an argument without one passes unchanged.
        if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.Path().string());
        args.push_back(a);
    }
    Finished f = RunToEnd(PBXLINK_HOST_EXE, args);
    EXPECT_EQ(f.status, GetParam().status) << f.err;
    EXPECT_NE(f.err.find(GetParam().message), std::string::npos) << f.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: the message
    // must open with the tool's name. The exchange's suite below does not ask for this.
    EXPECT_EQ(f.err.rfind("pbxlink-host: ", 0), 0u) << f.err;
}

// A library that does load, for the row where the database path alone must be the reason for
// failing.
const std::string kLib = PBXLINK_SHARED_LIBRARY;

// Status 2 goes with arguments refused as such, and 1 mostly with files, libraries or stored state
// that do not fit. "@" is replaced in the arguments but not in the message, so a row can expect
// only the tail of a path, as in "/h.db (given by --db)". Nothing creates h.db beforehand: the row
// with "Ωmega" therefore also requires that the name is refused before the missing database is
// reported. CheckOutOfEmptyRoom uses made.db to get past opening and reach the room's state. The
// lambda's names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCommandLine,
    ::testing::Values(
        BadCase{"NoCommand", {}, 2, "no command given"},
        BadCase{"UnknownCommand", {"dial", "101"}, 2, "unknown command 'dial'"},
        BadCase{"RunWithoutLine", {"run"}, 2, "'run' needs --line"},
        BadCase{"LineWithoutPort", {"run", "--line", "tcp:127.0.0.1"}, 2, "bad line address 'tcp:127.0.0.1'"},
        BadCase{"LineOfUnknownKind", {"run", "--line", "usb:1"}, 2, "starts with tcp: or serial:"},
        BadCase{"OddBaudRate", {"run", "--line", "serial:/dev/ttyS0:1234"}, 2, "baud rate"},
        BadCase{"TraceTagWithPath", {"run", "--line", "tcp:127.0.0.1:9", "--trace-tag", "../x"}, 2, "--trace-tag"},
        BadCase{"MissingLibrary",
                {"--db", "@/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", "@/none.so"},
                1,
                "does not exist"},
        BadCase{"NotALibrary",
                {"--db", "@/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", "@/words.db"},
                1,
                "cannot load"},
        BadCase{"WrongLibrary",
                {"--db", "@/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", PBXLINK_NOT_A_DRIVER},
                1,
                "exports no Run"},
        BadCase{"DatabaseWhereNoDirectoryCanBe",
                {"--db", "@/words.db/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", kLib},
                1,
                "cannot create database"},
        BadCase{"DatabaseThatIsNot", {"--db", "@/words.db", "status"}, 1, "cannot use database"},
        BadCase{"NoDatabaseYet", {"--db", "@/missing.db", "events"}, 1, "no database at"},
        BadCase{"OnlyRunCreatesTheDatabase",
                {"--db", "@/h.db", "checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"},
                1,
                "/h.db (given by --db); only 'run' creates it"},
        BadCase{"NameOutsideTheCodePage",
                {"--db", "@/h.db", "checkin", "101", "--guest", "7", "--first", "Ωmega", "--last", "Horvat"},
                1,
                "cannot be written in Windows-1250"},
        BadCase{"CheckInWithoutGuest", {"checkin", "101", "--first", "Ana", "--last", "Horvat"}, 2, "needs --guest"},
        BadCase{"RoomWithPunctuation", {"checkout", "10'1"}, 2, "the room must be"},
        BadCase{"CheckOutOfEmptyRoom", {"--db", "@/made.db", "checkout", "101"}, 1, "nobody is checked in to room 101"},
        BadCase{"DatabaseOfAnotherApplication", {"--db", "@/foreign.db", "charges"}, 1, "another application"},
        BadCase{"ImportIntoNoDatabase", {"--db", "@/missing.db", "charges", "--import-journal"}, 1, "no database at"},
        BadCase{"OptionOfAnotherCommand", {"events", "--csv"}, 2, "'events' has no option --csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixture type of its own, because GoogleTest runs every TEST_P of a fixture with all rows
// instantiated for it: sharing one would send the host's rows to the exchange.
class ExchangeCommandLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(ExchangeCommandLine, RefusesWithAClearMessage) {
    TempDir dir;
    std::ofstream(dir.File("bad.scenario")) << "wait-connect 5\ncharge 101 0123456 75 1.50 3\nsleep soon\n";
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.Path().string());
        args.push_back(a);
    }
    Finished f = RunToEnd(PBXLINK_EXCHANGE_EXE, args);
    EXPECT_EQ(f.status, GetParam().status) << f.err;
    EXPECT_NE(f.err.find(GetParam().message), std::string::npos) << f.err;
}

// All rows expect 2 here, an unreadable or malformed scenario file included, unlike the host's
// rows, where a bad file gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeCommandLine,
    ::testing::Values(BadCase{"BadListen", {"--listen", "loopback"}, 2, "--listen takes HOST:PORT"},
                      BadCase{"BadAckMode", {"--ack", "sometimes"}, 2, "--ack takes"},
                      BadCase{"RateWithoutCount", {"--rate", "5"}, 2, "go together"},
                      BadCase{"MissingScenario", {"--scenario", "@/none"}, 2, "cannot read the scenario"},
                      BadCase{"BadScenarioLine", {"--scenario", "@/bad.scenario"}, 2, "line 3"},
                      BadCase{"UnknownOption", {"--flood"}, 2, "unknown option --flood"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolsHelp, EveryCommandAnswersHelpAndExitsZero) {
    for (const char* command :
         {"run", "checkin", "checkout", "events", "charges", "alarms", "status", "requests", "guests"}) {
        // `run` without --line is refused with 2 in the table above, yet `run --help` must give 0:
        // help has to be answered before required options are checked.
        Finished f = RunToEnd(PBXLINK_HOST_EXE, {command, "--help"});
        EXPECT_EQ(f.status, 0) << command;
        EXPECT_NE(f.out.find(std::string("usage: pbxlink-host [--db FILE] ") + command), std::string::npos) << f.out;
    }
    Finished sim = RunToEnd(PBXLINK_EXCHANGE_EXE, {"--help"});
    EXPECT_EQ(sim.status, 0);
    EXPECT_NE(sim.out.find("usage: pbxlink-exchange"), std::string::npos);
}

// -h and --help, before or after the command, and --version anywhere: exit 0, the help or the
// version on standard output, nothing on standard error.
TEST(ToolsHelp, EveryToolAnswersHelpAndVersionWhereverTheyStand) {
    // `out` is the text that standard output must begin with. The version rows end in a space, so
    // the number after the name is left open. Each row needs at least one argument, because the
    // failure messages below read args[0].
    const struct {
        const char* exe;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {PBXLINK_HOST_EXE, {"-h"}, "usage: pbxlink-host [--db FILE] [--journal FILE] COMMAND"},
        {PBXLINK_HOST_EXE, {"--db=x.db", "charges", "-h"}, "usage: pbxlink-host [--db FILE] charges"},
        {PBXLINK_HOST_EXE, {"--help", "status"}, "usage: pbxlink-host [--db FILE] status"},
        {PBXLINK_HOST_EXE, {"service", "--help"}, "usage: pbxlink-host [--db FILE] service install"},
        {PBXLINK_HOST_EXE, {"--version"}, "pbxlink-host "},
        {PBXLINK_HOST_EXE, {"guests", "--version"}, "pbxlink-host "},
        {PBXLINK_EXCHANGE_EXE, {"-h"}, "usage: pbxlink-exchange"},
        {PBXLINK_EXCHANGE_EXE, {"--listen=:0", "--help"}, "usage: pbxlink-exchange"},
        {PBXLINK_EXCHANGE_EXE, {"--version"}, "pbxlink-exchange "},
        {PBXLINK_TRACE_EXE, {"-h"}, "usage: pbxlink-trace"},
        {PBXLINK_TRACE_EXE, {"x.trace", "--help"}, "usage: pbxlink-trace"},
        {PBXLINK_TRACE_EXE, {"--version"}, "pbxlink-trace "},
    };
    for (const auto& c : cases) {
        Finished f = RunToEnd(c.exe, c.args);
        EXPECT_EQ(f.status, 0) << c.exe << " " << c.args[0] << ": " << f.err;
        EXPECT_EQ(f.out.rfind(c.out, 0), 0u) << c.exe << " " << c.args[0] << ": " << f.out;
        EXPECT_EQ(f.err, "") << c.exe << " " << c.args[0];
    }
}

// The environment of the child: set for one run of the host, then as it was.
class ScopedEnv {
public:
    // The old value is copied before the variable is changed, since setenv and unsetenv may
    // invalidate the pointer getenv returned. An empty optional removes the variable, which is not
    // the same as setting it to an empty string.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* name_;
    // Empty when the variable was not set before, in which case the destructor removes it again.
    std::optional<std::string> old_;
};

// No row's database exists, so every command fails with 1 and its message reveals the path it
// chose. The Flag row also sets PBXLINK_DB, to show that --db wins over it.
TEST(HostDatabase, ACommandSaysWhichDatabaseItTriedAndHowItWasChosen) {
    TempDir dir;
    // HOME points into the temporary directory so that a default derived from it cannot reach the
    // real account's files.
    const std::string home = dir.File("home");
    struct Case {
        const char* name;
        // An empty optional means that the variable is unset for the child. The Default row needs
        // PBXLINK_DB unset, or the default would not be reached.
        std::optional<std::string> pbxlinkDb, xdg;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"Flag",
         dir.File("env.db"),
         std::nullopt,
         {"--db", dir.File("flag.db"), "events"},
         "no database at " + dir.File("flag.db") + " (given by --db)"},
        {"Environment",
         dir.File("env.db"),
         std::nullopt,
         {"events"},
         "no database at " + dir.File("env.db") + " (given by PBXLINK_DB)"},
        {"Default",
         std::nullopt,
         dir.File("state"),
         {"status"},
         "no database at " +
             (geteuid() == 0 ? std::string("/var/lib/pbxlink/hotel.db") : dir.File("state") + "/pbxlink/hotel.db") +
             " (the default"},
    };
    // With the package installed the service's settings file chooses the database before the
    // account's default does: that case would read the service's own database.
    const bool serviceInstalled = std::filesystem::exists(pbxhost::kServiceSettings);
    for (const auto& c : cases) {
        // The Default row is recognised by its arguments, being the only one that runs a bare
        // `status`; a change to that row must be made here as well.
        if (serviceInstalled && c.args == std::vector<std::string>{"status"}) continue;
        // The three guards live until the end of the loop body, so they cover the child's whole
        // run and are undone before the next row.
        ScopedEnv db("PBXLINK_DB", c.pbxlinkDb), xdg("XDG_STATE_HOME", c.xdg), h("HOME", home);
        Finished f = RunToEnd(PBXLINK_HOST_EXE, c.args);
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.err.find(c.said), std::string::npos) << c.name << ": " << f.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("env.db"))) << "no command but run makes a database";
    EXPECT_FALSE(std::filesystem::exists(dir.File("state")));
}

TEST(HostDatabase, TheViewsReadADatabaseThatNoRunServes) {
    TempDir dir;
    const std::string db = dir.File("h.db");
    MakeDatabase(db);
    {
        std::string error;
        auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Existing, error);
        ASSERT_TRUE(store) << error;
        int64_t id = 0;
        // 0x8A is Š in Windows-1250: the store is given the name in that code page, while `guests`
        // is expected to print it in UTF-8. The escape ends before "ime" because i is no
        // hexadecimal digit.
        ASSERT_EQ(store->CheckIn({"101", "7", "\x8Aime", "Horvat", "HR"}, id), pbxhost::Store::DeskResult::Queued);
        // Records the link as up with no host process behind it, the contradiction that `status`
        // must report with exit status 4 and "served":false.
        store->SetLinkState("up", "tcp:127.0.0.1:1", 1);
    }
    Finished status = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "status", "--json"});
    EXPECT_EQ(status.status, 4) << "the link state says up, but no run serves it: " << status.out << status.err;
    EXPECT_NE(status.out.find("\"served\":false"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"queue\":1"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"database_source\":\"given by --db\""), std::string::npos) << status.out;
    // The operator reads where the database came from (the service's settings file, PBXLINK_DB, ...).
    Finished text = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "status"});
    EXPECT_EQ(text.out.rfind("database: " + db + " (given by --db)\n", 0), 0u) << text.out;
    Finished guests = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "guests"});
    EXPECT_EQ(guests.status, 0) << guests.err;
    EXPECT_NE(guests.out.find("Šime Horvat"), std::string::npos) << guests.out;
    // Its column as wide as the heading's in characters: the language stands under "lang".
    const auto characters = [](const std::string& text, size_t end) {
        size_t n = 0;
        // Skips UTF-8 continuation bytes, whose top two bits are 10. "Šime Horvat" is 12 bytes but
        // counts as 11 characters.
        for (size_t i = 0; i < end; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        return n;
    };
    const size_t row = guests.out.find("101 ");
    ASSERT_NE(row, std::string::npos) << guests.out;
    // The left side is the column of "HR" within its row, the right side that of "lang", counted
    // from the start of the output, where the heading stands. Padding by bytes would put HR one
    // column too far left, because Š takes two bytes.
    EXPECT_EQ(characters(guests.out, guests.out.find(" HR ", row) + 1) - characters(guests.out, row),
              characters(guests.out, guests.out.find("lang")))
        << guests.out;
    Finished requests = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "requests"});
    EXPECT_EQ(requests.status, 0) << requests.err;
    EXPECT_NE(requests.out.find("check-in"), std::string::npos) << requests.out;
    EXPECT_NE(requests.out.find("queued"), std::string::npos) << requests.out;
}

// status --json hands the last event to monitoring scripts: a damaged message the driver quotes
// in its event may hold any byte, and the line must stay one JSON object a parser takes.
TEST(HostDatabase, StatusJsonEscapesTheLastEventsEveryByte) {
    TempDir dir;
    const std::string db = dir.File("h.db");
    MakeDatabase(db);
    {
        std::string error;
        auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Existing, error);
        ASSERT_TRUE(store) << error;
        // The thirteen bytes cover a quote, a backslash, newline, tab, carriage return, two
        // further control characters and 0x9A, which is š in Windows-1250.
        store->AddEvent(45000.5, std::string("\"a\\b\nc\td\re\x01\x7F\x9A", 13));
    }
    Finished status = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "status", "--json"});
    EXPECT_NE(status.out.find(R"("text":"\"a\\b\nc\td\re\u0001\u007fš"})"), std::string::npos) << status.out;
    // The first newline found must be the last byte, so the one inside the event's text cannot
    // have split the object.
    EXPECT_EQ(status.out.find('\n'), status.out.size() - 1) << "one line: " << status.out;
}

}  // namespace
}  // namespace pbxtoolstest
