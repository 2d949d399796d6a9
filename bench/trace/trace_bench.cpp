// SPDX-License-Identifier: MIT
// pbxlink_bench_trace: pbxlink-trace over a year of a busy hotel's trace files, written once by
// the real driver on an injected clock (the tests' month of traffic, twelve times) and kept.
// Times cat reading the files and each mode of pbxlink-trace on them, taking turns for --runs
// rounds (the least time of each), each mode with its ratio to cat and the largest resident size
// of the process; then the largest resident size over a day, a month and the year, which should
// not grow with the span.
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

// One run that must succeed.
Run Checked(const std::vector<std::string>& args) {
    const Run r = Spawn(args);
    if (r.status != 0) {
        std::fprintf(stderr, "%s exited with %d\n", args[0].c_str(), r.status);
        std::exit(1);
    }
    return r;
}

// The least time of n runs, with the resident size of that run (they hardly differ).
Run Best(const std::vector<std::string>& args, int n) {
    Run best;
    for (int i = 0; i < n; ++i) {
        const Run r = Checked(args);
        if (i == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

// The least time of n rounds for each command, the commands taking turns within each round, so
// that a busy spell of the machine falls on all of them alike rather than on one.
std::vector<Run> Interleaved(const std::vector<std::vector<std::string>>& commands, int n) {
    std::vector<Run> best(commands.size());
    for (int i = 0; i < n; ++i)
        for (size_t k = 0; k < commands.size(); ++k) {
            const Run r = Checked(commands[k]);
            if (i == 0 || r.seconds < best[k].seconds) best[k] = r;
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
    // cat and the modes take turns, round after round, all reading from the page cache: one
    // cat first, not counted, brings the files in.
    std::vector<std::vector<std::string>> commands = {with({"cat"}, files.size())};
    for (const auto& m : modes) commands.push_back(with(m.args, files.size()));
    Checked(commands.front());
    const std::vector<Run> best = Interleaved(commands, runs);
    const Run& cat = best.front();
    std::printf("%-24s %8.3f s  %6.2f x cat  %7.1f MB max RSS\n", "cat", cat.seconds, 1.0,
                static_cast<double>(cat.maxRssKb) / 1024);
    for (size_t k = 0; k < std::size(modes); ++k) {
        const Run& r = best[k + 1];
        std::printf("%-24s %8.3f s  %6.2f x cat  %7.1f MB max RSS\n", modes[k].name, r.seconds, r.seconds / cat.seconds,
                    static_cast<double>(r.maxRssKb) / 1024);
    }
    std::printf("report page: %.1f KB\n", static_cast<double>(fs::file_size(page)) / 1024);

    // The same year beside one more day's file dated 9999-12-31: the page and its time grow with
    // the traffic, not with the span of the names' dates.
    const fs::path far = data / "far";
    fs::create_directories(far);
    const fs::path farDay = far / "99991231-front-1.trace";
    if (!fs::exists(farDay)) fs::create_symlink(files.front(), farDay);
    std::vector<std::string> farArgs = with({trace, "--report", page}, files.size());
    farArgs.push_back(farDay.string());
    const Run farRun = Best(farArgs, runs);
    std::printf("report page, the year and a day dated 9999-12-31: %.1f KB, %.3f s\n",
                static_cast<double>(fs::file_size(page)) / 1024, farRun.seconds);

    // Ten years: the year's files under the names of ten years' days, links to them.
    const fs::path decade = data / "decade";
    std::vector<std::string> tenYears;
    for (int y = 0; y < 10; ++y)
        for (const auto& f : files) {
            std::string name = fs::path(f).filename().string();
            const std::string digits = std::to_string(year + y);
            name.replace(0, 4, digits);
            const fs::path link = decade / name;
            tenYears.push_back(link.string());
            if (!fs::exists(link)) {
                fs::create_directories(decade);
                fs::create_symlink(f, link);
            }
        }
    std::printf("max RSS by span:\n");
    for (const auto& m : modes) {
        std::printf("  %-22s", m.name);
        for (const auto& [label, count] : {std::pair<const char*, size_t>{"day", 1}, {"month", 31}, {"year", 366}}) {
            const Run r = Best(with(m.args, count), 1);
            std::printf("  %s %6.1f MB", label, static_cast<double>(r.maxRssKb) / 1024);
        }
        std::vector<std::string> args = m.args;
        if (!threads.empty()) args.insert(args.begin() + 1, {"--threads", threads});
        args.insert(args.end(), tenYears.begin(), tenYears.end());
        const Run r = Best(args, 1);
        std::printf("  ten years %6.1f MB (%.1f s)\n", static_cast<double>(r.maxRssKb) / 1024, r.seconds);
    }
    return 0;
}
