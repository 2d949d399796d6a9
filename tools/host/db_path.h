// SPDX-License-Identifier: MIT
// Where the host's database is: --db, else $PBXLINK_DB, else the PBXLINK_DB of the service's
// settings file, else (the package installed, which brings that file) the service's database,
// else the default for the account, so that the front desk's commands and `run` meet in one
// file whichever directory and account they start in.
#pragma once

#include <optional>
#include <string>

namespace pbxhost {

// What the choice depends on, read once from the process (or given by a test).
struct DatabaseEnvironment {
    std::optional<std::string> pbxlinkDb;       // $PBXLINK_DB
    std::optional<std::string> pbxlinkJournal;  // $PBXLINK_JOURNAL
    std::optional<std::string> xdgStateHome;    // $XDG_STATE_HOME
    std::optional<std::string> home;            // $HOME, else the account's home directory
    bool root = false;
    // Windows: the account's %LOCALAPPDATA% and the machine's %ProgramData%, as UTF-8.
    bool windows = false;
    std::optional<std::string> localAppData;
    std::optional<std::string> programData;
    // The service's settings file (kServiceSettings for the process); empty: none is looked at.
    std::string serviceSettings;
};

// The service's settings, read as its unit reads them: KEY=VALUE and KEY="VALUE" lines, with
// comments, blank lines and anything else ignored, and nothing evaluated.
struct ServiceSettings {
    bool exists = false;  // the file is there (the package is installed)
    std::optional<std::string> pbxlinkDb;
    std::optional<std::string> pbxlinkJournal;
};
ServiceSettings ParseServiceSettings(const std::string& text);
// The file at path; exists false when there is none (or path is empty).
ServiceSettings ReadServiceSettings(const std::string& path);

struct DatabaseLocation {
    enum class Source { Flag, Environment, Settings, ServiceDefault, Default };
    std::string path;
    Source source = Source::Default;
    std::string settingsFile;  // Settings and ServiceDefault: the service's settings file
    // "given by --db", "given by PBXLINK_DB", "from /etc/default/pbxlink-host", "the service's
    // database, ..." or "the default, ...", for messages that name how it was chosen.
    std::string SourceText() const;
};

// The service's settings file, which its unit reads too.
inline constexpr const char* kServiceSettings = "/etc/default/pbxlink-host";

// The system's place, for root and for service accounts without a home.
inline constexpr const char* kSystemDatabase = "/var/lib/pbxlink/hotel.db";
// On Windows: <%LOCALAPPDATA%>\pbxlink\hotel.db, else this under %ProgramData% (or C:\ProgramData).
inline constexpr const char* kWindowsDatabase = "pbxlink\\hotel.db";

DatabaseLocation ResolveDatabase(const std::string& flag, const DatabaseEnvironment& env);

// The charge journal: --journal, else $PBXLINK_JOURNAL, else <database>.charge-journal, so that
// `run`, `status` and `charges --import-journal` meet in one file as they meet in one database.
std::string ResolveJournal(const std::string& flag, const DatabaseEnvironment& env, const std::string& database);
// The same, and the service's database gets the service's journal: the PBXLINK_JOURNAL of its
// settings file when neither --journal nor $PBXLINK_JOURNAL is given.
std::string ResolveJournal(const std::string& flag, const DatabaseEnvironment& env, const DatabaseLocation& database);

// Makes the missing directories above the database, each owner-only (they hold guests' data);
// `run` calls it before anything is made beside the database. false: error says why.
bool MakeDatabaseDirectory(const std::string& database, std::string& error);

// Why the file at the database's path cannot be a database ("is a directory", "is a named pipe
// (FIFO)", ...); empty when it is a regular file or not there yet. Every command asks first, so
// that nothing is opened, created or warned about beside something that is not a file.
std::string DatabaseFileProblem(const std::string& database);

// The environment of this process: its variables, its user id and the account's home.
DatabaseEnvironment ProcessDatabaseEnvironment();

}  // namespace pbxhost
