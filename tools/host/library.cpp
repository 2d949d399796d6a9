// SPDX-License-Identifier: MIT
// Run-time loading of the driver: dlopen/dlsym on POSIX, LoadLibrary/GetProcAddress on Windows.
#include "host/library.h"

#include "host/line.h"

#include "common/utf8_path.h"
#ifndef _WIN32
#include "common/start_path.h"
#endif

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace pbxhost {

DriverLibrary::~DriverLibrary() {
    // Run has returned before the library goes: the driver keeps no thread of its own.
#ifdef _WIN32
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_) dlclose(handle_);
#endif
}

bool DriverLibrary::Load(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(pbxtools::PathFromUtf8(path), ec)) {
        error = "driver library " + path + " does not exist";
        return false;
    }
#ifdef _WIN32
    HMODULE module = LoadLibraryW(pbxtools::PathFromUtf8(path).wstring().c_str());
    if (!module) {
        error = "cannot load " + path + ": " + SystemErrorText(static_cast<int>(GetLastError()));
        return false;
    }
    handle_ = module;
    run_ = reinterpret_cast<PbxRunFn>(reinterpret_cast<void*>(GetProcAddress(module, PBXLINK_RUN_SYMBOL)));
#else
    // The path is used as given: a name without a slash would make dlopen search the system.
    std::string usable = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(usable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    run_ = reinterpret_cast<PbxRunFn>(dlsym(handle_, PBXLINK_RUN_SYMBOL));
#endif
    if (!run_) {
        error = path + " is not the pbxlink driver: it exports no " PBXLINK_RUN_SYMBOL;
        return false;
    }
    return true;
}

std::string ExecutableDirectory() {
    std::error_code ec;
#ifdef _WIN32
    // Wide: the ANSI form of a path with letters outside the code page names no file.
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return pbxtools::Utf8FromPath(std::filesystem::path(buffer).parent_path());
#else
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
#endif
}

std::string TraceDirectory() {
#ifdef _WIN32
    return ExecutableDirectory();
#else
    const std::string started = pbxtools::StartedExecutable();
    if (started.empty()) return {};
    return std::filesystem::path(started).parent_path().string();
#endif
}

const char* DriverFileName() {
#ifdef _WIN32
    return "pbxlink.dll";
#else
    return "libpbxlink.so";
#endif
}

const char* InstalledLibrary() {
#ifdef PBXLINK_INSTALLED_LIBRARY
    return PBXLINK_INSTALLED_LIBRARY;
#else
    return "";
#endif
}

std::string ChooseLibrary(const std::string& named, const std::string& besideExecutable, const std::string& built) {
    if (!named.empty()) return named;
    std::error_code ec;
    if (!besideExecutable.empty() && std::filesystem::exists(pbxtools::PathFromUtf8(besideExecutable), ec))
        return besideExecutable;
    // Installed, the host lies in bin/ and the driver in lib/: the pair found from the host's own
    // place, so that a moved or second installation never loads another one's driver.
    if (!besideExecutable.empty() && InstalledLibrary()[0] != '\0') {
        std::filesystem::path installed =
            (pbxtools::PathFromUtf8(besideExecutable).parent_path() / InstalledLibrary()).lexically_normal();
        if (std::filesystem::exists(installed, ec)) return pbxtools::Utf8FromPath(installed);
    }
    if (!built.empty()) return built;
    return besideExecutable;
}

}  // namespace pbxhost
