// SPDX-License-Identifier: MIT
// The database's location. A relative $XDG_STATE_HOME is ignored, as the XDG rules say, and an
// account whose home is "/" or does not exist is a service account: it gets the system's place.
#include "host/db_path.h"

#include "common/utf8_path.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace pbxhost {
namespace {

// An empty value counts as unset, so PBXLINK_DB= in the environment or the settings file falls
// through to the next source instead of giving an empty path.
bool Usable(const std::optional<std::string>& value) { return value && !value->empty(); }

// The POSIX meaning only, a leading slash; the Windows branch of ResolveDatabase does not use it.
bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A relative home is treated like a service's, since a path built on it would change with the
// working directory.
bool IsServiceHome(const std::string& home) {
    return !IsAbsolute(home) || home == "/" || home == "/nonexistent" || home == "/dev/null";
}

// Needs a non-empty dir, as back() on an empty string is undefined. The callers make sure of that
// with Usable and the absolute-path check.
std::string Join(const std::string& dir, const std::string& rest) {
    return dir.back() == '/' ? dir + rest : dir + "/" + rest;
}

// A value as the service manager reads it: in double quotes with \" \\ and \$ escaped, in single
// quotes as it stands, bare up to the end of the line with the blanks around it gone.
std::optional<std::string> SettingValue(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    // A bare or empty value is returned as trimmed. Quotes count only when the value begins with
    // one.
    if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::string(v);
    const char quote = v.front();
    std::string out;
    size_t i = 1;
    for (; i < v.size() && v[i] != quote; ++i) {
        // Steps over the backslash so the next character is taken literally and an escaped quote
        // does not end the value: "a\"b" gives a"b. The bound keeps a backslash at the very end
        // from reading past the value.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    // On a proper ending i stands on the closing quote, the last character. For "a" x it stops at
    // 2 while the size is 5, and for a missing quote it runs to the size itself; both are refused.
    if (i + 1 != v.size()) return std::nullopt;  // no closing quote, or something after it
    return out;
}

}  // namespace

ServiceSettings ParseServiceSettings(const std::string& text) {
    ServiceSettings settings;
    // Set for any text, even an empty one: a settings file that is there marks this as the
    // service's machine, whatever it assigns.
    settings.exists = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Lets a last line without a line feed be read like the others; start then passes the end
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        auto value = SettingValue(line.substr(eq + 1));
        // A malformed value is skipped as if the line were not there, so an earlier good
        // assignment of the same key remains.
        if (!value) continue;
        // The last assignment counts, as it does for the unit.
        if (key == "PBXLINK_DB") settings.pbxlinkDb = *value;
        if (key == "PBXLINK_JOURNAL") settings.pbxlinkJournal = *value;
    }
    return settings;
}

ServiceSettings ReadServiceSettings(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(pbxtools::PathFromUtf8(path), std::ios::binary);
    std::error_code ec;
    // A file that exists but cannot be opened still reports exists, with no values.
    // ResolveDatabase then chooses the service's database over a private one in the user's home.
    if (!in) {
        ServiceSettings none;
        none.exists = std::filesystem::exists(pbxtools::PathFromUtf8(path), ec);
        return none;
    }
    std::string text;
    char buffer[4096];
    // A settings file is a few lines; one that is not is read no further than this.
    while (text.size() < 1 << 20 && in.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<size_t>(in.gcount()));
    return ParseServiceSettings(text);
}

std::string DatabaseLocation::SourceText() const {
    switch (source) {
        case Source::Flag: return "given by --db";
        case Source::Environment: return "given by PBXLINK_DB";
        case Source::Settings: return "from " + settingsFile;
        case Source::ServiceDefault:
            return "the service's database, as " + settingsFile + " is there and sets no PBXLINK_DB";
        case Source::Default: break;
    }
    return "the default, as neither --db nor PBXLINK_DB is set";
}

