// SPDX-License-Identifier: MIT
// A busy hotel's month on the real driver: the driver's supervision loop (RunDriver) with an
// in-process host and exchange on an injected clock, so that weeks of traffic are written to
// real trace files, in the driver's exact format, in seconds. The site's zone is the process's
// TZ (set it to Europe/Zagreb for the daylight-saving day of the last Sunday of October).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pbxtracetest {

struct MonthPlan {
    std::string directory;  // where the trace files go (the host's "executable directory")
    std::string tag = "front";
    int32_t number = 1;
    int year = 2026, month = 10, day = 1;  // the first local day
    int days = 31;
    int rooms = 300;
    int callsPerDay = 2000;
    uint32_t seed = 1;
    // Outages (day index from 0, local hour and minute, seconds down), a timeout storm (day,
    // hour, minutes during which the exchange answers no check-in or check-out while a group
    // arrives) and a burst of refused charges, all inside the period.
    bool faults = true;
};

struct MonthResult {
    long charges = 0;  // posted by the driver
    long checkIns = 0, checkOuts = 0;
    long outages = 0, timeoutsPlanned = 0;
    long invalidCharges = 0;
    int64_t simulatedSeconds = 0;
    // Every SetLinkAlarm the driver made: milliseconds since 1970 and the value.
    std::vector<std::pair<int64_t, int32_t>> alarms;
};

// Runs the month; false when the driver would not finish it (the pass guard).
bool RunMonth(const MonthPlan& plan, MonthResult& result);

}  // namespace pbxtracetest
