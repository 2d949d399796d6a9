// SPDX-License-Identifier: MIT
// Loading the driver at run time, the way every host does: by path, then its one export.
#pragma once

#include <string>

#include "pbxlink/host_interface.h"

namespace pbxhost {

class DriverLibrary {
public:
    DriverLibrary() = default;
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Loads the library at path and looks up Run; false with a reason when either fails.
    bool Load(const std::string& path, std::string& error);
    PbxRunFn Run() const { return run_; }

private:
    void* handle_ = nullptr;
    PbxRunFn run_ = nullptr;
};

// The directory of the running executable's file, empty when it cannot be told. The driver is
// looked for from here: a link to the program elsewhere does not move its installation.
std::string ExecutableDirectory();

// The directory the driver writes its trace files in, by the driver's own rule: on POSIX that of
// the path this program was started through while it names this program (a symbolic link's own
// directory), else the executable's; on Windows the executable's. Empty when it cannot be told.
std::string TraceDirectory();

// The library to load: the one named, else the one beside the executable, else the installed one
// (InstalledLibrary's path from the executable's directory), else the build's.
std::string ChooseLibrary(const std::string& named, const std::string& besideExecutable, const std::string& built);

// Where an installation puts the driver relative to the host's directory (such as
// "../lib/x86_64-linux-gnu/libpbxlink.so.0"); empty where nothing is installed that way.
const char* InstalledLibrary();

// The platform's file name of the driver.
const char* DriverFileName();

}  // namespace pbxhost
