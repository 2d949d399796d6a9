// SPDX-License-Identifier: MIT
// Driver throughput: inbound messages through Run with an in-memory host (trace on disk and
// discarded), the platform's appends of the same trace lines that set its floor, a line at full
// speed with charges and with noise, and the splitter on one big frame against many small ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "core/trace.h"
#include "line_hosts.h"
#include "link/receive.h"
#include "platform/platform.h"

#ifndef PBXLINK_BENCH_BUILD_TYPE
#define PBXLINK_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using pbxbench::LineHost;
using pbxbench::ScratchPlatform;

constexpr int kMessages = 1000;
// The number of recent charges a new one is compared with: the prelude of each run fills them.
constexpr int kWindow = 256;
constexpr int kFirstSequence = 1000;
constexpr int64_t kNoiseBytes = 16 << 20;
// A message through Run may cost at most this many times the floor of its two trace lines.
constexpr double kFloorGoal = 1.2;

const std::string kSampleCharge = pbxbench::PostChargeText(kFirstSequence, kFirstSequence);

// The acknowledgement the driver really writes for a charge, as the trace shows it.
std::string WrittenAcknowledgement() {
    ScratchPlatform os(false);
    LineHost host;
    host.line = pbxbench::Frame(kSampleCharge);
    host.ackGoal = 1;
    host.keepWritten = true;
    pbx::DriverState state;
    pbx::RunDriver(host.record, state, os);
    std::string ack = host.lastWritten;
    if (ack.size() >= 2 && ack.compare(ack.size() - 2, 2, "\r\n") == 0) ack.resize(ack.size() - 2);
    return ack;
}

