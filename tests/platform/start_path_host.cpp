// SPDX-License-Identifier: MIT
// A host that loads the real driver and stops it at once, after its first trace line: the file
// shows which directory the driver took for the host's own. Before loading it may move its
// working directory or replace the file it runs from, as a host or an upgrade may.
//
//   start_path_host LIBRARY [chdir DIR | replace-self NEW-FILE]
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pbxlink/host_interface.h"

namespace {
int32_t PBXLINK_CALL StopAtOnce(PbxInstance) { return 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s LIBRARY [chdir DIR | replace-self NEW-FILE]\n", argv[0]);
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[2], "chdir") == 0) {
        if (chdir(argv[3]) != 0) {
            std::perror("chdir");
            return 1;
        }
    } else if (argc == 4 && std::strcmp(argv[2], "replace-self") == 0) {
        // The running file's name now leads to another file, as after a package upgrade.
        char self[PATH_MAX];
        if (realpath("/proc/self/exe", self) == nullptr || rename(argv[3], self) != 0) {
            std::perror("replace-self");
            return 1;
        }
    } else if (argc == 4) {
        std::fprintf(stderr, "unknown action %s\n", argv[2]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    PbxRunFn run = reinterpret_cast<PbxRunFn>(dlsym(library, PBXLINK_RUN_SYMBOL));
    if (run == nullptr) {
        std::fprintf(stderr, "%s exports no Run\n", argv[1]);
        return 1;
    }
    HostInterface host;
    std::memset(&host, 0, sizeof host);
    host.StopRequested = StopAtOnce;
    host.TraceTag = "start";
    host.TraceNumber = 1;
    const int32_t result = run(&host);
    dlclose(library);
    return result == 0 ? 0 : 1;
}
