// SPDX-License-Identifier: MIT
// A Windows host for the trace file's place: loads pbxlink.dll from its own directory, as the
// host application does, and calls Run a few times with a host that stops at once, so that each
// call writes its start line to the day's trace file beside this program. It prints the ANSI code
// page it runs under, the day's file as it names it itself, and every event the driver logs as
// its Windows-1250 bytes. With --lock it holds that file open without sharing while Run writes.
// With --delete-in-pass the first call of Run makes one pass, in which the line comes back up, and
// the host deletes the day's file when it is told so (the driver holds the file within the pass);
// it prints whether the delete went through.
//
// usage: pbxlink_wine_trace_probe.exe [--lock] [--delete-in-pass] [--runs N]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pbxlink/host_interface.h"

namespace {

// The Windows-1250 bytes of the tag "Čakovec": the host passes its texts in that code page.
const char kTag[] =
    "\xC8"
    "akovec";
const wchar_t kWideTag[] = L"\u010Cakovec";
const int32_t kNumber = 7;

int32_t PBXLINK_CALL StopAtOnce(PbxInstance) { return 1; }

std::wstring g_file;  // the day's trace file
int g_stopCalls = 0;  // --delete-in-pass: the first answer lets one pass run
bool g_deleteTried = false;

int32_t PBXLINK_CALL StopAfterOnePass(PbxInstance) { return ++g_stopCalls == 1 ? 0 : 1; }

int32_t PBXLINK_CALL LineUpAgain(PbxInstance) { return 1; }

int32_t PBXLINK_CALL PrintEvent(PbxInstance, const DateTimeValue*, const char* text) {
    std::printf("event %s\n", text);
    return 0;
}

// The recovery's event comes after its trace line, within the pass.
int32_t PBXLINK_CALL DeleteAtEvent(PbxInstance instance, const DateTimeValue* at, const char* text) {
    PrintEvent(instance, at, text);
    if (!g_deleteTried) {
        g_deleteTried = true;
        if (DeleteFileW(g_file.c_str()))
            std::printf("deleted in pass\n");
        else
            std::printf("delete in pass failed, error %lu\n", GetLastError());
    }
    return 0;
}

std::string Utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring OwnDirectory() {
    wchar_t path[4096];
    const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    bool lock = false;
    bool deleteInPass = false;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lock") == 0) {
            lock = true;
        } else if (std::strcmp(argv[i], "--delete-in-pass") == 0) {
            deleteInPass = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::printf("usage: %s [--lock] [--delete-in-pass] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    std::printf("acp %u\n", GetACP());

    const std::wstring dir = OwnDirectory();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t stamp[16];
    swprintf(stamp, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    const std::wstring file = dir + L"\\" + stamp + L"-" + kWideTag + L"-" + std::to_wstring(kNumber) + L".trace";
    std::printf("trace %s\n", Utf8(file).c_str());
    g_file = file;

    HANDLE held = INVALID_HANDLE_VALUE;
    if (lock) {
        // As another program may hold it: open for writing, shared with no one.
        held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            std::printf("cannot lock the trace file, error %lu\n", GetLastError());
            return 1;
        }
        std::printf("locked\n");
    }

    HMODULE library = LoadLibraryW((dir + L"\\pbxlink.dll").c_str());
    if (library == nullptr) {
        std::printf("LoadLibraryW failed, error %lu\n", GetLastError());
        return 1;
    }
    const PbxRunFn run = reinterpret_cast<PbxRunFn>(
        reinterpret_cast<void*>(GetProcAddress(library, PBXLINK_RUN_SYMBOL)));
    if (run == nullptr) {
        std::printf("no export %s\n", PBXLINK_RUN_SYMBOL);
        return 1;
    }
    HostInterface record{};
    record.StopRequested = deleteInPass ? &StopAfterOnePass : &StopAtOnce;
    record.LogEvent = deleteInPass ? &DeleteAtEvent : &PrintEvent;
    if (deleteInPass) record.PollLink = &LineUpAgain;
    record.TraceTag = kTag;
    record.TraceNumber = kNumber;
    for (int i = 0; i < runs; ++i) std::printf("run %d %d\n", i + 1, static_cast<int>(run(&record)));
    FreeLibrary(library);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    std::printf("done\n");
    return 0;
}