// The first source that gives a path wins: flag, environment, the service's settings file, then
// the platform's default. The source is returned with the path so that messages can say where it
// came from.
DatabaseLocation ResolveDatabase(const std::string& flag, const DatabaseEnvironment& env) {
    if (!flag.empty()) return {flag, DatabaseLocation::Source::Flag, {}};
    if (Usable(env.pbxlinkDb)) return {*env.pbxlinkDb, DatabaseLocation::Source::Environment, {}};
    if (!env.windows && !env.serviceSettings.empty()) {
        const ServiceSettings settings = ReadServiceSettings(env.serviceSettings);
        if (Usable(settings.pbxlinkDb))
            return {*settings.pbxlinkDb, DatabaseLocation::Source::Settings, env.serviceSettings};
        // The file is there but names no database, so its presence alone leads to the system path,
        // also for an ordinary user who would otherwise get a path under the home directory.
        if (settings.exists) return {kSystemDatabase, DatabaseLocation::Source::ServiceDefault, env.serviceSettings};
    }
    if (env.windows) {
        // Accepts either slash at the end, so no separator is doubled. dir must not be empty,
        // which both calls below ensure.
        auto join = [](std::string dir) {
            if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
            return dir + kWindowsDatabase;
        };
        if (Usable(env.localAppData)) return {join(*env.localAppData), DatabaseLocation::Source::Default, {}};
        return {join(Usable(env.programData) ? *env.programData : "C:\\ProgramData"),
                DatabaseLocation::Source::Default,
                {}};
    }
    DatabaseLocation d{kSystemDatabase, DatabaseLocation::Source::Default, {}};
    // Root keeps the system path whatever XDG_STATE_HOME or HOME say; those may still belong to
    // the user who became root.
    if (env.root) return d;
    if (Usable(env.xdgStateHome) && IsAbsolute(*env.xdgStateHome)) {
        d.path = Join(*env.xdgStateHome, "pbxlink/hotel.db");
    } else if (Usable(env.home) && !IsServiceHome(*env.home)) {
        d.path = Join(*env.home, ".local/state/pbxlink/hotel.db");
    }
    return d;
}

// By default the journal lies beside the database: /x/hotel.db gets /x/hotel.db.charge-journal.
std::string ResolveJournal(const std::string& flag, const DatabaseEnvironment& env, const std::string& database) {
    if (!flag.empty()) return flag;
    if (Usable(env.pbxlinkJournal)) return *env.pbxlinkJournal;
    return database + ".charge-journal";
}

std::string ResolveJournal(const std::string& flag, const DatabaseEnvironment& env, const DatabaseLocation& database) {
    // These cases do not depend on the service's settings, so the file is not read for them.
    if (!flag.empty() || Usable(env.pbxlinkJournal) || env.windows || env.serviceSettings.empty())
        return ResolveJournal(flag, env, database.path);
    // The service's database, however it was named, has the service's journal.
    const ServiceSettings settings = ReadServiceSettings(env.serviceSettings);
    const std::string serviceDb = Usable(settings.pbxlinkDb) ? *settings.pbxlinkDb : kSystemDatabase;
    // The paths are compared as text, so another spelling of the same file does not match and gets
    // the journal beside the database.
    if (settings.exists && database.path == serviceDb && Usable(settings.pbxlinkJournal))
        return *settings.pbxlinkJournal;
    return ResolveJournal(flag, env, database.path);
}

bool MakeDatabaseDirectory(const std::string& database, std::string& error) {
#ifndef _WIN32
    // A bare file name has an empty parent; the loop then does nothing and the result is success.
    const std::filesystem::path dir = std::filesystem::path(database).parent_path();
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        std::error_code ec;
        if (std::filesystem::is_directory(made, ec)) continue;
        // Each missing level is made with mode 0700, so the directories holding guests' data are
        // open to their owner alone. For /a/b/hotel.db it goes through /, /a and /a/b. Levels
        // already made stay if a later one fails.
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        // Kept before is_directory runs, which may change errno while the message below still
        // needs it.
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
    // An empty answer means no objection. A missing file may still be created, and a status that
    // cannot be read is left for the open to report.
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
    env.serviceSettings = kServiceSettings;
    env.xdgStateHome = get("XDG_STATE_HOME");
    env.home = get("HOME");
    // The effective user counts, as it is the one that decides which files may be opened.
    env.root = ::geteuid() == 0;
    if (!Usable(env.home)) {
        // Without a usable HOME the account's entry in the user database is asked, and its
        // directory has to pass the same existence check below.
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) env.home = std::string(pw->pw_dir);
    }
    // A home that is not there is no place for state: the account is a service's.
    std::error_code ec;
    if (Usable(env.home) && !std::filesystem::is_directory(*env.home, ec)) env.home.reset();
#endif
    return env;
}

}  // namespace pbxhost
