// SPDX-License-Identifier: MIT
// The host and the driver name the same trace directory: the host's copy of the started-path
// rule and the driver's own give the same answer on every case, on real files and links.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/start_path.h"
#include "platform/start_path.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(HostStartPath, TheHostsRuleAndTheDriversAgreeOnEveryCase) {
    TempDir scratch;
    const fs::path d = fs::canonical(scratch.Path());
    for (const char* sub : {"real", "link", "sub", "elsewhere"}) fs::create_directory(d / sub);
    Write(d / "real" / "prog", "the running program");
    fs::create_symlink("../real/prog", d / "link" / "prog");
    Write(d / "elsewhere" / "prog", "another program of the same name");
    // kept/prog is the running file under a second name; real/prog is then replaced by a new
    // file, so that a link to real/prog no longer leads to the running one.
    fs::create_directory(d / "kept");
    fs::create_hard_link(d / "real" / "prog", d / "kept" / "prog");
    Write(d / "new-prog", "the upgrade");
    fs::create_symlink("../real/prog", d / "link" / "upgraded");

    const std::string D = d.string();
    struct Case {
        const char* name;
        const char* start;  // nullptr: no start path
        std::string cwd;
        std::string running;
        std::string expected;
    };
    const std::string link = D + "/link/prog", real = D + "/real/prog";
    const std::vector<Case> all = {
        {"no start path", nullptr, "/", real, ""},
        {"an empty start path", "", "/", real, ""},
        {"the file by its own path", real.c_str(), "/", real, real},
        {"an absolute link stays the link", link.c_str(), "/", real, link},
        {"relative, against the working directory", "prog", D + "/link", real, link},
        {"dot components and repeated slashes dropped", "./link//./prog", D, real, link},
        {"dot-dot kept", "sub/../link/prog", D, real, D + "/sub/../link/prog"},
        {"relative, the working directory moved to where it names nothing", "prog", D + "/sub", real, ""},
        {"relative, the working directory moved to another file of that name", "prog", D + "/elsewhere", real, ""},
        {"relative without an absolute working directory", "prog", "", real, ""},
        {"relative against a relative working directory", "prog", "link", real, ""},
        {"a path that names nothing", "/nonexistent/prog", "/", real, ""},
        {"a running file that cannot be read", link.c_str(), "/", D + "/missing", ""},
    };
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pbx::StartPathNamingFile(c.start, c.cwd, c.running.c_str()), c.expected);
        EXPECT_EQ(pbxtools::StartPathNamingFile(c.start, c.cwd, c.running.c_str()), c.expected);
    }

    // The running file's name replaced under a link: the link now leads to the new file.
    ASSERT_EQ(std::rename((d / "new-prog").c_str(), real.c_str()), 0);
    const std::string upgraded = D + "/link/upgraded", kept = D + "/kept/prog";
    EXPECT_EQ(pbx::StartPathNamingFile(upgraded.c_str(), "/", kept.c_str()), "");
    EXPECT_EQ(pbxtools::StartPathNamingFile(upgraded.c_str(), "/", kept.c_str()), "");
    EXPECT_EQ(pbx::StartPathNamingFile(upgraded.c_str(), "/", real.c_str()), upgraded);
    EXPECT_EQ(pbxtools::StartPathNamingFile(upgraded.c_str(), "/", real.c_str()), upgraded);
}

}  // namespace
}  // namespace pbxtoolstest
