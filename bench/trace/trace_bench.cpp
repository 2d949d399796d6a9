// SPDX-License-Identifier: MIT
// pbxlink_bench_trace: pbxlink-trace over a year of a busy hotel's trace files, written once by
// the real driver on an injected clock (the tests' month of traffic, twelve times) and kept.
// Times cat reading the files, then each mode of pbxlink-trace on them (the least of --runs
// runs), each with its ratio to cat and the largest resident size of the process; then the
// largest resident size over a day, a month and the year, which should not grow with the span.
//   pbxlink_bench_trace [--data DIR] [--runs N] [--trace EXE] [--threads N]
// The site's zone is Europe/Zagreb (the year has both daylight-saving days).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trace/month_traffic.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// One child with its output to /dev/null (or a file), timed from spawn to exit.
Run Spawn(const std::vector<std::string>& args, bool talk = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!talk) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    Run run;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The least time of n runs, with the resident size of that run (they hardly differ).
Run Best(const std::vector<std::string>& args, int n) {
    Run best;
    for (int i = 0; i < n; ++i) {
        const Run r = Spawn(args);
        if (r.status != 0) {
            std::fprintf(stderr, "%s exited with %d\n", args[0].c_str(), r.status);
            std::exit(1);
        }
        if (i == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The year, month by month: each month the driver is started anew (its first line after
// midnight of the 1st), with the month's outages, timeout storm and burst of refused charges.
bool Generate(const fs::path& dir, int year) {
    fs::create_directories(dir);
    for (int month = 1; month <= 12; ++month) {
        pbxtracetest::MonthPlan plan;
        plan.directory = dir.string();
        plan.year = year;
        plan.month = month;
        plan.day = 1;
        plan.days = DaysIn(year, month);
        plan.seed = static_cast<uint32_t>(month);
        pbxtracetest::MonthResult result;
        std::fprintf(stderr, "writing %04d-%02d\n", year, month);
        if (!pbxtracetest::RunMonth(plan, result)) return false;
    }
    std::ofstream(dir / "complete") << "12 months\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path data = fs::path(PBXLINK_BENCH_TRACE_DATA);
    std::string trace = PBXLINK_TRACE_EXE, threads;
    int runs = 3;
    bool generateOnly = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--data") && more)
            data = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && more)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--trace") && more)
            trace = argv[++i];
        else if (!std::strcmp(argv[i], "--threads") && more)
            threads = argv[++i];
        else if (!std::strcmp(argv[i], "--generate-only"))
            generateOnly = true;
        else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--runs N] [--trace EXE] [--threads N]\n", argv[0]);
            return 2;
        }
    }
    setenv("TZ", "Europe/Zagreb", 1);
    tzset();
    const int year = 2026;
    const fs::path dir = data / "year";
    if (generateOnly) return Generate(dir, year) ? 0 : 1;
    // Written by a child of its own: a child's largest resident size starts from its parent's
    // (the spawned process shares it until exec), so this process stays small.
    if (!fs::exists(dir / "complete")) {
        fs::remove_all(dir);
        if (Spawn({argv[0], "--data", data.string(), "--generate-only"}, true).status != 0) {
            std::fprintf(stderr, "the year could not be written\n");
            return 1;
        }
    }
    std::vector<std::string> files;
    uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".trace") {
            files.push_back(e.path().string());
            bytes += e.file_size();
        }
    std::sort(files.begin(), files.end());
    std::printf("pbxlink-trace over %zu files, %.1f MiB (%s), least of %d runs\n", files.size(),
                static_cast<double>(bytes) / (1 << 20), dir.c_str(), runs);

    const auto with = [&](std::vector<std::string> args, size_t count) {
        if (!threads.empty() && args.front() == trace) args.insert(args.begin() + 1, {"--threads", threads});
        args.insert(args.end(), files.begin(), files.begin() + static_cast<long>(std::min(count, files.size())));
        return args;
    };
    const Run cat = Best(with({"cat"}, files.size()), runs);
    std::printf("%-24s %8.3f s  %6.2f x cat  %7.1f MB max RSS\n", "cat", cat.seconds, 1.0,
                static_cast<double>(cat.maxRssKb) / 1024);
    const std::string page = (data / "report.html").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } modes[] = {
        {"conversation text", {trace, "--color", "never"}},
        {"--json", {trace, "--json"}},
        {"--summary", {trace, "--summary"}},
        {"--report", {trace, "--report", page}},
    };
    for (const auto& m : modes) {
        const Run r = Best(with(m.args, files.size()), runs);
        std::printf("%-24s %8.3f s  %6.2f x cat  %7.1f MB max RSS\n", m.name, r.seconds, r.seconds / cat.seconds,
                    static_cast<double>(r.maxRssKb) / 1024);
    }
    std::printf("report page: %.1f KB\n", static_cast<double>(fs::file_size(page)) / 1024);

    std::printf("max RSS by span:\n");
    for (const auto& m : modes) {
        std::printf("  %-22s", m.name);
        for (const auto& [label, count] : {std::pair<const char*, size_t>{"day", 1}, {"month", 31}, {"year", 366}}) {
            const Run r = Best(with(m.args, count), 1);
            std::printf("  %s %6.1f MB", label, static_cast<double>(r.maxRssKb) / 1024);
        }
        std::printf("\n");
    }
    return 0;
}
