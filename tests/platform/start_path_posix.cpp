// SPDX-License-Identifier: MIT
// The host's executable as the driver names it for the trace file: the path the host was started
// through, a symbolic link's own directory included, while that path still names the running
// file; /proc/self/exe otherwise. Each case starts a real host loading the real shared library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/start_path.h"
#include "pbxlink/texts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs program (as given: a relative one against cwd) with args in cwd; its exit status, or -1.
int RunIn(const std::string& cwd, const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// real/host is the host's file, link/host a relative symbolic link to it, away/ an empty
// directory, new-host another copy of the host.
class StartPath : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pbxlink-start-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = fs::canonical(pattern);
        for (const char* d : {"real", "link", "away"}) fs::create_directory(root / d);
        fs::copy_file(PBXLINK_START_PATH_HOST, root / "real" / "host");
        fs::copy_file(PBXLINK_START_PATH_HOST, root / "new-host");
        fs::create_symlink("../real/host", root / "link" / "host");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    // The directories, relative to root, that hold a trace file after the run.
    std::set<std::string> TraceDirectories() {
        std::set<std::string> dirs;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() != ".trace") continue;
            dirs.insert(fs::relative(entry.path().parent_path(), root).string());
            EXPECT_NE(Read(entry.path()).find(PBX_TRACE_STARTING), std::string::npos) << entry.path();
        }
        return dirs;
    }
    fs::path root;
};

struct Started {
    const char* name;
    const char* cwd;      // relative to the scratch directory
    const char* program;  // as started: an absolute one is taken from the scratch directory
    std::vector<std::string> action;
    const char* traceDirectory;
};

TEST_F(StartPath, TheTraceFileLiesBesideThePathTheHostWasStartedThroughWhileItNamesTheHost) {
    const std::vector<Started> cases = {
        {"the file itself", ".", "/real/host", {}, "real"},
        {"a link by its absolute path: beside the link, not its target", ".", "/link/host", {}, "link"},
        {"a relative start, against the working directory", "link", "host", {}, "link"},
        {"a relative start through dot and dot-dot", "away", "../link/./host", {}, "link"},
        {"a relative start whose working directory moved before the load",
         "link",
         "host",
         {"chdir", "../away"},
         "real"},
        {"a link whose target was replaced before the load", ".", "/link/host", {"replace-self", "new-host"}, "real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string program = c.program[0] == '/' ? (root.string() + c.program) : c.program;
        std::vector<std::string> args{PBXLINK_SHARED_LIBRARY};
        for (const auto& a : c.action) args.push_back(a == "new-host" ? (root / a).string() : a);
        ASSERT_EQ(RunIn((root / c.cwd).string(), program, args), 0);
        EXPECT_EQ(TraceDirectories(), std::set<std::string>{c.traceDirectory});
    }
}

}  // namespace
