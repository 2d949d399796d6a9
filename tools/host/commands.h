// SPDX-License-Identifier: MIT
// The reference host's commands, each a function from parsed options to an exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/args.h"
#include "host/db_path.h"
#include "host/run_state.h"
#include "host/store.h"

namespace pbxhost {

// options.database is the resolved path (main resolves it before any command runs).
// onReady (may be empty) is called once the start checks passed, just before the driver runs.
int RunCommand(const Options& options, const std::string& builtLibrary, const std::function<void()>& onReady = {});
int CheckInCommand(const Options& options, const DatabaseLocation& db);
int CheckOutCommand(const Options& options, const DatabaseLocation& db);
int EventsCommand(const Options& options, const DatabaseLocation& db);
int ChargesCommand(const Options& options, const DatabaseLocation& db);
int AlarmsCommand(const Options& options, const DatabaseLocation& db);
int RequestsCommand(const Options& options, const DatabaseLocation& db);
int GuestsCommand(const Options& options, const DatabaseLocation& db);
int StatusCommand(const Options& options, const DatabaseLocation& db);

// Exit statuses: 0 done, 1 could not be done, 2 bad command line; `status` also 3 and 4.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAlarm = 3;      // status: the alarm is on, charges wait in the journal, or the link is not up
constexpr int kExitNotServed = 4;  // status: no `run` serves the database

// `status`'s answer from what it read: served is whether a `run` holds the database's lock,
// journalCharges how many charges wait outside the store, runState what the serving run's state
// file says (its alarm and its charges on no disk count even when the database could not be told),
// setAsideLines the journal lines set aside as unreadable (calls to enter by hand; -1: unreadable).
int StatusExitCode(const LinkStatus& status, bool served, int64_t journalCharges,
                   const std::optional<RunState>& runState = std::nullopt, int64_t setAsideLines = 0);

// How `charges --csv` writes: the field separator, the decimal separator of the money, and whether
// a UTF-8 byte order mark comes first.
struct CsvStyle {
    char separator = ',';
    char point = '.';
    bool bom = false;
};
// Whether a locale name (such as "hr_HR.UTF-8") is one whose numbers have a decimal comma.
bool LocaleHasDecimalComma(const std::string& name);
// The style of --csv-separator, --decimal-comma and --bom, else of the locale: the first set of
// LC_ALL, LC_NUMERIC and LANG (POSIX's order for the numeric category) as environment gives them
// (nullptr: unset), on Windows the user's regional settings when none is set. A decimal comma
// brings ';' between the fields, as Excel expects where the comma is the decimal separator.
CsvStyle ChargesCsvStyle(const Options& options, const std::function<const char*(const char*)>& environment);

// The requests a `requests` without --limit shows besides the pending ones.
constexpr int kRecentRequests = 50;

}  // namespace pbxhost
