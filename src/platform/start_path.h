// SPDX-License-Identifier: MIT
// The path a POSIX process was started through, for the trace file's directory: the host's
// executable as the host named it (a symbolic link stays the link), as Windows names it.
#pragma once

#include <string>

namespace pbx {

// startPath made absolute against workingDirectory (its "." components and repeated slashes
// dropped; ".." kept, which a link before it may resolve elsewhere than the text says) when it
// names the same file as running (equal device and inode, links followed); else empty. Empty
// too when startPath is missing or empty, or relative with no absolute workingDirectory.
std::string StartPathNamingFile(const char* startPath, const std::string& workingDirectory, const char* running);

}  // namespace pbx
