// SPDX-License-Identifier: MIT
// pbxlink-host: the reference host application. It loads the driver, answers its callbacks from
// one SQLite file and a TCP or serial line, and gives the front desk and the operator a CLI.
#include <cstdio>
#include <string>
#include <vector>

#include "common/console_text.h"
#include "common/program_info.h"
#include "host/args.h"
#include "host/diagnostics.h"
#include "host/commands.h"
#include "host/db_path.h"
#include "host/event_log.h"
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
    // The host's lines go through pbxtools::WriteText, which writes a console in UTF-16; what is
    // still printed through the C runtime (the service commands' reports) reaches it as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    const std::vector<std::string> raw = pbxtools::CommandLineArguments(argc, argv);
    ParseResult parsed = ParseArguments(raw);
    if (!parsed.error.empty()) {
        Fail(parsed.error);
        return kExitUsage;
    }
    Options o = parsed.options;
    // The service's run tells the Windows Event Log what its standard error would have said.
    const ServiceEventLog eventLog(o.command == kServiceRunVerb);
    if (o.version) {
        pbxtools::WriteText(stdout, pbxtools::VersionText("pbxlink-host") + "\n");
        return 0;
    }
    if (o.help) {
        pbxtools::WriteText(stdout, UsageText(o.command));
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
