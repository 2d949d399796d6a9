// Driver throughput: inbound messages through Run with an in-memory host, the trace file
// calls that set its floor, and the splitter on one big frame against many small ones.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/trace.h"
#include "link/receive.h"
#include "platform/platform.h"

namespace {

const std::string kPostCharge =
    "<Msg Command=\"PostCharge\" Sequence=\"1\"><Data Field=\"CallingNumber\" Value=\"101\"/>"
    "<Data Field=\"CalledNumber\" Value=\"0123456789\"/><Data Field=\"Duration\" Value=\"75\"/>"
    "<Data Field=\"Charge\" Value=\"1.50\"/><Data Field=\"Impulses\" Value=\"3\"/>"
    "<Data Field=\"Date\" Value=\"2017-05-22\"/><Data Field=\"Time\" Value=\"07:09:12\"/></Msg>";

std::string Frame(const std::string& text) { return "\x02" "00" + text + "\x03"; }

// A host that serves bytes from memory and discards everything the driver reports.
struct MemoryHost {
    std::string line;
    size_t next = 0;
    bool stopWhenDrained = true;
    HostInterface record{};

    MemoryHost() {
        record.InstanceName = reinterpret_cast<PbxInstance>(this);
        record.ReadByte = [](PbxInstance i, unsigned char* b) -> int32_t {
            auto& h = Self(i);
            if (h.next >= h.line.size()) return 1;
            *b = static_cast<unsigned char>(h.line[h.next++]);
            return 0;
        };
        record.WriteBytes = [](PbxInstance, const char*, int32_t) -> int32_t { return 0; };
        record.StopRequested = [](PbxInstance i) -> int32_t { return Self(i).next >= Self(i).line.size(); };
        record.LogEvent = [](PbxInstance, const DateTimeValue*, const char*) -> int32_t { return 0; };
        record.PostCallCharge = [](PbxInstance, int32_t, const DateTimeValue*, const DateTimeValue*,
                                   const DateTimeSpanValue*, const char*, int32_t, double, const char*) -> int32_t {
            return 0;
        };
        record.FetchRequest = [](PbxInstance, RequestRecord*) -> int32_t { return 1; };
        record.PollLink = [](PbxInstance) -> int32_t { return 0; };
        record.TraceTag = "bench";
        record.TraceNumber = 1;
    }
    static MemoryHost& Self(PbxInstance i) { return *reinterpret_cast<MemoryHost*>(const_cast<char*>(i)); }
};

// The system platform with the executable placed in a scratch directory, or with the trace
// file calls left out when only the splitting is measured.
class BenchPlatform : public pbx::Platform {
public:
    explicit BenchPlatform(bool traceToDisk) : traceToDisk_(traceToDisk) {
        dir_ = (std::filesystem::temp_directory_path() / "pbxlink-bench").string();
        std::filesystem::create_directories(dir_);
    }
    int64_t MonotonicMs() override { return pbx::SystemPlatform().MonotonicMs(); }
    pbx::LocalDateTime LocalNow() override { return pbx::SystemPlatform().LocalNow(); }
    bool ExecutablePath(std::string& path) override {
        path = dir_ + "/bench";
        return true;
    }
    char PathSeparator() const override { return '/'; }
    pbx::AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        return traceToDisk_ ? pbx::SystemPlatform().AppendLine(path, bytes, limit) : pbx::AppendResult::kWritten;
    }
    void RemoveTraces() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    }

private:
    bool traceToDisk_;
    std::string dir_;
};

