// SPDX-License-Identifier: MIT
// Guests' names out of other users' sight: names for a check-in from standard input instead of
// the command line, blank names refused, a --db that is no file refused before anything touches
// it, and a trace file open to others named when `run` starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "chain.h"
#include "host/store.h"
#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

// Runs the real host program as a child process and judges it by its exit status, its output and
// what it leaves on disk. The parameterised test feeds names through standard input and then asks
// a second run for the guest list, so the database file is the only link between the two. The
// table test points --db at things that are no file and expects one exact message for each. The
// last test uses the ChainTest fixture, with an exchange and a running host, and needs the trace
// file in place before that host starts.
struct InputCase {
    const char* name;
    std::string input;
    int status;
    const char* says;  // in the guest list (status 0) or on standard error
};

class NamesFromStdin : public ::testing::TestWithParam<InputCase> {};

TEST_P(NamesFromStdin, AreTheGuestsNames) {
    TempDir dir;
    const std::string db = dir.File("hotel.db");
    {
        // The store is created in a scope of its own, as the check-in below runs in another
        // process and needs the database to exist already.
        std::string error;
        ASSERT_TRUE(pbxhost::Store::Open(db, pbxhost::Store::Mode::Create, error)) << error;
    }
    Process checkin(PBXLINK_HOST_EXE, {"--db", db, "checkin", "101", "--guest", "7", "--names-from-stdin"}, true);
    ASSERT_TRUE(checkin.Started());
    checkin.Write(GetParam().input);
    // Closing the pipe is what tells the child that no more input will come. Without it the cases
    // with a missing name would leave the child waiting for a line until the 20 seconds of Wait
    // ran out.
    checkin.CloseInput();
    auto status = checkin.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, GetParam().status) << checkin.Stderr();
    if (GetParam().status != 0) {
        EXPECT_NE(checkin.Stderr().find(GetParam().says), std::string::npos) << checkin.Stderr();
        // A refusal must also leave nothing behind: the list is read by a fresh process and has to
        // count no occupied room.
        EXPECT_NE(RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "guests"}).out.find("0 room(s) occupied"), std::string::npos);
        return;
    }
    Finished guests = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "guests"});
    EXPECT_NE(guests.out.find(GetParam().says), std::string::npos) << guests.out;
}

// The blank after "Horvat" in the expected text matters: for "Ana\r\nHorvat\r\n" a carriage return
// kept in the name would stand between the "t" and that blank, and the search would fail. Status 2
// goes with input that is missing or blank, status 1 with a name the code page cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamesFromStdin,
    ::testing::Values(InputCase{"TwoLines", "José\nDvořák\n", 0, "101     7           José Dvořák"},
                      InputCase{"WindowsLineEnds", "Ana\r\nHorvat\r\n", 0, "101     7           Ana Horvat "},
                      InputCase{"NoLineEndAtTheEnd", "Ana\nHorvat", 0, "101     7           Ana Horvat "},
                      InputCase{"OneLineOnly", "Ana\n", 2, "standard input ended before the last name"},
                      InputCase{"Nothing", "", 2, "standard input ended before the first name"},
                      InputCase{"BlankFirstName", "   \nHorvat\n", 2,
                                "the first name (line 1 of standard input) has only blanks"},
                      InputCase{"EmptyLastName", "Ana\n\n", 2, "the last name (line 2 of standard input) needs a name"},
                      InputCase{"OutsideTheCodePage", "Ωmega\nHorvat\n", 1, "cannot be written in Windows-1250"}),
    [](const auto& info) { return std::string(info.param.name); });

// Before, a directory or a FIFO got as far as a warning to chmod it.
TEST(DatabaseThatIsNoFile, IsRefusedWithWhatItIs) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("dir.db"));
    ASSERT_EQ(mkfifo(dir.File("fifo.db").c_str(), 0600), 0);
    struct Case {
        std::string db;
        std::vector<std::string> command;
        const char* what;
    } cases[] = {
        {dir.File("dir.db"),
         {"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"},
         "is a directory"},
        {dir.File("dir.db"), {"status"}, "is a directory"},
        {dir.File("dir.db"),
         {"run", "--line", "tcp:127.0.0.1:9", "--library", PBXLINK_SHARED_LIBRARY},
         "is a directory"},
        {dir.File("fifo.db"), {"checkout", "101"}, "is a named pipe (FIFO)"},
        {dir.File("fifo.db"), {"charges", "--import-journal"}, "is a named pipe (FIFO)"},
        {"/dev/null", {"events"}, "is a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db + " " + c.command[0]);
        std::vector<std::string> args = {"--db", c.db};
        args.insert(args.end(), c.command.begin(), c.command.end());
        // If the host hung on the FIFO, RunToEnd would kill it after its default 20 seconds and
        // return status -9, so a hang fails here and does not stall the suite.
        Finished f = RunToEnd(PBXLINK_HOST_EXE, args);
        EXPECT_EQ(f.status, 1);
        // The whole of standard error is compared, not searched, so a further warning before or
        // after the refusal fails the case too.
        EXPECT_EQ(f.err, "pbxlink-host: " + c.db + " (given by --db) " + c.what +
                             ", not a database file; give the path of the database file\n");
    }
    // The FIFO must not have been replaced by a regular file, and the directory must have gained
    // no database or side file.
    EXPECT_EQ(std::filesystem::status(dir.File("fifo.db")).type(), std::filesystem::file_type::fifo);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("dir.db"))) << "nothing was made in it";
}

// Builds the name from the local date, the tag and a fixed 1: tag "e2e" on 2 May 2024 gives
// "20240502-e2e-1.trace". Eight digits and the terminator fit in the 16 bytes.
std::string TodaysTraceFile(const std::string& tag) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    return std::string(day) + "-" + tag + "-1.trace";
}

TEST_F(ChainTest, RunNamesATraceFileThatOthersMayRead) {
    const std::string trace = dir.File(TodaysTraceFile("e2e"));
    std::ofstream(trace) << "";
    // The mode is set explicitly because the one a new file gets depends on the umask; a strict
    // umask would make it owner-only and there would be nothing to warn about.
    ASSERT_EQ(chmod(trace.c_str(), 0644), 0);
    std::string port = StartExchange();
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    EXPECT_EQ(StopHost(SIGTERM), 0);
    EXPECT_NE(host->Stderr().find("pbxlink-host: warning: the trace file " + trace +
                                  " is not owner-only (mode 644): it holds guests' names"),
              std::string::npos)
        << host->Stderr();
}

}  // namespace
}  // namespace pbxtoolstest
