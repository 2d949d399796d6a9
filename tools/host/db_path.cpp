// SPDX-License-Identifier: MIT
// The database's location. A relative $XDG_STATE_HOME is ignored, as the XDG rules say, and an
// account whose home is "/" or does not exist is a service account: it gets the system's place.
#include "host/db_path.h"

#include "common/utf8_path.h"

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace pbxhost {
namespace {

bool Usable(const std::optional<std::string>& value) { return value && !value->empty(); }

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool IsServiceHome(const std::string& home) {
    return !IsAbsolute(home) || home == "/" || home == "/nonexistent" || home == "/dev/null";
}

std::string Join(const std::string& dir, const std::string& rest) {
    return dir.back() == '/' ? dir + rest : dir + "/" + rest;
}

}  // namespace

std::string DatabaseLocation::SourceText() const {
    switch (source) {
        case Source::Flag: return "given by --db";
        case Source::Environment: return "given by PBXLINK_DB";
        case Source::Default: break;
    }
    return "the default, as neither --db nor PBXLINK_DB is set";
}

DatabaseLocation ResolveDatabase(const std::string& flag, const DatabaseEnvironment& env) {
    if (!flag.empty()) return {flag, DatabaseLocation::Source::Flag};
    if (Usable(env.pbxlinkDb)) return {*env.pbxlinkDb, DatabaseLocation::Source::Environment};
    if (env.windows) {
        auto join = [](std::string dir) {
            if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
            return dir + kWindowsDatabase;
        };
        if (Usable(env.localAppData)) return {join(*env.localAppData), DatabaseLocation::Source::Default};
        return {join(Usable(env.programData) ? *env.programData : "C:\\ProgramData"),
                DatabaseLocation::Source::Default};
    }
    DatabaseLocation d{kSystemDatabase, DatabaseLocation::Source::Default};
    if (env.root) return d;
    if (Usable(env.xdgStateHome) && IsAbsolute(*env.xdgStateHome)) {
        d.path = Join(*env.xdgStateHome, "pbxlink/hotel.db");
    } else if (Usable(env.home) && !IsServiceHome(*env.home)) {
        d.path = Join(*env.home, ".local/state/pbxlink/hotel.db");
    }
    return d;
}

std::string ResolveJournal(const std::string& flag, const DatabaseEnvironment& env, const std::string& database) {
    if (!flag.empty()) return flag;
    if (Usable(env.pbxlinkJournal)) return *env.pbxlinkJournal;
    return database + ".charge-journal";
}

bool MakeDatabaseDirectory(const std::string& database, std::string& error) {
#ifndef _WIN32
    const std::filesystem::path dir = std::filesystem::path(database).parent_path();
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        std::error_code ec;
        if (std::filesystem::is_directory(made, ec)) continue;
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        const int why = errno;
        // Another program may have made it meanwhile; anything else in its place is no directory.
        if (why == EEXIST && std::filesystem::is_directory(made, ec)) continue;
        error = "cannot create the directory " + made.string() + ": " +
                (why == EEXIST ? std::string("a file of that name is in the way") : std::strerror(why));
        return false;
    }
#else
    const std::filesystem::path dir = pbxtools::PathFromUtf8(database).parent_path();
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) return true;
    std::filesystem::create_directories(dir, ec);
    if (ec && !std::filesystem::is_directory(dir, ec)) {
        error = "cannot create the directory " + pbxtools::Utf8FromPath(dir) + ": " + ec.message();
        return false;
    }
#endif
    return true;
}

std::string DatabaseFileProblem(const std::string& database) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Followed through a link: what would be opened is what counts.
    const fs::file_status st = fs::status(pbxtools::PathFromUtf8(database), ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::regular) return "";
    switch (st.type()) {
        case fs::file_type::directory: return "is a directory";
        case fs::file_type::fifo: return "is a named pipe (FIFO)";
        case fs::file_type::character: return "is a character device";
        case fs::file_type::block: return "is a block device";
        case fs::file_type::socket: return "is a socket";
        default: return "is not a regular file";
    }
}

DatabaseEnvironment ProcessDatabaseEnvironment() {
    DatabaseEnvironment env;
#ifdef _WIN32
    // Wide: the ANSI environment loses the letters of a path outside the code page.
    auto get = [](const wchar_t* name) -> std::optional<std::string> {
        const wchar_t* value = _wgetenv(name);
        if (!value) return std::nullopt;
        return pbxtools::Utf8FromPath(std::filesystem::path(value));
    };
    env.windows = true;
    env.pbxlinkDb = get(L"PBXLINK_DB");
    env.pbxlinkJournal = get(L"PBXLINK_JOURNAL");
    env.localAppData = get(L"LOCALAPPDATA");
    env.programData = get(L"ProgramData");
#else
    auto get = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    env.pbxlinkDb = get("PBXLINK_DB");
    env.pbxlinkJournal = get("PBXLINK_JOURNAL");
    env.xdgStateHome = get("XDG_STATE_HOME");
    env.home = get("HOME");
    env.root = ::geteuid() == 0;
    if (!Usable(env.home)) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) env.home = std::string(pw->pw_dir);
    }
    // A home that is not there is no place for state: the account is a service's.
    std::error_code ec;
    if (Usable(env.home) && !std::filesystem::is_directory(*env.home, ec)) env.home.reset();
#endif
    return env;
}

}  // namespace pbxhost
