// SPDX-License-Identifier: MIT
// The simulator's log file: owner-only, because the driver's check-ins in it carry guests' names.
#pragma once

#include <cstdio>
#include <string>

namespace pbxsim {

// Opens path for writing from its start, created 0600 whatever the umask. An existing regular
// file that others may read is tightened to its owner's permissions, and `warning` says so (or
// why it could not be); other files (a terminal, a pipe, /dev/null) keep their modes. Nothing,
// and error, when it cannot be opened.
std::FILE* OpenPrivateLog(const std::string& path, std::string& warning, std::string& error);

}  // namespace pbxsim
