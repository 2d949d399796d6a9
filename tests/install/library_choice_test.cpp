// SPDX-License-Identifier: MIT
// Which driver the reference host loads: beside itself, then the installed one found from its own
// bin/, then the build's; an installation never reaches for another one's library.
#include "host/library.h"

#include "tools/tools_temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

struct Layout {
    const char* name;
    bool beside;
    bool installed;
    bool built;
    const char* expected;  // "beside", "installed", "built"
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class LibraryChoice : public ::testing::TestWithParam<Layout> {};

TEST_P(LibraryChoice, TakesTheFirstThatExists) {
    const Layout l = GetParam();
    ASSERT_STRNE(pbxhost::InstalledLibrary(), "") << "the build defines where the driver is installed";
    pbxtoolstest::TempDir dir;
    const fs::path prefix = dir.Path() / "prefix";
    const fs::path beside = prefix / "bin" / pbxhost::DriverFileName();
    const fs::path installed = (prefix / "bin" / pbxhost::InstalledLibrary()).lexically_normal();
    const fs::path built = dir.Path() / "build" / "src" / "libpbxlink.so.0.2.0";
    fs::create_directories(prefix / "bin");
    if (l.beside) Touch(beside);
    if (l.installed) Touch(installed);
    if (l.built) Touch(built);
    const std::string expected = std::string(l.expected) == "beside"      ? beside.string()
                                 : std::string(l.expected) == "installed" ? installed.string()
                                                                          : built.string();
    EXPECT_EQ(pbxhost::ChooseLibrary("", beside.string(), built.string()), expected);
    // A library named on the command line always wins, even one that is not there.
    EXPECT_EQ(pbxhost::ChooseLibrary("/elsewhere/driver.so", beside.string(), built.string()), "/elsewhere/driver.so");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LibraryChoice,
                         ::testing::Values(Layout{"AllThree", true, true, true, "beside"},
                                           Layout{"InstalledAndBuilt", false, true, true, "installed"},
                                           Layout{"BuiltOnly", false, false, true, "built"},
                                           // Nothing there: the build's path, so that the error names it.
                                           Layout{"Nothing", false, false, false, "built"}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(InstalledLibrary, LiesInALibDirectoryBesideBin) {
    const fs::path p(pbxhost::InstalledLibrary());
    EXPECT_EQ(p.filename(), "libpbxlink.so.0");
    EXPECT_EQ(*p.begin(), "..");
}

}  // namespace