// Inbound "PostCharge" messages through Run: acknowledgement, summary and posting each.
void BM_InboundThroughRun(benchmark::State& state) {
    const int messages = 1000;
    std::string line;
    for (int i = 0; i < messages; ++i) line += Frame(kPostCharge);
    BenchPlatform os(true);
    for (auto _ : state) {
        MemoryHost host;
        host.line = line;
        pbx::DriverState driverState;
        pbx::RunDriver(host.record, driverState, os);
        state.PauseTiming();
        os.RemoveTraces();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_InboundThroughRun)->Unit(benchmark::kMillisecond);

// The trace file calls one inbound message makes: a received line and a sent line.
void BM_TraceFloorPerMessage(benchmark::State& state) {
    BenchPlatform os(true);
    HostInterface record{};
    record.TraceTag = "bench";
    const std::string ack =
        "<Msg Command=\"Acknowledgment\" Sequence=\"1\"><Data Field=\"Success\" Value=\"TRUE\"/><Data "
        "Field=\"ErrorCode\" Value=\"0\"/><Data Field=\"ErrorMsg\" Value=\"OK\"/></Msg>";
    const std::string rx = "00:00:00 RX: " + kPostCharge + " (" + pbx::HexDump(kPostCharge) + ")";
    const std::string tx = "00:00:00 TX: " + ack + " (" + pbx::HexDump(ack) + ")";
    std::string name;
    pbx::TraceFileName(record, os, os.LocalNow(), name);
    int count = 0;
    for (auto _ : state) {
        for (const std::string* line : {&rx, &tx}) {
            int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            lseek(fd, 0, SEEK_END);
            benchmark::DoNotOptimize(write(fd, line->data(), line->size()));
            benchmark::DoNotOptimize(write(fd, "\r\n", 2));
            close(fd);
        }
        if (++count % 10000 == 0) {
            state.PauseTiming();
            os.RemoveTraces();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    os.RemoveTraces();
}
BENCHMARK(BM_TraceFloorPerMessage);

// One TraceLine on the system platform (clock, local time, executable path, file calls)
// against the open, positioning, two writes and close it makes.
void RemoveFile(const std::string& name) { std::filesystem::remove(name); }

std::string SystemTraceName(HostInterface& record) {
    record.TraceTag = "benchline";
    std::string name;
    pbx::TraceFileName(record, pbx::SystemPlatform(), pbx::SystemPlatform().LocalNow(), name);
    return name;
}

void BM_TraceLine(benchmark::State& state) {
    HostInterface record{};
    pbx::TraceSuspension suspension;
    const std::string name = SystemTraceName(record);
    int count = 0;
    for (auto _ : state) {
        pbx::TraceLine(record, pbx::SystemPlatform(), suspension, pbx::kTraceReceived, kPostCharge);
        if (++count % 10000 == 0) {
            state.PauseTiming();
            RemoveFile(name);
            state.ResumeTiming();
        }
    }
    RemoveFile(name);
}
BENCHMARK(BM_TraceLine);

void BM_OpenAppendClose(benchmark::State& state) {
    HostInterface record{};
    const std::string name = SystemTraceName(record);
    const std::string line = "00:00:00 RX: " + kPostCharge + " (" + pbx::HexDump(kPostCharge) + ")";
    int count = 0;
    for (auto _ : state) {
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        lseek(fd, 0, SEEK_END);
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
        benchmark::DoNotOptimize(write(fd, "\r\n", 2));
        close(fd);
        if (++count % 10000 == 0) {
            state.PauseTiming();
            RemoveFile(name);
            state.ResumeTiming();
        }
    }
    RemoveFile(name);
}
BENCHMARK(BM_OpenAppendClose);

// Splitting 2000 messages: in one frame of about 1 MiB, or in 2000 frames of one each.
void Split(benchmark::State& state, bool oneFrame) {
    const int messages = 2000;
    std::string line;
    if (oneFrame) {
        std::string text;
        for (int i = 0; i < messages; ++i) text += kPostCharge + "\r\n";
        line = Frame(text);
    } else {
        for (int i = 0; i < messages; ++i) line += Frame(kPostCharge + "\r\n");
    }
    BenchPlatform os(false);
    for (auto _ : state) {
        MemoryHost host;
        host.line = line;
        pbx::DriverState driverState;
        pbx::Host facade(host.record, os);
        std::string message;
        int handed = 0;
        while (pbx::ReceiveMessage(facade, driverState, message) == 0 || host.next < host.line.size()) ++handed;
        benchmark::DoNotOptimize(handed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
void BM_SplitOneBigFrame(benchmark::State& state) { Split(state, true); }
void BM_SplitManySmallFrames(benchmark::State& state) { Split(state, false); }
BENCHMARK(BM_SplitOneBigFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitManySmallFrames)->Unit(benchmark::kMillisecond);

// Collects the mean time of each benchmark for the summary lines.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            // The fastest of the repetitions: the least disturbed by other work on the machine.
            const std::string name = run.run_name.function_name;
            const double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (!seconds.count(name) || s < seconds[name]) seconds[name] = s;
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end() && bytes->second.value > 0) {
                const double perByte = 1.0 / bytes->second.value;
                if (!secondsPerByte.count(name) || perByte < secondsPerByte[name]) secondsPerByte[name] = perByte;
            }
        }
    }
    std::map<std::string, double> seconds;
    std::map<std::string, double> secondsPerByte;
};

}  // namespace

int main(int argc, char** argv) {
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
    auto& s = collector.seconds;
    if (s.count("BM_InboundThroughRun") && s.count("BM_TraceFloorPerMessage")) {
        const double perMessage = s["BM_InboundThroughRun"] / 1000;
        std::printf("inbound message through Run: %.1f us, %.0f messages/s\n", perMessage * 1e6, 1 / perMessage);
        std::printf("inbound message / trace floor = %.2f (goal 1.5)\n", perMessage / s["BM_TraceFloorPerMessage"]);
    }
    if (s.count("BM_TraceLine") && s.count("BM_OpenAppendClose"))
        std::printf("trace line / open-append-close = %.2f (%.1f us against %.1f us)\n",
                    s["BM_TraceLine"] / s["BM_OpenAppendClose"], s["BM_TraceLine"] * 1e6, s["BM_OpenAppendClose"] * 1e6);
    auto& b = collector.secondsPerByte;
    if (b.count("BM_SplitOneBigFrame") && b.count("BM_SplitManySmallFrames"))
        std::printf("split one 1 MiB frame / 2000 small frames = %.2f per byte (goal 1.2; %.2f ns/byte against %.2f)\n",
                    b["BM_SplitOneBigFrame"] / b["BM_SplitManySmallFrames"], b["BM_SplitOneBigFrame"] * 1e9,
                    b["BM_SplitManySmallFrames"] * 1e9);
    benchmark::Shutdown();
    return 0;
}
