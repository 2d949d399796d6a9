// SPDX-License-Identifier: MIT
// pbxlink-host: the reference host application. It loads the driver, answers its callbacks from
// one SQLite file and a TCP or serial line, and gives the front desk and the operator a CLI.
#include <cstdio>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "host/args.h"
#include "host/diagnostics.h"
#include "host/commands.h"
#include "host/db_path.h"
#include "host/service_control.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef PBXLINK_BUILT_LIBRARY
#define PBXLINK_BUILT_LIBRARY ""
#endif

int main(int argc, char** argv) {
    using namespace pbxhost;
#ifdef _WIN32
    // Names, events and messages are printed as UTF-8, the way they are on Linux.
    SetConsoleOutputCP(CP_UTF8);
#endif
    const std::vector<std::string> raw = pbxtools::CommandLineArguments(argc, argv);
    ParseResult parsed = ParseArguments(raw);
    if (!parsed.error.empty()) {
        Fail(parsed.error);
        return kExitUsage;
    }
    Options o = parsed.options;
    if (o.version) {
        std::printf("%s\n", pbxtools::VersionText("pbxlink-host").c_str());
        return 0;
    }
    if (o.help) {
        std::fputs(UsageText(o.command).c_str(), stdout);
        return 0;
    }
    // The command's declaration (host/args.cpp) says what it needs of the database and what runs it.
    CommandContext context{nullptr, PBXLINK_BUILT_LIBRARY, raw};
    if (o.databaseUse == Options::DatabaseUse::None) return o.handler(o, context);
    // Every command meets `run` in the same file, wherever it was started.
    const DatabaseEnvironment env = ProcessDatabaseEnvironment();
    const DatabaseLocation db = ResolveDatabase(o.database, env);
    o.database = db.path;
    if (const std::string problem = DatabaseFileProblem(db.path); !problem.empty()) {
        Fail(db.path + " (" + db.SourceText() + ") " + problem +
             ", not a database file; give the path of the database file");
        return kExitFailure;
    }
    o.journal = ResolveJournal(o.journal, env, db);
    if (o.databaseUse == Options::DatabaseUse::Made) {
        std::string error;
        if (!MakeDatabaseDirectory(db.path, error)) {
            Fail("cannot create database " + db.path + " (" + db.SourceText() + "): " + error);
            return kExitFailure;
        }
    }
    context.db = &db;
    return o.handler(o, context);
}
