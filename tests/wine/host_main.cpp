// SPDX-License-Identifier: MIT
// The Windows test host: loads pbxlink.dll from its own directory by name, as the host
// application does, and plays every transcript against it, the player's own blind spots first.
#include <windows.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "e2e/transcript.h"

namespace {

int passed = 0;
int failed = 0;

void Report(const std::string& name, const std::vector<std::string>& failures) {
    std::printf("%s %s\n", failures.empty() ? "PASS" : "FAIL", name.c_str());
    for (const auto& failure : failures) std::printf("    %s\n", failure.c_str());
    ++(failures.empty() ? passed : failed);
}

PbxRunFn loadedRun = nullptr;
int32_t stackDrift = 0;

// Calls Run the way a __cdecl caller does, pushing the argument and removing it itself, and
// measures the stack pointer around the call: a Run that removes its own argument (__stdcall)
// shows as drift, which a frame-pointer epilogue would otherwise hide. The stack pointer is
// put back either way, so that the host survives to report it.
int32_t PBXLINK_CALL MeasuredRun(const HostInterface* host) {
    int32_t result, drift, saved;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[host]\n\t"
        "call *%[run]\n\t"
        "addl $4, %%esp\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%esi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=&c"(drift), "=&S"(saved)
        : [run] "b"(loadedRun), [host] "D"(host)
        : "edx", "memory", "cc");
    stackDrift = drift;
    return result;
}

// A fresh load for every play: FreeLibrary unloads the DLL, so each starts from load-time state.
std::vector<std::string> PlayLoaded(const char* dll, const pbxe2e::Transcript& transcript) {
    HMODULE library = LoadLibraryA(dll);
    if (library == nullptr)
        return {std::string("LoadLibraryA(") + dll + ") failed, error " + std::to_string(GetLastError())};
    loadedRun = reinterpret_cast<PbxRunFn>(reinterpret_cast<void*>(GetProcAddress(library, PBXLINK_RUN_SYMBOL)));
    std::vector<std::string> failures;
    if (loadedRun == nullptr) {
        failures.push_back(std::string("no export ") + PBXLINK_RUN_SYMBOL);
    } else {
        stackDrift = 0;
        failures = pbxe2e::PlayTranscript(transcript, &MeasuredRun);
        if (stackDrift != 0)
            failures.push_back("Run is not __cdecl: the stack moved by " + std::to_string(stackDrift) + " bytes");
    }
    if (!FreeLibrary(library)) failures.push_back("FreeLibrary failed");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <transcript directory> [dll]\n0 passed, 1 failed\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    const char* dll = argc > 2 ? argv[2] : "pbxlink.dll";
    std::setlocale(LC_ALL, "C");               // the host's choice; the summary's charge follows it
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // what was played is reported even if the driver crashes

    const auto paths = pbxe2e::ListTranscripts(directory);
    if (paths.empty()) Report("transcripts in " + directory, {"no *.txt files found"});
    for (const auto& path : paths) {
        const std::string name = path.substr(path.find_last_of("\\/") + 1);
        std::string source, error;
        pbxe2e::Transcript transcript;
        if (!pbxe2e::ReadWholeFile(path, source)) {
            Report(name, {"cannot read " + path});
            continue;
        }
        if (!pbxe2e::ParseTranscript(name, source, transcript, error)) {
            Report(name, {error});
            continue;
        }
        if (name == "outage_recovery_stop.txt") {
            for (const auto& deviation : pbxe2e::Deviations(transcript)) {
                const bool noticed = !PlayLoaded(dll, deviation).empty();
                Report("the player notices " + deviation.name,
                       noticed ? std::vector<std::string>{} : std::vector<std::string>{"the deviation went unnoticed"});
            }
        }
        Report(name, PlayLoaded(dll, transcript));
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
