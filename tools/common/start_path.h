// SPDX-License-Identifier: MIT
// The path this POSIX program was started through, by the rule the driver follows for its trace
// file's directory: the host says where the trace files go and checks that directory before the
// driver is loaded, so the two must name the same one. The driver exports nothing but Run, so the
// rule is written here again; a test holds both to the same cases.
#pragma once

#include <string>

namespace pbxtools {

// startPath made absolute against workingDirectory ("." components and repeated slashes dropped,
// ".." kept) when it names the same file as running (equal device and inode, links followed);
// else empty, as it is for a missing or empty startPath and for a relative one without an
// absolute workingDirectory.
std::string StartPathNamingFile(const char* startPath, const std::string& workingDirectory, const char* running);

// This program's path as it was started (the exec's file name, against the working directory
// now) when that still names this program; else the target of /proc/self/exe; empty when
// neither can be read.
std::string StartedExecutable();

}  // namespace pbxtools