// Distinct "PostCharge" messages through Run: acknowledgement, duplicate check against a full
// window of recent charges, summary and posting each, with the trace lines on disk or built
// and discarded.
void InboundThroughRun(benchmark::State& state, bool traceToDisk) {
    const std::string prelude = pbxbench::DistinctCharges(kFirstSequence, kWindow);
    const std::string line = pbxbench::DistinctCharges(kFirstSequence + kWindow, kMessages);
    ScratchPlatform os(traceToDisk);
    for (auto _ : state) {
        state.PauseTiming();
        pbx::DriverState driverState;
        {
            LineHost fill;
            fill.line = prelude;
            fill.ackGoal = kWindow;
            pbx::RunDriver(fill.record, driverState, os);
        }
        LineHost host;
        host.line = line;
        host.ackGoal = kMessages;
        state.ResumeTiming();
        pbx::RunDriver(host.record, driverState, os);
        state.PauseTiming();
        os.RemoveTraces();
        if (host.positiveAcks != kMessages || host.posted != kMessages) {
            state.SkipWithError("not every charge was acknowledged and posted once");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
void BM_InboundThroughRun(benchmark::State& state) { InboundThroughRun(state, true); }
void BM_InboundThroughRunNoTrace(benchmark::State& state) { InboundThroughRun(state, false); }
BENCHMARK(BM_InboundThroughRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboundThroughRunNoTrace)->Unit(benchmark::kMillisecond);

// The floor of a message's trace: the platform's append, as Run reaches it, of lines of the sizes
// Run writes (the received charge and the acknowledgement the driver really writes, each behind a
// time) to a file in the same directory, emptied as often as Run's is.
void TraceFloor(benchmark::State& state, bool bothLines) {
    ScratchPlatform os(true);
    HostInterface record{};
    record.TraceTag = "bench";
    const std::string ack = WrittenAcknowledgement();
    const std::string rx = "00:00:00 RX: " + kSampleCharge + " (" + pbx::HexDump(kSampleCharge) + ")";
    const std::string tx = "00:00:00 TX: " + ack + " (" + pbx::HexDump(ack) + ")";
    std::string name;
    pbx::TraceFileName(record, os, os.LocalNow(), name);
    const uint64_t limit = os.TraceFileLimit();
    pbx::Platform& platform = os;
    int count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform.AppendLine(name, rx, limit));
        if (bothLines) benchmark::DoNotOptimize(platform.AppendLine(name, tx, limit));
        if (++count % kMessages == 0) {
            state.PauseTiming();
            os.RemoveTraces();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    os.RemoveTraces();
}
// One received line; then the two lines every inbound message costs (received and sent).
void BM_TraceFloorOneLine(benchmark::State& state) { TraceFloor(state, false); }
void BM_TraceFloorPerMessage(benchmark::State& state) { TraceFloor(state, true); }
BENCHMARK(BM_TraceFloorOneLine);
BENCHMARK(BM_TraceFloorPerMessage);

// A line at full speed: ReadByte never runs dry. Charges: 1000 distinct ones over and over (a
// repeat is 1000 messages back, beyond the duplicate window), Run stopped after 1000
// acknowledgements. Noise: 0xFF that never forms a frame, Run stopped after 16 MiB; every pass
// of the loop then ends at the per-call read bound.
void BM_FullSpeedCharges(benchmark::State& state) {
    const std::string line = pbxbench::DistinctCharges(kFirstSequence, 1000);
    ScratchPlatform os(true);
    int64_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineHost host;
        host.mode = LineHost::Mode::kCycle;
        host.line = line;
        host.ackGoal = kMessages;
        pbx::DriverState driverState;
        state.ResumeTiming();
        pbx::RunDriver(host.record, driverState, os);
        state.PauseTiming();
        os.RemoveTraces();
        passes += host.polls;
        if (host.positiveAcks != kMessages || host.posted != kMessages) {
            state.SkipWithError("not every charge was acknowledged and posted once");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullSpeedCharges)->Unit(benchmark::kMillisecond);

void BM_FullSpeedNoise(benchmark::State& state) {
    ScratchPlatform os(true);
    int64_t passes = 0;
    int64_t mostPerPass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineHost host;
        host.mode = LineHost::Mode::kNoise;
        host.byteGoal = kNoiseBytes;
        pbx::DriverState driverState;
        state.ResumeTiming();
        pbx::RunDriver(host.record, driverState, os);
        state.PauseTiming();
        os.RemoveTraces();
        passes += host.polls;
        if (host.MostBytesPerPass() > mostPerPass) mostPerPass = host.MostBytesPerPass();
        if (host.overran) {
            state.SkipWithError("one read of the frame reader never came back from the noise");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kNoiseBytes);
    state.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
    state.counters["bytes_per_pass_max"] = static_cast<double>(mostPerPass);
}
BENCHMARK(BM_FullSpeedNoise)->Unit(benchmark::kMillisecond);

// One TraceLine on the system platform (clock, local time, executable path, the append) against
// the system platform's append of the same line to the same file.
void RemoveFile(const std::string& name) { std::filesystem::remove(name); }

std::string SystemTraceName(HostInterface& record) {
    record.TraceTag = "benchline";
    std::string name;
    pbx::TraceFileName(record, pbx::SystemPlatform(), pbx::SystemPlatform().LocalNow(), name);
    return name;
}

void BM_TraceLine(benchmark::State& state) {
    HostInterface record{};
    pbx::TraceState suspension;
    const std::string name = SystemTraceName(record);
    int count = 0;
    for (auto _ : state) {
        pbx::TraceLine(record, pbx::SystemPlatform(), suspension, pbx::kTraceReceived, kSampleCharge);
        if (++count % 10000 == 0) {
            state.PauseTiming();
            RemoveFile(name);
            state.ResumeTiming();
        }
    }
    RemoveFile(name);
}
BENCHMARK(BM_TraceLine);

void BM_AppendLine(benchmark::State& state) {
    HostInterface record{};
    const std::string name = SystemTraceName(record);
    const std::string line = "00:00:00 RX: " + kSampleCharge + " (" + pbx::HexDump(kSampleCharge) + ")";
    int count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pbx::SystemPlatform().AppendLine(name, line, pbx::kTraceFileLimit));
        if (++count % 10000 == 0) {
            state.PauseTiming();
            RemoveFile(name);
            state.ResumeTiming();
        }
    }
    RemoveFile(name);
}
BENCHMARK(BM_AppendLine);

// Splitting 2000 messages: in one frame of about 1 MiB, or in 2000 frames of one each.
void Split(benchmark::State& state, bool oneFrame) {
    const int messages = 2000;
    std::string line;
    if (oneFrame) {
        std::string text;
        for (int i = 0; i < messages; ++i) text += kSampleCharge + "\r\n";
        line = pbxbench::Frame(text);
    } else {
        for (int i = 0; i < messages; ++i) line += pbxbench::Frame(kSampleCharge + "\r\n");
    }
    ScratchPlatform os(false);
    for (auto _ : state) {
        LineHost host;
        host.line = line;
        pbx::DriverState driverState;
        pbx::Host facade(host.record, os);
        std::string message;
        int handed = 0;
        while (driverState.reader.Receive(facade, message) == 0 || host.next < host.line.size()) ++handed;
        benchmark::DoNotOptimize(handed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
void BM_SplitOneBigFrame(benchmark::State& state) { Split(state, true); }
void BM_SplitManySmallFrames(benchmark::State& state) { Split(state, false); }
BENCHMARK(BM_SplitOneBigFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitManySmallFrames)->Unit(benchmark::kMillisecond);

// Collects, over the repetitions, the least time per iteration and the highest rate of each
// counter of every benchmark: the shared machine only ever adds time.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                errors[name] = run.error_message;
                continue;
            }
            const double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (!seconds.count(name) || s < seconds[name]) seconds[name] = s;
            for (const auto& [counter, value] : run.counters) {
                auto& best = counters[name][counter];
                if (value.value > best) best = value.value;
            }
        }
    }
    bool Has(const std::string& name) const { return seconds.count(name) > 0; }
    double Counter(const std::string& name, const std::string& counter) {
        auto found = counters[name].find(counter);
        return found == counters[name].end() ? 0 : found->second;
    }
    std::map<std::string, double> seconds;
    std::map<std::string, std::string> errors;
    std::map<std::string, std::map<std::string, double>> counters;
};

void PrintSummary(Collector& c) {
    auto& s = c.seconds;
    std::printf("\nSummary (least time of the repetitions):\n");
    if (c.Has("BM_InboundThroughRun")) {
        const double perMessage = s["BM_InboundThroughRun"] / kMessages;
        std::printf(
            "  message through Run (%d distinct charges, full duplicate window, trace on disk): "
            "%.2f us, %.0f messages/s\n",
            kMessages, perMessage * 1e6, 1 / perMessage);
    }
    if (c.Has("BM_TraceFloorOneLine"))
        std::printf(
            "  trace floor, one line (the platform's append of the RX line, same size, same directory): "
            "%.2f us\n",
            s["BM_TraceFloorOneLine"] * 1e6);
    if (c.Has("BM_TraceFloorPerMessage"))
        std::printf("  trace floor, the two lines of a message (RX and TX): %.2f us\n",
                    s["BM_TraceFloorPerMessage"] * 1e6);
    if (c.Has("BM_InboundThroughRun") && c.Has("BM_TraceFloorPerMessage")) {
        const double ratio = s["BM_InboundThroughRun"] / kMessages / s["BM_TraceFloorPerMessage"];
        std::printf("  message through Run / two-line trace floor = %.3f (goal: at most %.1f, %s)\n", ratio, kFloorGoal,
                    ratio <= kFloorGoal ? "met" : "NOT met");
    }
    if (c.Has("BM_InboundThroughRunNoTrace")) {
        const double cpu = s["BM_InboundThroughRunNoTrace"] / kMessages;
        std::printf("  CPU part of a message (trace lines built, discarded by the platform): %.2f us, %.0f messages/s",
                    cpu * 1e6, 1 / cpu);
        if (c.Has("BM_InboundThroughRun"))
            std::printf(", %.0f%% of a message through Run", 100 * cpu / (s["BM_InboundThroughRun"] / kMessages));
        std::printf("\n");
        if (c.Has("BM_TraceFloorPerMessage")) {
            // What the goal leaves for the CPU part: a fifth of the floor at 1.2.
            const double floor = s["BM_TraceFloorPerMessage"];
            std::printf(
                "  two-line floor + CPU part = %.2f us (message through Run %.2f us); the goal allows a CPU "
                "part of %.2f us over this floor\n",
                (floor + cpu) * 1e6, c.Has("BM_InboundThroughRun") ? s["BM_InboundThroughRun"] / kMessages * 1e6 : 0.0,
                (kFloorGoal - 1) * floor * 1e6);
        }
    }
    if (c.Has("BM_FullSpeedCharges")) {
        const double perMessage = s["BM_FullSpeedCharges"] / kMessages;
        std::printf("  line at full speed, charges: %.0f messages/s (%.2f us each), %.0f passes/s\n", 1 / perMessage,
                    perMessage * 1e6, c.Counter("BM_FullSpeedCharges", "passes"));
    }
    if (c.Has("BM_FullSpeedNoise"))
        std::printf(
            "  line at full speed, noise 0xFF: %.1f MiB/s, %.0f passes/s (PollLink and StopRequested each), "
            "at most %.0f bytes per pass\n",
            static_cast<double>(kNoiseBytes) / s["BM_FullSpeedNoise"] / (1 << 20),
            c.Counter("BM_FullSpeedNoise", "passes"), c.Counter("BM_FullSpeedNoise", "bytes_per_pass_max"));
    else if (c.errors.count("BM_FullSpeedNoise"))
        std::printf("  line at full speed, noise 0xFF: %s\n", c.errors["BM_FullSpeedNoise"].c_str());
    if (c.Has("BM_TraceLine") && c.Has("BM_AppendLine"))
        std::printf("  trace line / its platform append = %.2f (%.2f us against %.2f us)\n",
                    s["BM_TraceLine"] / s["BM_AppendLine"], s["BM_TraceLine"] * 1e6, s["BM_AppendLine"] * 1e6);
    const double big = c.Counter("BM_SplitOneBigFrame", "bytes_per_second");
    const double small = c.Counter("BM_SplitManySmallFrames", "bytes_per_second");
    if (big > 0 && small > 0)
        std::printf(
            "  split one 1 MiB frame / 2000 small frames = %.2f per byte (goal 1.2; %.2f ns/byte against %.2f)\n",
            small / big, 1e9 / big, 1e9 / small);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "pbxlink driver benchmark, built %s%s. A \"Library was built as DEBUG\" warning below, if shown, is "
        "about Debian's Google Benchmark library itself, not about this program's build.\n",
        PBXLINK_BENCH_BUILD_TYPE,
#ifdef NDEBUG
        " (NDEBUG)"
#else
        " (assertions on)"
#endif
    );
    std::fflush(stdout);
    // Five repetitions unless asked otherwise; the summary takes the fastest of each.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    bool given = false;
    for (int i = 1; i < argc; ++i) given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) args.push_back(repetitions.data());
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintSummary(collector);
    benchmark::Shutdown();
    return 0;
}
