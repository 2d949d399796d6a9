/* SPDX-License-Identifier: MIT */
/* A host that links pbxlink.dll through an import library instead of loading it: it names Run
 * through the header's __declspec(dllimport) declaration, as a host built with Microsoft's or the
 * GNU tools does, and so starts only if the import library maps the name the compiler gave Run
 * (_Run, __imp__Run for __cdecl) to the DLL's export. Run returns once StopRequested says stop.
 *
 * Built with the C runtime (mingw-w64) it is a plain main; built without one (clang for the
 * Microsoft target, linked by lld-link) it has an entry of its own and writes with WriteFile. */
#include "pbxlink/host_interface.h"

static int stopAsked = 0;

static int32_t PBXLINK_CALL StopAtOnce(PbxInstance instance) {
    (void)instance;
    ++stopAsked;
    return 1;
}

/* Static, so that it starts zeroed without a call to memset. */
static HostInterface host;

static int Play(void) {
    host.InstanceName = "implib";
    host.StopRequested = &StopAtOnce;
    const int32_t result = Run(&host);
    return result == 0 && stopAsked > 0 ? 0 : 1;
}

#ifdef PBXLINK_TEST_NO_CRT
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void __stdcall Entry(void) {
    const int code = Play();
    static const char ok[] = "Run returned 0 through the import library\r\n";
    static const char wrong[] = "Run did not return 0 after a stop\r\n";
    unsigned long written = 0;
    /* STD_OUTPUT_HANDLE */
    WriteFile(GetStdHandle((unsigned long)-11), code == 0 ? ok : wrong, code == 0 ? sizeof ok - 1 : sizeof wrong - 1,
              &written, 0);
    ExitProcess((unsigned int)code);
}
#else
#include <stdio.h>

int main(void) {
    const int code = Play();
    puts(code == 0 ? "Run returned 0 through the import library" : "Run did not return 0 after a stop");
    return code;
}
#endif
