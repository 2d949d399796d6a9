// pbxlink-host: the reference host application. It loads the driver, answers its callbacks from
// one SQLite file and a TCP or serial line, and gives the front desk and the operator a CLI.
#include <cstdio>
#include <string>
#include <vector>

#include "host/args.h"
#include "host/commands.h"

#ifndef PBXLINK_BUILT_LIBRARY
#define PBXLINK_BUILT_LIBRARY ""
#endif

int main(int argc, char** argv) {
    using namespace pbxhost;
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseResult parsed = ParseArguments(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pbxlink-host: %s\n", parsed.error.c_str());
        return kExitUsage;
    }
    const Options& o = parsed.options;
    if (o.help) {
        std::fputs(UsageText(o.command).c_str(), stdout);
        return 0;
    }
    if (o.command == "run") return RunCommand(o, PBXLINK_BUILT_LIBRARY);
    if (o.command == "checkin") return CheckInCommand(o);
    if (o.command == "checkout") return CheckOutCommand(o);
    if (o.command == "events") return EventsCommand(o);
    if (o.command == "charges") return ChargesCommand(o);
    if (o.command == "alarms") return AlarmsCommand(o);
    return StatusCommand(o);
}
