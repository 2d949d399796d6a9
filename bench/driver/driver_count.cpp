// SPDX-License-Identifier: MIT
// A plain driver of Run for instruction counts (callgrind) and quick timings: one workload, a
// given size, the fastest of some repetitions. Builds against earlier drivers too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/run.h"
#include "line_hosts.h"

namespace {

using pbxbench::LineHost;

// Fills the window of recently posted charges, so that every measured charge meets a full one.
constexpr int kWindow = 256;
// With 256 charges in the prelude, the measured ones start at Sequence 1256; the largest allowed
// size, 30000, ends at 31255, still five digits, so every text keeps the same length.
constexpr int kFirstSequence = 1000;

// The host's counters are copied out here because LineHost cannot be copied and ends with RunOnce.
struct Outcome {
    double seconds = 0;
    LineHost::Mode mode{};
    int64_t acks = 0, positiveAcks = 0, posted = 0, polls = 0, bytes = 0, mostBytesPerPass = 0;
    bool overran = false;
};

// Platform, driver state and host are new on each call, so no repetition inherits the recent
// charges of the one before. The texts come in ready-made to keep their building out of the time.
// A workload that matches no name here runs as noise, so main has to check the name first.
Outcome RunOnce(const std::string& workload, int64_t size, const std::string& charges, const std::string& stream) {
    pbxbench::ScratchPlatform os(workload != "charges-notrace");
    pbx::DriverState state;
    LineHost host;
    if (workload == "charges" || workload == "charges-notrace") {
        // The prelude shares state with the measured run, which is what leaves the window full,
        // but has a host of its own, so the measured counters start at zero.
        LineHost prelude;
        prelude.line = pbxbench::DistinctCharges(kFirstSequence, kWindow);
        prelude.ackGoal = kWindow;
        pbx::RunDriver(prelude.record, state, os);
        host.line = charges;
        // Negative acknowledgements count towards this goal too. If a message is lost, the finite
        // line still ends the run after more than 1000 idle polls, and the shortfall shows in the
        // counters.
        host.ackGoal = size;
    } else if (workload == "stream") {
        host.mode = LineHost::Mode::kCycle;
        // The line wraps after 1000 charges, so a repeat comes well after the 256 most recent
        // ones; a size of 2500 goes round two and a half times.
        host.line = stream;
        host.ackGoal = size;
    } else {
        host.mode = LineHost::Mode::kNoise;
        host.byteGoal = size;
    }
    const auto start = std::chrono::steady_clock::now();
    pbx::RunDriver(host.record, state, os);
    Outcome out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.mode = host.mode;
    out.acks = host.acks;
    out.positiveAcks = host.positiveAcks;
    out.posted = host.posted;
    out.polls = host.polls;
    out.bytes = host.bytesRead;
    out.mostBytesPerPass = host.MostBytesPerPass();
    out.overran = host.overran;
    // Done after the clock is read, so the deletion costs no measured time and the next repetition
    // starts without old traces.
    os.RemoveTraces();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "charges") && std::strcmp(argv[1], "charges-notrace") &&
                     std::strcmp(argv[1], "stream") && std::strcmp(argv[1], "noise"))) {
        std::fprintf(
            stderr,
            "usage: %s charges|charges-notrace|stream|noise [SIZE] [REPETITIONS]\n"
            "  charges          SIZE distinct charges through Run after %d that fill the window (trace on disk)\n"
            "  charges-notrace  the same with the trace lines built and discarded\n"
            "  stream           an endless line of charges, Run stopped after SIZE acknowledgements\n"
            "  noise            an endless line of 0xFF, Run stopped after SIZE bytes\n",
            argv[0], kWindow);
        return 2;
    }
    const std::string workload = argv[1];
    const int64_t size = argc > 2 ? std::atoll(argv[2]) : (workload == "noise" ? 16 << 20 : 1000);
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 1;
    // Text that is not a number becomes 0 in atoll and atoi and is refused here. The stream needs
    // no upper limit, as its Sequences stay within 1000 to 1999.
    if (size <= 0 || repetitions <= 0 || (workload.rfind("charges", 0) == 0 && size > 30000)) {
        std::fprintf(stderr, "SIZE must be positive (charges at most 30000, within the Sequence range)\n");
        return 2;
    }
    const std::string charges = workload.rfind("charges", 0) == 0
                                    ? pbxbench::DistinctCharges(kFirstSequence + kWindow, static_cast<int>(size))
                                    : "";
    const std::string stream = workload == "stream" ? pbxbench::DistinctCharges(kFirstSequence, 1000) : "";

    Outcome best;
    for (int r = 0; r < repetitions; ++r) {
        const Outcome o = RunOnce(workload, size, charges, stream);
        // The first outcome is taken unconditionally: the initial 0 seconds would beat every real
        // time.
        if (r == 0 || o.seconds < best.seconds) best = o;
    }
    std::printf("%s size %lld: fastest of %d %.6f s\n", workload.c_str(), static_cast<long long>(size), repetitions,
                best.seconds);
    if (workload == "noise") {
        std::printf("  %.1f MiB/s, %.0f passes/s, %lld passes, at most %lld bytes in one pass%s\n",
                    best.bytes / best.seconds / (1 << 20), best.polls / best.seconds,
                    static_cast<long long>(best.polls), static_cast<long long>(best.mostBytesPerPass),
                    best.overran ? " (OVERRUN: one read never came back)" : "");
    } else {
        std::printf("  %.2f us per message, %.0f messages/s; acknowledgements %lld (positive %lld), posted %lld\n",
                    best.seconds / static_cast<double>(size) * 1e6, static_cast<double>(size) / best.seconds,
                    static_cast<long long>(best.acks), static_cast<long long>(best.positiveAcks),
                    static_cast<long long>(best.posted));
    }
    // Equality catches a charge posted twice as well as one lost or refused. Noise has nothing to
    // acknowledge, so it passes when the reads stopped before the overrun limit.
    const bool answered = workload == "noise" ? !best.overran : best.positiveAcks == size && best.posted == size;
    if (!answered) std::printf("  the driver did not answer the workload in full\n");
    return answered ? 0 : 1;
}
