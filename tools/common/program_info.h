// SPDX-License-Identifier: MIT
// What both tools say of themselves, and the command line as UTF-8 texts on every platform.
#pragma once

#include <string>
#include <vector>

namespace pbxtools {

// "<program> <version>", with the source revision in brackets when the build knows it.
std::string VersionText(const std::string& program);

// The arguments after the program's name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace pbxtools
