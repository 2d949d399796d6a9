// SPDX-License-Identifier: MIT
// pbxlink-host run at rest on a live link to the simulator over loopback: how often its threads
// wake and how much of a core they take while nothing happens (/proc's context switches and CPU
// times over 10 s), how soon a check-in queued by the front desk's command reaches the exchange
// (from the command's return to the simulator's receipt in its log), and how soon SIGTERM ends it.
// With --before HOST LIBRARY another build is measured the same way first, for comparison.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using pbxtoolstest::Process;

constexpr int kIdleSeconds = 10;         // the span the wakeups and the CPU are counted over
constexpr int kSettleSeconds = 3;        // quiet before each measure: the host has gone idle
constexpr int kCheckIns = 5;             // check-ins queued, each after kSettleSeconds of quiet
constexpr double kGoalWakeups = 10;      // a second
constexpr double kGoalCpuPercent = 0.1;  // of one core
constexpr double kGoalCheckInMs = 50;
constexpr double kGoalStopMs = 100;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "pbxlink_bench_idle: %s\n", why.c_str());
    std::exit(1);
}

void Control(Process& exchange, const std::string& command, std::chrono::seconds timeout) {
    exchange.Write(command + "\n");
    const std::string verb = command.substr(0, command.find(' '));
    const auto deadline = Steady::now() + timeout;
    while (Steady::now() < deadline) {
        auto line = exchange.ReadLine(std::chrono::milliseconds(200));
        if (!line) {
            if (!exchange.Running()) break;
            continue;
        }
        if (line->rfind("ok " + verb, 0) == 0) return;
        if (line->rfind("error", 0) == 0) Die("simulator: " + *line);
    }
    Die("no answer to '" + command + "' from the simulator: " + exchange.Stderr());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the process's threads have done so far: context switches (each a wakeup: a voluntary one
// is a sleep that ended, an involuntary one a preemption), CPU ticks of /proc/PID/stat and the
// nanoseconds on a CPU of each thread's schedstat.
struct Counters {
    int64_t switches = 0;
    int64_t ticks = 0;
    int64_t runNs = 0;
    int threads = 0;
};

Counters Sample(pid_t pid) {
    Counters c;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        ++c.threads;
        std::istringstream status(ReadText(task.path() / "status"));
        std::string line;
        while (std::getline(status, line)) {
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
                if (line.rfind(key, 0) == 0) c.switches += std::atoll(line.c_str() + std::strlen(key));
        }
        c.runNs += std::atoll(ReadText(task.path() / "schedstat").c_str());
    }
    const std::string stat = ReadText(proc / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) Die("cannot read " + (proc / "stat").string());
    std::istringstream fields(stat.substr(close + 2));  // from field 3, the state
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) c.ticks += std::atoll(field.c_str());  // utime, stime
    return c;
}

// Blocks until the child has ended, leaving it to be reaped: the moment it ended, to the
// microsecond, without polling.
void AwaitEnd(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The simulator's log time "YYYY-MM-DDTHH:MM:SS.mmm" (local) as milliseconds since the epoch.
std::optional<int64_t> LogTimeMs(const std::string& t) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &ms) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000 + ms;
}

// The receipt times of the check-ins in the simulator's log, in their order.
std::vector<int64_t> CheckInsReceived(const fs::path& log) {
    static const std::regex received(R"re(^\{"t":"([^"]+)".*"dir":"rx".*"command":"CheckIn")re");
    std::vector<int64_t> times;
    std::istringstream lines(ReadText(log));
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, received))
            if (auto t = LogTimeMs(m[1].str())) times.push_back(*t);
    return times;
}

struct Figures {
    double wakeupsPerSecond = 0;
    double cpuStatPercent = 0;
    double cpuRunPercent = 0;
    int threads = 0;
    std::vector<double> checkInMs;
    double stopMs = 0;
};

