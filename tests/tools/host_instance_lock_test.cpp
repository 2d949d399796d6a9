// SPDX-License-Identifier: MIT
// One `run` per database file, whatever name reaches it: a second name through a bind mount finds
// the file locked, and a file with a second hard link is refused with the reason.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/instance_lock.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::InstanceLock;

TEST(InstanceLock, ASecondRunOnTheSameNameIsRefusedAndTheFirstIsNamed) {
    pbxtoolstest::TempDir dir;
    const std::string db = dir.File("hotel.db");
    int64_t holder = 0;
    std::string error;
    auto first = InstanceLock::Acquire(db, holder, error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(InstanceLock::Acquire(db, holder, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(holder, ::getpid());
    int64_t pid = 0;
    EXPECT_TRUE(pbxhost::InstanceRunning(db, pid));
    first.reset();
    EXPECT_FALSE(pbxhost::InstanceRunning(db, pid));
    EXPECT_TRUE(InstanceLock::Acquire(db, holder, error)) << error;
}

TEST(InstanceLock, ADatabaseWithASecondHardLinkIsRefused) {
    pbxtoolstest::TempDir dir;
    const std::string db = dir.File("hotel.db"), other = dir.File("other.db");
    std::ofstream(db).put('\0');
    ASSERT_EQ(::link(db.c_str(), other.c_str()), 0) << std::strerror(errno);
    for (const auto& name : {db, other}) {
        int64_t holder = 0;
        std::string error;
        EXPECT_FALSE(InstanceLock::Acquire(name, holder, error)) << name;
        EXPECT_NE(error.find("has 2 names (hard links)"), std::string::npos) << error;
    }
}

TEST(InstanceLock, TheSameFileUnderASecondNameIsServedOnce) {
    pbxtoolstest::TempDir dir;
    const std::string db = dir.File("hotel.db"), other = dir.File("other.db");
    std::ofstream(db).put('\0');
    std::ofstream(other).put('\0');
    // A second name of one file with one link: a bind mount.
    if (::mount(db.c_str(), other.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno) << "); run the test as root";
    int64_t holder = 0;
    std::string error;
    auto first = InstanceLock::Acquire(db, holder, error);
    EXPECT_TRUE(first) << error;
    EXPECT_FALSE(InstanceLock::Acquire(other, holder, error)) << "two runs on one file";
    EXPECT_EQ(error, "");
    int64_t pid = 0;
    EXPECT_TRUE(pbxhost::InstanceRunning(other, pid)) << "status under the other name sees the run";
    first.reset();
    ::umount2(other.c_str(), MNT_DETACH);
}

}  // namespace
