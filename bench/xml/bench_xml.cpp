// SPDX-License-Identifier: MIT
// Benchmark of the XML reader against pugixml, RapidXML, tinyxml2, expat and libxml2: the driver's
// "PostCharge" message; a 20 MB export, visited (every element reached) and touched (every name,
// attribute and text read, with a checksum compared across readers); the export at 1, 10 and 100 MB
// for the cost per byte; and stray end tags whose names collide in an unkeyed hash. Every time has
// the page faults per load beside it. Ends with one line per workload: the time of pbxlink divided
// by each peer's.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "documents.h"
#include "readers.h"
#include "xml/document.h"

// Heap accounting for the memory figures: on only while the reader's own Load is measured.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long long> gLiveBytes{0};
std::atomic<long long> gPeakBytes{0};

void* CountedAllocate(size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (gCounting.load(std::memory_order_relaxed)) {
        const long long live = gLiveBytes += static_cast<long long>(malloc_usable_size(p));
        long long peak = gPeakBytes.load();
        while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}

void CountedRelease(void* p) noexcept {
    if (p != nullptr && gCounting.load(std::memory_order_relaxed))
        gLiveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { CountedRelease(p); }
void operator delete[](void* p) noexcept { CountedRelease(p); }
void operator delete(void* p, size_t) noexcept { CountedRelease(p); }
void operator delete[](void* p, size_t) noexcept { CountedRelease(p); }

namespace {

// Open elements of the stray-end-tag documents.
constexpr size_t kStrayElements = 20000;

using pbxbench::MessageReads;
using pbxbench::Reader;
using pbxbench::Readers;

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One figure: the least time per load over the repetitions (the machine's other work only ever adds
// time) and the page faults per load beside it.
struct Figure {
    double ns = -1;
    double faults = -1;
};

// Keeps the least wall time per iteration of every Google Benchmark run, with its page faults, and
// prints the usual table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            const std::string& name = run.run_name.function_name;  // as registered, without "/repeats:n/real_time"
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            auto it = figures.find(name);
            if (it == figures.end() || ns < it->second.ns) {
                auto faults = run.counters.find("faults");
                figures[name] = Figure{ns, faults != run.counters.end() ? faults->second.value : -1};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Figure> figures;
};

// How the heap of a large-document run is set up. Each run has a process of its own, forked before
// any reader has run, so that no reader's freed memory decides another's figure.
enum class Heap {
    Fresh,   // large blocks mapped anew for every load and the heap's top given back: every load
             // touches fresh memory, as the first load of a process does
    Reused,  // nothing given back to the system: after the first load every load finds its memory
};

// The result of one call of a function in a child process forked for it; false when the child failed.
template <class Out>
bool Forked(const std::function<Out()>& run, Out& out) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const Out result = run();
        const ssize_t written = write(pipeEnds[1], &result, sizeof result);
        std::fflush(stdout);
        _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(pipeEnds[1]);
    const ssize_t got = child > 0 ? read(pipeEnds[0], &out, sizeof out) : -1;
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The heap settings of this process and of every child, made before any document exists: large
// blocks are mapped for each allocation and unmapped when freed, and the heap's top is given back,
// so that the process never holds freed memory that a child could find in place of fresh memory.
void FreshMemoryHeap() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

// Loads a document again and again in a child process: the least time of a load and the mean page
// faults of a load, after one load that is not counted; at least three loads and about half a second.
// The first load's result comes back for the caller to compare readers by.
Figure InFreshProcess(Heap heap, const std::function<uint64_t()>& load, uint64_t& result) {
    struct Out {
        double ns;
        double faults;
        uint64_t result;
    } out{};
    const bool ran = Forked<Out>(
        [&] {
            if (heap == Heap::Reused) {
                mallopt(M_MMAP_MAX, 0);
                mallopt(M_TRIM_THRESHOLD, -1);
            }
            Out figures{1e300, 0, load()};
            long faults = 0;
            int loads = 0;
            double total = 0;
            while (loads < 3 || (total < 0.5e9 && loads < 200)) {
                const long before = MinorFaults();
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(load());
                const double ns =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                faults += MinorFaults() - before;
                figures.ns = std::min(figures.ns, ns);
                total += ns;
                ++loads;
            }
            figures.faults = static_cast<double>(faults) / loads;
            return figures;
        },
        out);
    if (!ran) return {};
    result = out.result;
    return Figure{out.ns, out.faults};
}

// Where the reader of a "<workload>/<reader>" figure comes from, in short: "built here" or Debian's
// shared library; the list at the start says which version and which flags.
const char* OriginOf(const std::string& figure) {
    const std::string reader = figure.substr(figure.rfind('/') + 1);
    for (const Reader& r : Readers())
        if (reader == r.name) return std::strncmp(r.origin, "Debian", 6) == 0 ? "[Debian's .so]" : "[built here]";
    return "";
}

struct Sized {
    std::string label;
    std::string text;
};

using Figures = std::map<std::string, Figure>;  // by "<workload>/<reader>"

Figure Find(const Figures& figures, const std::string& name) {
    auto it = figures.find(name);
    return it == figures.end() ? Figure{} : it->second;
}

// "<workload>: pbxlink/pugixml = R ..." from the summed times of the groups, then the page faults
// per load of every reader (summed over the groups as well).
void RatioLine(const Figures& figures, const std::string& workload, const std::vector<std::string>& groups) {
    std::string line = workload + ":";
    std::string faults = "  page faults per load:";
    for (size_t i = 0; i < Readers().size(); ++i) {
        double ours = 0;
        double theirs = 0;
        double faultSum = 0;
        bool complete = true;
        for (const std::string& group : groups) {
            const Figure a = Find(figures, group + "/" + Readers()[0].name);
            const Figure b = Find(figures, group + "/" + Readers()[i].name);
            complete = complete && a.ns > 0 && b.ns > 0;
            ours += a.ns;
            theirs += b.ns;
            faultSum += b.faults;
        }
        char text[96];
        std::snprintf(text, sizeof text, " %s %.0f", Readers()[i].name, faultSum);
        faults += text;
        if (i == 0) continue;
        if (complete)
            std::snprintf(text, sizeof text, "%.2f", ours / theirs);
        else
            std::snprintf(text, sizeof text, "n/a");
        line += std::string(i == 1 ? " " : "  ") + "pbxlink/" + Readers()[i].name + " = " + text;
    }
    std::printf("%s\n%s\n", line.c_str(), faults.c_str());
}

// The element table and the heap that Load takes for a document, beyond its copy of the text.
void MemoryFigures(const std::string& text) {
    gLiveBytes = 0;
    gPeakBytes = 0;
    gCounting = true;
    long long elements = 0;
    long long tableBytes = 0;
    {
        pbx::XmlDocument doc;
        doc.Load(text);
        elements = doc.UsedCount() - 1;
        tableBytes = static_cast<long long>(doc.TableSize()) * static_cast<long long>(sizeof(pbx::ElementRecord));
    }
    gCounting = false;
    const long long peak = gPeakBytes.load();
    const long long beyondText = peak - static_cast<long long>(text.size() + 1);
    std::printf(
        "memory, %.0f MB export: %lld elements; element table %lld records of 32 bytes = %.1f bytes per element; "
        "peak heap during Load %.1f MB = text copy %.1f MB + %.1f MB (%.1f bytes per element)\n",
        text.size() / 1e6, elements, tableBytes / 32, static_cast<double>(tableBytes) / elements, peak / 1e6,
        (text.size() + 1) / 1e6, beyondText / 1e6, static_cast<double>(beyondText) / elements);
}

// Google Benchmark's loop with the page faults of its iterations as a counter.
template <class Body>
void WithFaults(benchmark::State& state, size_t bytes, Body body) {
    const long before = MinorFaults();
    for (auto _ : state) body();
    state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - before),
                                                  benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
    FreshMemoryHeap();
    xmlInitParser();
    const std::vector<Reader>& readers = Readers();
    const std::string& message = pbxbench::PostChargeMessage();
    const std::string large = pbxbench::HotelExport(20u << 20);
    const std::vector<Sized> scales = {
        {"1MB", pbxbench::HotelExport(1u << 20)},
        {"10MB", pbxbench::HotelExport(10u << 20)},
        {"100MB", pbxbench::HotelExport(100u << 20)},
    };

    // Every reader must read the same before any is timed: the message here, the large documents
    // in children (so that no large block is ever freed in this process), where every run's result is
    // compared with pbxlink's.
    MessageReads expected;
    readers[0].readMessage(message, expected);
    if (expected.count != 7 || expected.command != "PostCharge" || expected.sequence != "12345") {
        std::fprintf(stderr, "pbxlink misreads the message\n");
        return 1;
    }
    for (const Reader& reader : readers) {
        MessageReads reads;
        reader.readMessage(message, reads);
        if (!(reads == expected)) {
            std::fprintf(stderr, "%s reads the message differently\n", reader.name);
            return 1;
        }
    }
    uint64_t elements = 0;
    uint64_t checksum = 0;
    if (!Forked<uint64_t>([&] { return readers[0].visitAll(large); }, elements) ||
        !Forked<uint64_t>([&] { return readers[0].touchAll(large); }, checksum)) {
        std::fprintf(stderr, "pbxlink failed on the export\n");
        return 1;
    }
    std::printf("readers:\n");
    for (const Reader& reader : readers) std::printf("  %-12s %s\n", reader.name, reader.origin);
    std::printf(
        "message %zu bytes, 7 data elements; export %zu bytes, %llu elements, touch checksum %016llx, "
        "required of every reader\n",
        message.size(), large.size(), static_cast<unsigned long long>(elements),
        static_cast<unsigned long long>(checksum));

    // Stray end tags under many open elements, their names colliding in an unkeyed hash or not: the
    // parse must cost the same per byte either way.
    const std::string colliding = pbxbench::StrayEndTags(kStrayElements, pbxbench::kCollidingOpenName,
                                                         pbxbench::kCollidingStrayName);
    const std::string distinct = pbxbench::StrayEndTags(kStrayElements, pbxbench::kCollidingOpenName,
                                                        pbxbench::kDistinctStrayName);
    for (const auto& [text, stray] :
         {std::pair{&colliding, pbxbench::kCollidingStrayName}, std::pair{&distinct, pbxbench::kDistinctStrayName}}) {
        pbx::XmlDocument doc;
        const std::string error = "No start tag for end tag '" + std::string(stray) + "' at offset " +
                                  std::to_string(3 + kStrayElements * (std::strlen(pbxbench::kCollidingOpenName) + 2));
        if (doc.Load(*text) || doc.ErrorText() != error ||
            doc.UsedCount() != static_cast<int32_t>(kStrayElements) + 2) {
            std::fprintf(stderr, "pbxlink misreads the stray end tags: %s\n", doc.ErrorText().c_str());
            return 1;
        }
    }

    // The large documents, each reader and heap state in a process of its own.
    std::printf(
        "\nlarge documents, each reader in a process of its own forked before any reader ran; the least time "
        "of a load, page faults per load:\n");
    Figures figures;
    auto largeRun = [&](const std::string& name, Heap heap, const std::function<uint64_t()>& load, uint64_t want) {
        uint64_t result = 0;
        const Figure figure = InFreshProcess(heap, load, result);
        if (figure.ns < 0 || result != want) {
            std::fprintf(stderr, "%s: the run failed or read differently (%llu, pbxlink %llu)\n", name.c_str(),
                         static_cast<unsigned long long>(result), static_cast<unsigned long long>(want));
            std::exit(1);
        }
        figures[name] = figure;
        std::printf("  %-34s %10.3f ms %10.0f faults  %s\n", name.c_str(), figure.ns / 1e6, figure.faults,
                    OriginOf(name));
    };
    for (Heap heap : {Heap::Fresh, Heap::Reused}) {
        const std::string suffix = heap == Heap::Fresh ? "" : "-reused";
        for (const Reader& reader : readers)
            largeRun(
                "visit" + suffix + "/" + reader.name, heap, [&] { return reader.visitAll(large); }, elements);
        for (const Reader& reader : readers)
            largeRun(
                "touch" + suffix + "/" + reader.name, heap, [&] { return reader.touchAll(large); }, checksum);
    }
    for (const Sized& scale : scales) {
        uint64_t count = 0;
        if (!Forked<uint64_t>([&] { return readers[0].visitAll(scale.text); }, count)) return 1;
        for (const Reader& reader : readers)
            largeRun(
                "scale-" + scale.label + "/" + reader.name, Heap::Fresh, [&] { return reader.visitAll(scale.text); },
                count);
        // pbxlink once more with one document for all loads, as the driver keeps its document: its
        // text buffer and element table are reused, without the first touch of fresh memory.
        auto doc = std::make_shared<pbx::XmlDocument>();
        largeRun(
            "reused-" + scale.label + "/pbxlink", Heap::Fresh,
            [&, doc] { return pbxbench::PbxlinkVisitReusing(*doc, scale.text); }, count);
    }
    for (const auto& [name, text] :
         {std::pair{"stray-colliding/pbxlink", &colliding}, std::pair{"stray-distinct/pbxlink", &distinct}})
        largeRun(
            name, Heap::Fresh,
            [text = text] {
                pbx::XmlDocument doc;
                return static_cast<uint64_t>(doc.Load(*text));
            },
            0);

    // The message in this process: small enough that no load maps fresh memory.
    for (const Reader& reader : readers) {
        benchmark::RegisterBenchmark((std::string("message/") + reader.name).c_str(),
                                     [&message, &reader](benchmark::State& state) {
                                         MessageReads reads;
                                         WithFaults(state, message.size(), [&] {
                                             reader.readMessage(message, reads);
                                             benchmark::DoNotOptimize(reads.count);
                                         });
                                     })
            ->UseRealTime()
            ->Repetitions(5);
    }
    std::printf(
        "\nnote: a line \"***WARNING*** Library was built as DEBUG\" below is Google Benchmark's own library "
        "(the system's libbenchmark) speaking of itself; pbxlink and this benchmark are built %s\n",
#if defined(NDEBUG)
        "with NDEBUG (release)"
#else
        "WITHOUT NDEBUG: their figures are not the release's"
#endif
    );
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    for (const auto& [name, figure] : collector.figures) figures[name] = figure;

    std::printf("\ncost per byte (ns/byte), fresh memory:");
    for (const Sized& scale : scales) std::printf("  %8s", scale.label.c_str());
    std::printf("  spread\n");
    std::vector<std::pair<std::string, std::string>> rows;  // label, benchmark group prefix and reader
    for (const Reader& reader : readers) rows.emplace_back(reader.name, std::string("scale-%s/") + reader.name);
    rows.emplace_back("pbxlink, document reused", "reused-%s/pbxlink");
    for (const auto& [label, pattern] : rows) {
        std::printf("  %-36s", label.c_str());
        double low = 1e30;
        double high = 0;
        for (const Sized& scale : scales) {
            const size_t at = pattern.find("%s");
            const std::string name = pattern.substr(0, at) + scale.label + pattern.substr(at + 2);
            const double ns = Find(figures, name).ns;
            const double perByte = ns > 0 ? ns / static_cast<double>(scale.text.size()) : -1;
            if (perByte > 0) {
                low = std::min(low, perByte);
                high = std::max(high, perByte);
            }
            std::printf("  %8.3f", perByte);
        }
        std::printf("  %5.1f%%\n", high > 0 ? (high - low) / low * 100 : 0.0);
    }
    {
        const double hostile = Find(figures, "stray-colliding/pbxlink").ns / static_cast<double>(colliding.size());
        const double plain = Find(figures, "stray-distinct/pbxlink").ns / static_cast<double>(distinct.size());
        const double exportCost = Find(figures, "scale-1MB/pbxlink").ns /
                                  static_cast<double>(scales.front().text.size());
        std::printf(
            "stray end tags under %zu open elements (%.2f MB): colliding names %.3f ns/byte, distinct names %.3f "
            "ns/byte, colliding/distinct = %.2f; 1 MB export %.3f ns/byte\n",
            kStrayElements, colliding.size() / 1e6, hostile, plain, hostile / plain, exportCost);
    }
    MemoryFigures(large);
    MemoryFigures(scales.back().text);
    std::printf("\n");

    std::printf("pbxlink and the readers marked built here are compiled with %s; pugixml below is %s\n",
                PBXBENCH_BUILD_FLAGS, Readers()[1].origin);
    RatioLine(figures, "message", {"message"});
    RatioLine(figures, "visit, 20 MB, fresh memory", {"visit"});
    RatioLine(figures, "visit, 20 MB, memory reused", {"visit-reused"});
    RatioLine(figures, "touch, 20 MB, fresh memory", {"touch"});
    RatioLine(figures, "touch, 20 MB, memory reused", {"touch-reused"});
    std::vector<std::string> scaleGroups;
    for (const Sized& scale : scales) scaleGroups.push_back("scale-" + scale.label);
    RatioLine(figures, "scaling, visit 1+10+100 MB, fresh memory", scaleGroups);
    xmlCleanupParser();
    return 0;
}
