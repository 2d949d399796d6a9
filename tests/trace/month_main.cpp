// SPDX-License-Identifier: MIT
// pbxtrace_month: writes a busy hotel's month of trace files with the real driver, for measuring
// and looking at pbxlink-trace on realistic input.
//   pbxtrace_month DIRECTORY [--days N] [--calls N] [--rooms N] [--seed N] [--no-faults]
// The site's zone is TZ (TZ=Europe/Zagreb gives the daylight-saving day on 25 October).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "trace/month_traffic.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [--days N] [--calls N] [--rooms N] [--seed N] [--no-faults]\n",
                     argv[0]);
        return 2;
    }
    pbxtracetest::MonthPlan plan;
    plan.directory = argv[1];
    for (int i = 2; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--days") && more)
            plan.days = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--calls") && more)
            plan.callsPerDay = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--rooms") && more)
            plan.rooms = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && more)
            plan.seed = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-faults"))
            plan.faults = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::filesystem::create_directories(plan.directory);
    pbxtracetest::MonthResult r;
    if (!pbxtracetest::RunMonth(plan, r)) {
        std::fprintf(stderr, "the month did not finish\n");
        return 1;
    }
    std::printf(
        "%d days from %04d-%02d-%02d: %ld charges posted (%ld refused planned), %ld check-ins, %ld check-outs, "
        "%ld outages, %ld check-ins in the timeout storm\n",
        plan.days, plan.year, plan.month, plan.day, r.charges, r.invalidCharges, r.checkIns, r.checkOuts, r.outages,
        r.timeoutsPlanned);
    return 0;
}
