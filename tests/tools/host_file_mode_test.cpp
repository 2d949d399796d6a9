// SPDX-License-Identifier: MIT
// The files `run` makes beside its database, made for real as `run` makes them: owner-only in an
// ordinary directory, the group's too in a setgid directory open to its group (the service's
// state directory), whatever the umask, and never anyone else's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/file_mode.h"
#include "host/instance_lock.h"
#include "host/journal.h"
#include "host/run_state.h"
#include "host/store.h"
#include "tools_temp_dir.h"

namespace {

// The umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

struct Made {
    std::string file;
    mode_t mode;
    gid_t group;
};

// Every file a run and an import make beside the database at db, with their modes and groups.
std::vector<Made> MakeEverything(const std::string& db) {
    int64_t holder = 0;
    std::string error;
    auto lock = pbxhost::InstanceLock::Acquire(db, holder, error);
    EXPECT_TRUE(lock) << error;
    auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Create, error);
    EXPECT_TRUE(store) << error;
    if (!store) return {};
    EXPECT_TRUE(store->CheckWritable(error)) << error;  // the WAL and its index are there from now on
    store->KeepReserve(db + ".reserve", pbxhost::Store::kReserveBytes);
    pbxhost::RunState state;
    state.pid = ::getpid();
    auto stateFile = pbxhost::RunStateFile::Create(pbxhost::RunStatePath(db), state, error);
    EXPECT_TRUE(stateFile) << error;
    pbxhost::StoredCharge charge;
    charge.callingNumber = "101";
    charge.calledNumber = "0123456";
    charge.charge = 1.5;
    const std::string journal = pbxhost::JournalPath(db);
    EXPECT_TRUE(pbxhost::AppendToJournal(journal, charge, error)) << error;
    std::ofstream(journal, std::ios::app) << "not a charge\n";
    pbxhost::JournalImport imported;
    EXPECT_TRUE(pbxhost::ImportJournal(*store, journal, imported, error)) << error;
    EXPECT_EQ(imported.unreadable, 1);

    std::vector<Made> made;
    for (const std::string suffix :
         {"", "-wal", "-shm", ".lock", ".state", ".reserve", ".charge-journal", ".charge-journal.unreadable"}) {
        struct stat st {};
        EXPECT_EQ(::stat((db + suffix).c_str(), &st), 0) << "not made: " << db + suffix;
        made.push_back({"hotel.db" + suffix, static_cast<mode_t>(st.st_mode & 07777), st.st_gid});
    }
    return made;
}

TEST(FileMode, FilesBesideTheDatabaseAreTheOwnersAloneInAnOrdinaryDirectory) {
    pbxtoolstest::TempDir dir;
    const std::string data = dir.File("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    // Even an umask that takes nothing away gives nobody else a bit.
    ScopedUmask mask(0);
    for (const auto& m : MakeEverything(data + "/hotel.db")) EXPECT_EQ(m.mode, 0600u) << m.file;
    EXPECT_EQ(pbxhost::NewFileMode(data + "/x"), 0600u);
}

TEST(FileMode, FilesBesideTheDatabaseAreTheGroupsInAServiceDirectoryThatGrantsIt) {
    pbxtoolstest::TempDir dir;
    const std::string data = dir.File("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    // The group: a scratch one as root, else the process's own.
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    ASSERT_EQ(::chown(data.c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(data.c_str(), 02770), 0);
    // An operator's usual umask would take the group's write away; the rule gives it back.
    ScopedUmask mask(022);
    for (const auto& m : MakeEverything(data + "/hotel.db")) {
        EXPECT_EQ(m.mode, 0660u) << m.file;
        EXPECT_EQ(m.group, group) << m.file << " is not the directory's group's";
    }
}

// Only the setgid bit and the group's read, write and search together share a directory.
TEST(FileMode, OnlyASetgidDirectoryOpenToItsGroupSharesItsFiles) {
    pbxtoolstest::TempDir dir;
    const struct {
        mode_t mode;
        unsigned file;
    } cases[] = {{02770, 0660}, {02775, 0660}, {0770, 0600}, {02750, 0600}, {02730, 0600}, {02700, 0600}, {0700, 0600}};
    for (const auto& c : cases) {
        const std::string sub = dir.File("d" + std::to_string(c.mode));
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(sub.c_str(), c.mode), 0);
        EXPECT_EQ(pbxhost::NewFileMode(sub + "/hotel.db"), c.file) << std::oct << c.mode;
        // Others' bits are always too many; the group's only where the directory does not share.
        EXPECT_EQ(pbxhost::LooseModeBits(sub + "/hotel.db", 0664), 0664u & ~c.file) << std::oct << c.mode;
    }
}

// A file that is there keeps its mode: the rule is for new files.
TEST(FileMode, AFileThatIsThereKeepsItsMode) {
    pbxtoolstest::TempDir dir;
    const std::string data = dir.File("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(data.c_str(), 02770), 0);
    const std::string state = data + "/hotel.db.state";
    std::ofstream(state) << "x";
    ASSERT_EQ(::chmod(state.c_str(), 0600), 0);
    const int fd = pbxhost::OpenCreating(state, O_RDWR | O_CREAT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
