// SPDX-License-Identifier: MIT
// The simulator's log holds guests' names from the driver's check-ins: it is its owner's alone,
// whatever the umask, and a file left open to others by an earlier run is tightened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "exchange/log_file.h"
#include "tools_temp_dir.h"

namespace {

using pbxsim::OpenPrivateLog;

// Opens a log through OpenPrivateLog under different umasks and earlier file modes, then checks
// the resulting mode, the warning and the content. ModeOf reads the permissions back from the file
// system, and Umask sets the process's mask for the length of a scope. A separate test covers a
// device, which must keep its mode, and a path that cannot be opened.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // st_mode also holds the file type; the mask leaves the permission, set-id and sticky bits, so
    // the result compares directly with 0600.
    return st.st_mode & 07777;
}

// The umask for one test, restored after it.
class Umask {
public:
    // umask sets the new mask and returns the old one, so this one call does both.
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }

private:
    mode_t before_;
};

struct LogCase {
    const char* name;
    mode_t umask;
    int existingMode;     // -1: no file before
    mode_t mode;          // after opening
    const char* warning;  // a part of it; empty: none
};

class PrivateLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(PrivateLogTest, IsTheOwnersAlone) {
    const LogCase& c = GetParam();
    pbxtoolstest::TempDir dir;
    const std::string path = dir.File("exchange.jsonl");
    if (c.existingMode >= 0) {
        // The temporary stream is closed at the end of the statement. The mode is then set with
        // chmod, because the mode at creation depends on the umask the test was started with.
        std::ofstream(path) << "an earlier run's line\n";
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    // Set only after the earlier file is prepared, and restored even when an ASSERT leaves the
    // test early.
    Umask mask(c.umask);
    std::string warning, error;
    std::FILE* log = OpenPrivateLog(path, warning, error);
    ASSERT_NE(log, nullptr) << error;
    std::fputs("{\"dir\":\"rx\"}\n", log);
    std::fclose(log);
    EXPECT_EQ(ModeOf(path), c.mode) << std::oct << ModeOf(path);
    if (std::string(c.warning).empty())
        EXPECT_EQ(warning, "");
    else
        EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The earlier run's line must be gone: the log is truncated, not appended to.
    EXPECT_EQ(all, "{\"dir\":\"rx\"}\n") << "written from its start";
}

// A warning is due only when an existing file gave rights to group or others; 0640 is enough for
// that. A new file gets 0600 even under umask 0, so the mode cannot come from the umask.
INSTANTIATE_TEST_SUITE_P(Cases, PrivateLogTest,
                         ::testing::Values(LogCase{"new_under_umask_000", 0, -1, 0600, ""},
                                           LogCase{"new_under_umask_022", 022, -1, 0600, ""},
                                           LogCase{"readable_by_all", 0, 0644, 0600, "was open to others (mode 0644)"},
                                           LogCase{"writable_by_all", 022, 0666, 0600, "is now 0600"},
                                           LogCase{"group_only", 022, 0640, 0600, "mode 0640"},
                                           LogCase{"already_private", 0, 0600, 0600, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateLog, LeavesADeviceAloneAndSaysWhyItCannotOpen) {
    std::string warning, error;
    const mode_t before = ModeOf("/dev/null");
    std::FILE* log = OpenPrivateLog("/dev/null", warning, error);
    ASSERT_NE(log, nullptr) << error;
    std::fclose(log);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(ModeOf("/dev/null"), before);

    pbxtoolstest::TempDir dir;
    // Missing directories are not created; the call returns null and gives the reason in error.
    EXPECT_EQ(OpenPrivateLog(dir.File("no/such/dir/log"), warning, error), nullptr);
    EXPECT_NE(error.find("cannot write the log"), std::string::npos) << error;
}

}  // namespace