Figures Measure(const std::string& hostExe, const std::string& library, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A copy of the host of its own: the driver's trace file lands beside it, in this directory.
    const std::string host = (dir / "pbxlink-host").string();
    fs::copy_file(hostExe, host);
    const std::string db = (dir / "pbxlink.db").string();
    const fs::path log = dir / "exchange.log";

    Process exchange(PBXLINK_EXCHANGE_EXE, {"--control", "--log", log.string()}, true);
    auto first = exchange.ReadLine(std::chrono::seconds(10));
    std::smatch m;
    if (!first || !std::regex_match(*first, m, std::regex("listening [0-9.]+:([0-9]+)")))
        Die("the simulator did not start: " + exchange.Stderr());
    Process run(host, {"--db", db, "run", "--line", "tcp:127.0.0.1:" + m[1].str(), "--library", library, "--trace-tag",
                       "bench", "--quiet"});
    if (!run.Started()) Die("the host did not start");
    Control(exchange, "wait-connect 30", std::chrono::seconds(40));
    Control(exchange, "settle 30", std::chrono::seconds(40));

    Figures f;
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const Counters before = Sample(run.Pid());
    const auto start = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const Counters after = Sample(run.Pid());
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    f.wakeupsPerSecond = static_cast<double>(after.switches - before.switches) / seconds;
    f.cpuStatPercent = 100.0 * static_cast<double>(after.ticks - before.ticks) /
                       static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    f.cpuRunPercent = 100.0 * static_cast<double>(after.runNs - before.runNs) / 1e9 / seconds;
    f.threads = after.threads;

    for (int i = 0; i < kCheckIns; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
        const std::string room = std::to_string(201 + i);
        Process desk(hostExe,
                     {"--db", db, "checkin", room, "--guest", "G" + room, "--first", "Ana", "--last", "Horvat"});
        if (!desk.Started()) Die("the front desk's command did not start");
        AwaitEnd(desk.Pid());
        const int64_t returnedAt = WallMs();
        if (desk.Wait(std::chrono::seconds(5)).value_or(-1) != 0) Die("checkin failed: " + desk.Stderr());
        const auto deadline = Steady::now() + std::chrono::seconds(10);
        std::vector<int64_t> received;
        while ((received = CheckInsReceived(log)).size() <= static_cast<size_t>(i)) {
            if (Steady::now() > deadline) Die("check-in " + room + " never reached the exchange");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        f.checkInMs.push_back(static_cast<double>(received[static_cast<size_t>(i)] - returnedAt));
    }

    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const auto signalled = Steady::now();
    run.Signal(SIGTERM);
    AwaitEnd(run.Pid());
    f.stopMs = std::chrono::duration<double, std::milli>(Steady::now() - signalled).count();
    if (run.Wait(std::chrono::seconds(5)).value_or(-1) != 0) Die("the host did not stop cleanly: " + run.Stderr());
    exchange.CloseInput();
    exchange.Wait(std::chrono::seconds(10));
    return f;
}

std::string Verdict(double value, double goal) { return value <= goal ? "met" : "MISSED"; }

std::string Each(const std::vector<double>& values) {
    std::string text;
    for (double v : values) {
        char one[16];
        std::snprintf(one, sizeof one, "%s%.0f", text.empty() ? "" : " ", v);
        text += one;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::pair<std::string, std::string>> earlier;
    if (argc == 4 && std::string(argv[1]) == "--before") {
        earlier = std::make_pair(fs::absolute(argv[2]).string(), fs::absolute(argv[3]).string());
    } else if (argc != 1) {
        Die("usage: pbxlink_bench_idle [--before HOST LIBRARY]");
    }
    const fs::path dir = PBXLINK_BENCH_IDLE_DIR;
    std::optional<Figures> before;
    if (earlier) before = Measure(earlier->first, earlier->second, dir / "before");
    const Figures now = Measure(PBXLINK_HOST_EXE, PBXLINK_SHARED_LIBRARY, dir / "run");

    std::printf("directory   %s\n", dir.string().c_str());
    if (earlier) std::printf("before      %s with %s\n", earlier->first.c_str(), earlier->second.c_str());
    std::printf("now         %s with %s\n", PBXLINK_HOST_EXE, PBXLINK_SHARED_LIBRARY);
    std::printf("link up, no traffic, %d s; %d check-ins queued with 'checkin', each after %d s of quiet\n\n",
                kIdleSeconds, kCheckIns, kSettleSeconds);
    std::printf("%-42s %-10s %12s %12s  %s\n", "", "goal", before ? "before" : "", "now", "");
    auto row = [&](const char* what, const char* goal, const char* format, double (*pick)(const Figures&),
                   double limit) {
        char b[32] = "", n[32];
        if (before) std::snprintf(b, sizeof b, format, pick(*before));
        std::snprintf(n, sizeof n, format, pick(now));
        std::printf("%-42s %-10s %12s %12s  %s\n", what, goal, b, n, Verdict(pick(now), limit).c_str());
    };
    row(
        "wakeups a second (all threads)", "<= 10", "%.1f", [](const Figures& f) { return f.wakeupsPerSecond; },
        kGoalWakeups);
    row(
        "CPU of a core (/proc stat utime+stime)", "<= 0.1 %", "%.3f %%",
        [](const Figures& f) { return f.cpuStatPercent; }, kGoalCpuPercent);
    row(
        "CPU of a core (threads' schedstat)", "<= 0.1 %", "%.3f %%", [](const Figures& f) { return f.cpuRunPercent; },
        kGoalCpuPercent);
    row(
        "queued check-in to the exchange, slowest", "<= 50 ms", "%.0f ms",
        [](const Figures& f) { return *std::max_element(f.checkInMs.begin(), f.checkInMs.end()); }, kGoalCheckInMs);
    row(
        "SIGTERM to exit", "<= 100 ms", "%.1f ms", [](const Figures& f) { return f.stopMs; }, kGoalStopMs);
    std::printf("\nthreads: %s%d now; each check-in, ms: %s%s now\n",
                before ? (std::to_string(before->threads) + " before, ").c_str() : "", now.threads,
                before ? (Each(before->checkInMs) + " before, ").c_str() : "", Each(now.checkInMs).c_str());
    std::printf("(/proc stat counts CPU in ticks of 1/%ld s: over %d s one tick is %.2f %% of a core)\n",
                sysconf(_SC_CLK_TCK), kIdleSeconds, 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / kIdleSeconds);
    return 0;
}
