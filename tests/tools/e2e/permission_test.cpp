// SPDX-License-Identifier: MIT
// An account that may not use the database is told so, naming the file or directory in the way,
// and never sent to start a run of its own. The host runs as an unprivileged user (as root the
// tests drop to nobody with setpriv: root passes every permission check); the modes deny the
// files' owner too, so that a test run by an ordinary user sees the same.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/instance_lock.h"
#include "host/journal.h"
#include "host/run_state.h"
#include "host/store.h"
#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

namespace fs = std::filesystem;

class PermissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        // A copy the unprivileged account may run, wherever the build lies.
        hostExe = dir.File("pbxlink-host");
        fs::copy_file(PBXLINK_HOST_EXE, hostExe);
        fs::permissions(hostExe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) skip = "running as root without setpriv";
    }

    // A database made as `run` makes it, then given mode.
    std::string Database(const std::string& name, fs::perms mode) {
        const std::string path = dir.File(name);
        std::string error;
        EXPECT_TRUE(pbxhost::Store::Open(path, pbxhost::Store::Mode::Create, error)) << error;
        fs::permissions(path, mode);
        return path;
    }

    std::string Directory(const std::string& name, fs::perms mode) {
        fs::create_directory(dir.File(name));
        fs::permissions(dir.File(name), mode);
        return dir.File(name);
    }

    // The host as the unprivileged account.
    Finished Host(const std::vector<std::string>& args) {
        if (::geteuid() != 0) return RunToEnd(hostExe, args);
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", hostExe};
        all.insert(all.end(), args.begin(), args.end());
        return RunToEnd("/usr/bin/setpriv", all);
    }

    // The directory is removed at the end: its owner gets back in first.
    void TearDown() override {
        for (const char* sub : {"closed", "fixed"}) {
            std::error_code ec;
            fs::permissions(dir.File(sub), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }

    TempDir dir;
    std::string hostExe;
    std::string skip;
};

const fs::perms kNobodys = fs::perms::none;
const fs::perms kReadable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
const fs::perms kEveryones = kReadable | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
const fs::perms kOpenDirectory = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

TEST_F(PermissionTest, EachProblemIsNamedAndNoneIsTakenForAMissingDatabase) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string closed = Directory("closed", fs::perms::owner_all);
    const std::string fixedDir = Directory("fixed", fs::perms::owner_all);
    for (const std::string& db : {closed + "/hotel.db", fixedDir + "/hotel.db"}) {
        std::string error;
        ASSERT_TRUE(pbxhost::Store::Open(db, pbxhost::Store::Mode::Create, error)) << error;
    }
    fs::permissions(closed, kNobodys);
    // Everyone's file in a directory this account may not write: no room for its WAL files.
    fs::permissions(fixedDir + "/hotel.db", kEveryones);
    fs::permissions(fixedDir, kOpenDirectory);
    const std::string privateDb = Database("private.db", kNobodys);
    const std::string readable = Database("readable.db", kReadable);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"DirectoryClosedToTheAccount",
         {"--db", closed + "/hotel.db", "status"},
         "cannot open the database " + closed + "/hotel.db: permission denied: the directory " + closed +
             " may not be entered by this account"},
        {"DirectoryClosedToTheFrontDesk",
         {"--db", closed + "/hotel.db", "checkout", "101"},
         "cannot write the database " + closed + "/hotel.db: permission denied: the directory " + closed},
        {"FileNotReadable",
         {"--db", privateDb, "guests"},
         "cannot open the database " + privateDb + ": permission denied"},
        {"FileNotWritableForTheFrontDesk",
         {"--db", readable, "checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"},
         "cannot write the database " + readable + ": permission denied"},
        {"NoRoomForTheWalFiles",
         {"--db", fixedDir + "/hotel.db", "checkout", "101"},
         "cannot write the database " + fixedDir +
             "/hotel.db: permission denied: its WAL files cannot be made in "
             "the directory " +
             fixedDir},
        {"RunOnAFileNotWritable",
         {"--db", readable, "run", "--line", "tcp:127.0.0.1:9", "--library", PBXLINK_SHARED_LIBRARY,
          "--no-trace-check"},
         "cannot write the database " + readable + ": permission denied"},
        {"AMissingDatabaseIsStillMissing",
         {"--db", dir.File("missing.db"), "status"},
         "no database at " + dir.File("missing.db")},
    };
    for (const auto& c : cases) {
        const Finished f = Host(c.args);
        EXPECT_EQ(f.status, 1) << c.name << ": " << f.err;
        EXPECT_NE(f.err.find(c.said), std::string::npos) << c.name << ": " << f.err;
        if (std::string(c.name) != "AMissingDatabaseIsStillMissing") {
            EXPECT_EQ(f.err.find("start 'run' first"), std::string::npos) << c.name << ": " << f.err;
        }
    }
    // What may be read is read.
    const Finished view = Host({"--db", readable, "guests"});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_NE(view.out.find("0 room(s) occupied"), std::string::npos) << view.out;
}

// A served database the operator may read, beside a state file and a journal it may not: status
// says both, and does not take them for an empty journal and a run without news.
TEST_F(PermissionTest, StatusSaysWhichFilesBesideTheDatabaseItMayNotRead) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string db = Database("hotel.db", kReadable);
    int64_t holder = 0;
    std::string error;
    auto lock = pbxhost::InstanceLock::Acquire(db, holder, error);
    ASSERT_TRUE(lock) << error;
    pbxhost::RunState state;
    state.pid = ::getpid();
    state.running = true;
    auto stateFile = pbxhost::RunStateFile::Create(pbxhost::RunStatePath(db), state, error);
    ASSERT_TRUE(stateFile) << error;
    pbxhost::StoredCharge charge;
    charge.callingNumber = "101";
    charge.calledNumber = "0123456";
    ASSERT_TRUE(pbxhost::AppendToJournal(pbxhost::JournalPath(db), charge, error)) << error;
    fs::permissions(pbxhost::JournalPath(db), kNobodys);
    fs::permissions(pbxhost::RunStatePath(db), kNobodys);

    const Finished status = Host({"--db", db, "status"});
    EXPECT_NE(status.err.find("cannot read " + pbxhost::RunStatePath(db) + ": permission denied"), std::string::npos)
        << status.err;
    EXPECT_NE(status.err.find("cannot read the charge journal " + pbxhost::JournalPath(db) + ": permission denied"),
              std::string::npos)
        << status.err;
    EXPECT_NE(status.out.find("journal: some call charge(s) wait in"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("served: by 'run'"), std::string::npos) << status.out;
    EXPECT_EQ(status.status, 3) << "a journal that cannot be read may hold charges: " << status.out;
}

}  // namespace
}  // namespace pbxtoolstest
