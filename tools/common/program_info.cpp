// Version text and command line of the tools.
#include "common/program_info.h"

#ifndef PBXLINK_VERSION
#define PBXLINK_VERSION "unknown"
#endif

namespace pbxtools {

std::string VersionText(const std::string& program) {
    std::string text = program + " " + PBXLINK_VERSION;
#ifdef PBXLINK_GIT_REVISION
    if (PBXLINK_GIT_REVISION[0] != '\0') text += std::string(" (") + PBXLINK_GIT_REVISION + ")";
#endif
    return text;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // POSIX hands the bytes over as typed, which on our systems is UTF-8.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace pbxtools
