// SPDX-License-Identifier: MIT
// pbxlink-trace as an integrator runs it: on real trace files of the driver, damaged copies of
// them, its progress on a terminal and its silence elsewhere, its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace/month_traffic.h"

// Starts the tool as a child process and checks its exit status, standard output and standard
// error. The fixture first has the driver write three days of traces into one temporary directory,
// which the whole suite shares. A test then makes its input in a directory of its own, by copying
// or altering those days, and passes the paths to RunTrace, which returns once the child has
// ended. Since the day files are shared, tests must change copies and leave the originals as they
// are.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status stays -1 unless the child exits by itself, so a child ended by a signal can't be
// mistaken for one of the tool's exit codes.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Binary mode keeps CR LF and odd bytes as they are, which the damaged copies depend on. A file
// that cannot be opened gives an empty string, not a failure.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool with its output in files, or its standard error on a pseudo-terminal; program is
// what runs it (default: the build's pbxlink-trace).
Ran RunTrace(const std::vector<std::string>& args, const fs::path& work, bool terminal = false,
             const std::vector<std::string>& program = {PBXLINK_TRACE_EXE}) {
    // argv points into the strings of this vector, so it must not grow or change between here and
    // the spawn. The list has to end with a null pointer.
    std::vector<std::string> all = program;
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both names are the same for each run in one directory and are truncated on opening, so a
    // second run overwrites the first. The earlier Ran stays valid because it holds the text
    // itself.
    const std::string outPath = (work / "out.txt").string(), errPath = (work / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int master = -1, slave = -1;
    if (terminal) {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The child gets the slave end as descriptor 2, so a terminal check on its standard error
        // succeeds, while its standard output still goes to a file.
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
        posix_spawn_file_actions_addclose(&actions, master);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    Ran ran;
    // posix_spawn does not search PATH, so the first element of program must be a path. It returns
    // the error number itself, hence the comparison with 0.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (terminal) {
        // The parent must give up its slave end before reading. While it stays open the terminal
        // never hangs up, and the read loop would wait forever after the child has ended.
        close(slave);
        char buffer[4096];
        // Reading goes on until the hang-up, which Linux reports as an error (-1), not as 0; both
        // end the loop. It comes before waitpid because a child that filled the terminal's buffer
        // would block and never exit.
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) ran.err.append(buffer, static_cast<size_t>(n));
        close(master);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = Slurp(outPath);
    if (!terminal) ran.err = Slurp(errPath);
    return ran;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Three days of the real driver's trace files, written once for the tests here.
class TraceCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the six X characters in place, so the string holds the real directory
        // name afterwards.
        std::string pattern = (fs::temp_directory_path() / "pbxtrace-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        pbxtracetest::MonthPlan plan;
        plan.directory = (root_ / "site").string();
        fs::create_directories(plan.directory);
        plan.days = 3;
        plan.callsPerDay = 300;
        pbxtracetest::MonthResult result;
        ASSERT_TRUE(pbxtracetest::RunMonth(plan, result));
        for (const auto& e : fs::directory_iterator(plan.directory)) days_.push_back(e.path().string());
        // A directory is listed in no particular order. The names begin with the date as eight
        // digits, so sorting them as text makes days_[0] to days_[2] the 1st to the 3rd of October
        // 2026, dates that later tests spell out.
        std::sort(days_.begin(), days_.end());
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    void SetUp() override {
        // The running test's name gives each test its own directory beside "site", so outputs and
        // altered copies don't mix, and removing root_ clears them all.
        work_ = root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work_);
    }

    static inline fs::path root_;
    static inline std::vector<std::string> days_;
    fs::path work_;
};

TEST_F(TraceCommandLine, SaysWhatItIsAndRefusesAWrongCommandLine) {
    const Ran help = RunTrace({"--help"}, work_);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: pbxlink-trace"), std::string::npos);
    for (const char* option : {"--room", "--command", "--from", "--to", "--json", "--summary", "--report"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const Ran version = RunTrace({"--version"}, work_);
    EXPECT_EQ(version.status, 0);
    // rfind with start position 0 can match at the very beginning alone, so this checks that the
    // text starts with the name.
    EXPECT_EQ(version.out.rfind("pbxlink-trace ", 0), 0u) << version.out;

    // x.trace is never created: status 2, where an unreadable file gives 1, shows that the command
    // line was refused before the file mattered. The last entry puts its bad option after the file
    // name and uses the "=" form.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } wrong[] = {
        {{}, "no trace file given"},
        {{"--from", "yesterday", "x.trace"}, "--from takes"},
        {{"--from", "2026-10-02", "--to", "2026-10-01", "x.trace"}, "--from is after --to"},
        {{"--frobnicate", "x.trace"}, "unknown option --frobnicate"},
        {{"x.trace", "--room"}, "--room needs a value"},
        // a zone the tz database does not have is no UTC
        {{"--zone", "Europe/Zagrb", "x.trace"}, "pbxlink-trace: unknown time zone 'Europe/Zagrb'\n"},
        {{"--room=641", "x.trace", "--zone=Mars/Olympus"}, "pbxlink-trace: unknown time zone 'Mars/Olympus'\n"},
    };
    for (const auto& w : wrong) {
        const Ran r = RunTrace(w.args, work_);
        EXPECT_EQ(r.status, 2) << w.says;
        EXPECT_NE(r.err.find(w.says), std::string::npos) << r.err;
    }
    // With no readable file at all the status is 1; the next test has one readable file among four
    // and expects 0.
    const Ran missing = RunTrace({(work_ / "20261001-none-1.trace").string()}, work_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
}

// Each file that cannot be read is named with the system's reason, and the others are read.
TEST_F(TraceCommandLine, NamesEachFileItCannotReadWithTheSystemsReason) {
    const std::string missing = (work_ / "20261010-none-1.trace").string();
    const std::string folder = (work_ / "20261011-front-1.trace").string();
    fs::create_directory(folder);
    const std::string closed = (work_ / "20261012-front-1.trace").string();
    fs::copy_file(days_[0], closed);
    // The permissions are replaced, not added to, so the owner may write but nobody has the right
    // to read.
    fs::permissions(closed, fs::perms::owner_write);
    const std::string open = (work_ / fs::path(days_[1]).filename()).string();
    fs::copy_file(days_[1], open);
    fs::permissions(open, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> program = {PBXLINK_TRACE_EXE};
    if (geteuid() == 0) {
        // Root reads every file: the tool runs as nobody, from a copy that account may run.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
        const auto reach = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
        // mkdtemp makes its directory for the owner alone. Without these rights the other account
        // could not pass through it to reach the files, and all of them would fail with
        // "Permission denied".
        fs::permissions(root_, reach);
        fs::permissions(work_, reach);
        const std::string copy = (work_ / "pbxlink-trace").string();
        fs::copy_file(PBXLINK_TRACE_EXE, copy);
        fs::permissions(copy, reach);
        // Dropping the supplementary groups keeps root's groups from still granting access. The
        // output files are opened before setpriv starts, thus still as root, so the work directory
        // need not be writable for the other account.
        program = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy};
    }
    const Ran r = RunTrace({"--summary", missing, folder, closed, open}, work_, false, program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(missing + ": cannot be read: No such file or directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(folder + ": cannot be read: Is a directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(closed + ": cannot be read: Permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("outages"), std::string::npos) << "the readable day is summed up: " << r.out;
}

TEST_F(TraceCommandLine, PrintsTheConversationInTimeOrderWhateverTheOrderOfTheFiles) {
    const Ran r = RunTrace({"--color", "never", days_[2], days_[0], days_[1]}, work_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::string line, previous;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The first 19 characters are the date and time, as in "2026-10-01 08:00:00", which sort
        // as text in time order. Equal seconds are allowed, and the empty previous text lets the
        // first line pass.
        EXPECT_GE(line.substr(0, 19), previous.substr(0, std::min<size_t>(19, previous.size()))) << line;
        previous = line;
    }
    // The loop checks nothing if there is no output, so a minimum number of lines is required as
    // well; the JSON part does the same.
    EXPECT_GT(count, 2000u);
    EXPECT_NE(r.out.find("driver \xE2\x86\x92 exchange  CheckIn #"), std::string::npos);
    EXPECT_NE(r.out.find("<< OUTAGE >>"), std::string::npos);
    EXPECT_NE(r.out.find("<< TIMEOUT >>"), std::string::npos);
    EXPECT_EQ(r.out.find("\x1B["), std::string::npos);  // no colour into a file

    const Ran json = RunTrace({"--json", "--command", "CheckIn", days_[1]}, work_);
    ASSERT_EQ(json.status, 0);
    std::istringstream objects(json.out);
    size_t n = 0;
    while (std::getline(objects, line)) {
        ++n;
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        EXPECT_NE(line.find("\"command\":\"CheckIn\""), std::string::npos) << line;
    }
    EXPECT_GT(n, 50u);
}

TEST_F(TraceCommandLine, ShowsProgressOnATerminalOnly) {
    const Ran onTerminal = RunTrace({"--summary", days_[0], days_[1], days_[2]}, work_, true);
    EXPECT_EQ(onTerminal.status, 0);
    EXPECT_NE(onTerminal.err.find("3 of 3 files"), std::string::npos) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("MB read"), std::string::npos) << onTerminal.err;
    // The same arguments run again with standard error in a file, so the terminal is the one
    // difference between the two runs.
    const Ran elsewhere = RunTrace({"--summary", days_[0], days_[1], days_[2]}, work_);
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(elsewhere.err, "");
    EXPECT_NE(elsewhere.out.find("outages"), std::string::npos);
}

// What an integrator is sent: the last file copied while the driver wrote it, a file of another
// day among them, one given twice, and a line of bytes that are not Windows-1250.
TEST_F(TraceCommandLine, ReadsDamagedInputThroughAndSaysEachOddityOnceWithItsFileAndLine) {
    const std::string first = (work_ / fs::path(days_[0]).filename()).string();
    fs::copy_file(days_[0], first);
    {
        // The block closes the stream, so the added bytes are in the file before the tool reads
        // it.
        std::ofstream odd(first, std::ios::binary | std::ios::app);
        // 0x81 and 0x90 have no character in Windows-1250. The bytes are repeated in hex in the
        // brackets, and two lines are affected so that a single note with a count can be expected.
        odd << "23:59:59 RX: a\x81\x81 (61 81 81 )\r\n23:59:59 RX: \x90 (90 )\r\n";
    }
    std::string bytes = Slurp(days_[1]);
    const size_t cut = bytes.rfind(" TX: ") + 40;  // inside the last sent line's text
    const std::string second = (work_ / fs::path(days_[1]).filename()).string();
    std::ofstream(second, std::ios::binary) << bytes.substr(0, cut);
    const size_t cutLine = static_cast<size_t>(
                               std::count(bytes.begin(), bytes.begin() + static_cast<long>(cut), '\n')) +
                           1;
    // The third day is renamed to the 20th. With the 1st and 2nd also given, the 3rd to the 19th
    // are missing.
    const std::string later = (work_ / "20261020-front-1.trace").string();
    fs::copy_file(days_[2], later);

    const Ran r = RunTrace({first, second, later, first}, work_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Four notes are expected: the unknown characters, the cut line, the missing days and the
    // repeated file. Reading the first file twice would repeat the character note, which the next
    // check rules out.
    EXPECT_EQ(Occurrences(r.err, "pbxlink-trace: "), 4u) << r.err;
    EXPECT_EQ(Occurrences(r.err, "is not a Windows-1250 character"), 1u) << r.err;
    EXPECT_NE(r.err.find(second + ":" + std::to_string(cutLine) + ": the file ends inside this line"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(later + ": no trace file for 2026-10-03 to 2026-10-19"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(first + ": the same file was given twice"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(2 times in this file"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("CUT OFF >>"), std::string::npos);
    EXPECT_NE(r.out.find("2026-10-20 "), std::string::npos);                // the other day's file is read too
    EXPECT_NE(r.out.find("a\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);  // shown as U+FFFD
}

// A site's day sent together with a file whose clock said 2100: the page is drawn over the hours
// that have traffic, as small as the day's own page, and the days between are shown left out.
TEST_F(TraceCommandLine, ReportsADayBesideAFileOfAFarYearOnAPageAsSmallAsTheDaysOwn) {
    const std::string far = (work_ / "21000101-front-1.trace").string();
    std::ofstream(far, std::ios::binary)
        << "08:00:00 Pokretanje komunikacije\r\n08:00:01 Komunikacija je ponovo uspostavljena\r\n";
    const std::string alone = (work_ / "alone.html").string(), beside = (work_ / "beside.html").string();
    // The day reported alone gives the size that the second page is measured against.
    ASSERT_EQ(RunTrace({"--report", alone, days_[0]}, work_).status, 0);
    const Ran r = RunTrace({"--report", beside, far, days_[0]}, work_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string one = Slurp(alone), both = Slurp(beside);
    EXPECT_NE(both.find("</html>"), std::string::npos);
    // The 4096 bytes leave room for the second day's two events and the gap; a timeline drawn over
    // some 73 years would far exceed them.
    EXPECT_LT(both.size(), one.size() + 4096) << "the timeline grew with the span of the dates";
    EXPECT_EQ(Occurrences(one, "class=\"gap\""), 0u);
    EXPECT_EQ(Occurrences(both, "class=\"gap\""), 1u);
    // Both ends count: 2 October 2026 to 2 October 2099 is 73 years with 18 leap days, 26663 days,
    // and 91 more reach the end of 31 December, 26754 in all.
    EXPECT_NE(both.find("days without any event: 2026-10-02 to 2099-12-31 (26754 days)"), std::string::npos);
}

}  // namespace
