// The reference host's commands, each a function from parsed options to an exit status.
#pragma once

#include <string>

#include "host/args.h"

namespace pbxhost {

int RunCommand(const Options& options, const std::string& builtLibrary);
int CheckInCommand(const Options& options);
int CheckOutCommand(const Options& options);
int EventsCommand(const Options& options);
int ChargesCommand(const Options& options);
int AlarmsCommand(const Options& options);
int StatusCommand(const Options& options);

// Exit statuses: 0 done, 1 could not be done, 2 bad command line.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace pbxhost
