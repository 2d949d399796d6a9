// Benchmark of the XML reader against pugixml, RapidXML, tinyxml2, expat and libxml2: the driver's
// "PostCharge" message, a 20 MB export, and the same export at 1, 10 and 100 MB for the cost per
// byte. Ends with one line per workload: the time of pbxlink divided by each peer's.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (p != nullptr && gCounting.load(std::memory_order_relaxed)) gLiveBytes -= static_cast<long long>(malloc_usable_size(p));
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

// Keeps the wall time per iteration of every benchmark, the least of its repetitions (the machine's
// other work only ever adds time), and prints the usual table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            const std::string& name = run.run_name.function_name;  // as registered, without "/repeats:n/real_time"
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            auto it = nanoseconds.find(name);
            if (it == nanoseconds.end() || ns < it->second) nanoseconds[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

struct Sized {
    std::string label;
    std::string text;
};

double Lookup(const Collector& c, const std::string& name) {
    auto it = c.nanoseconds.find(name);
    return it == c.nanoseconds.end() ? -1 : it->second;
}

// "<workload>: pbxlink/pugixml = R pbxlink/rapidxml = R ..." from the summed times of the groups.
void RatioLine(const Collector& c, const std::string& workload, const std::vector<std::string>& groups) {
    std::string line = workload + ":";
    for (size_t i = 1; i < Readers().size(); ++i) {
        double ours = 0;
        double theirs = 0;
        bool complete = true;
        for (const std::string& group : groups) {
            const double a = Lookup(c, group + "/" + Readers()[0].name);
            const double b = Lookup(c, group + "/" + Readers()[i].name);
            complete = complete && a > 0 && b > 0;
            ours += a;
            theirs += b;
        }
        char ratio[64];
        if (complete) std::snprintf(ratio, sizeof ratio, "%.2f", ours / theirs);
        else std::snprintf(ratio, sizeof ratio, "n/a");
        line += std::string(i == 1 ? " " : "  ") + "pbxlink/" + Readers()[i].name + " = " + ratio;
    }
    std::printf("%s\n", line.c_str());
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
    std::printf("memory, %.0f MB export: %lld elements; element table %lld records of 32 bytes = %.1f bytes per element; "
                "peak heap during Load %.1f MB = text copy %.1f MB + %.1f MB (%.1f bytes per element)\n",
                text.size() / 1e6, elements, tableBytes / 32, static_cast<double>(tableBytes) / elements, peak / 1e6,
                (text.size() + 1) / 1e6, beyondText / 1e6, static_cast<double>(beyondText) / elements);
}

}  // namespace

int main(int argc, char** argv) {
    xmlInitParser();
    const std::vector<Reader>& readers = Readers();
    const std::string& message = pbxbench::PostChargeMessage();
    const std::string large = pbxbench::HotelExport(20u << 20);
    const std::vector<Sized> scales = {
        {"1MB", pbxbench::HotelExport(1u << 20)},
        {"10MB", pbxbench::HotelExport(10u << 20)},
        {"100MB", pbxbench::HotelExport(100u << 20)},
    };

    // Every reader must read the same before any is timed.
    MessageReads expected;
    readers[0].readMessage(message, expected);
    if (expected.count != 7 || expected.command != "PostCharge" || expected.sequence != "12345") {
        std::fprintf(stderr, "pbxlink misreads the message\n");
        return 1;
    }
    const size_t elements = readers[0].visitAll(large);
    for (const Reader& reader : readers) {
        MessageReads reads;
        reader.readMessage(message, reads);
        const size_t visited = reader.visitAll(large);
        if (!(reads == expected) || visited != elements) {
            std::fprintf(stderr, "%s reads differently: %zu of %zu elements\n", reader.name, visited, elements);
            return 1;
        }
    }
    std::printf("message %zu bytes, 7 data elements; export %zu bytes, %zu elements\n", message.size(), large.size(), elements);

    for (const Reader& reader : readers) {
        benchmark::RegisterBenchmark((std::string("message/") + reader.name).c_str(), [&message, &reader](benchmark::State& state) {
            MessageReads reads;
            for (auto _ : state) {
                reader.readMessage(message, reads);
                benchmark::DoNotOptimize(reads.count);
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
        })->UseRealTime()->Repetitions(5);
    }
    auto visit = [](const std::string& text, const Reader& reader) {
        return [&text, &reader](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(reader.visitAll(text));
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
        };
    };
    for (const Reader& reader : readers)
        benchmark::RegisterBenchmark((std::string("large/") + reader.name).c_str(), visit(large, reader))
            ->UseRealTime()
            ->Repetitions(3)
            ->Unit(benchmark::kMillisecond);
    for (const Sized& scale : scales)
        for (const Reader& reader : readers)
            benchmark::RegisterBenchmark(("scale-" + scale.label + "/" + reader.name).c_str(), visit(scale.text, reader))
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);

    // pbxlink once more on each size with one document for all loads: the cost of the reader itself,
    // without the first touch of freshly mapped memory that large allocations pay on every load.
    // The documents are loaded once before timing, so that every timed load finds its memory in place.
    std::vector<std::unique_ptr<pbx::XmlDocument>> kept;
    for (const Sized& scale : scales) {
        kept.push_back(std::make_unique<pbx::XmlDocument>());
        pbx::XmlDocument& doc = *kept.back();
        pbxbench::PbxlinkVisitReusing(doc, scale.text);
        benchmark::RegisterBenchmark(("reused-" + scale.label + "/pbxlink").c_str(), [&scale, &doc](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(pbxbench::PbxlinkVisitReusing(doc, scale.text));
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scale.text.size()));
        })->UseRealTime()->Repetitions(3)->Unit(benchmark::kMillisecond);
    }

    // Stray end tags under many open elements, their names colliding in an unkeyed hash or not: the
    // parse must cost the same per byte either way.
    const std::string colliding = pbxbench::StrayEndTags(kStrayElements, pbxbench::kCollidingOpenName, pbxbench::kCollidingStrayName);
    const std::string distinct = pbxbench::StrayEndTags(kStrayElements, pbxbench::kCollidingOpenName, pbxbench::kDistinctStrayName);
    for (const auto& [text, stray] : {std::pair{&colliding, pbxbench::kCollidingStrayName}, std::pair{&distinct, pbxbench::kDistinctStrayName}}) {
        pbx::XmlDocument doc;
        const std::string error = "No start tag for end tag '" + std::string(stray) + "' at offset " +
                                  std::to_string(3 + kStrayElements * (std::strlen(pbxbench::kCollidingOpenName) + 2));
        if (doc.Load(*text) || doc.ErrorText() != error || doc.UsedCount() != static_cast<int32_t>(kStrayElements) + 2) {
            std::fprintf(stderr, "pbxlink misreads the stray end tags: %s\n", doc.ErrorText().c_str());
            return 1;
        }
    }
    for (const auto& [name, text] : {std::pair{"stray-colliding/pbxlink", &colliding}, std::pair{"stray-distinct/pbxlink", &distinct}})
        benchmark::RegisterBenchmark(name, [text](benchmark::State& state) {
            for (auto _ : state) {
                pbx::XmlDocument doc;
                benchmark::DoNotOptimize(doc.Load(*text));
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
        })->UseRealTime()->Repetitions(3)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\ncost per byte (ns/byte):  ");
    for (const Sized& scale : scales) std::printf("  %8s", scale.label.c_str());
    std::printf("  spread\n");
    std::vector<std::pair<std::string, std::string>> rows;  // label, benchmark group prefix and reader
    for (const Reader& reader : readers) rows.emplace_back(reader.name, std::string("scale-%s/") + reader.name);
    rows.emplace_back("pbxlink, document reused", "reused-%s/pbxlink");
    for (const auto& [label, pattern] : rows) {
        std::printf("  %-22s", label.c_str());
        double low = 1e30;
        double high = 0;
        for (const Sized& scale : scales) {
            const size_t at = pattern.find("%s");
            const std::string name = pattern.substr(0, at) + scale.label + pattern.substr(at + 2);
            const double ns = Lookup(collector, name);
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
        const double hostile = Lookup(collector, "stray-colliding/pbxlink") / static_cast<double>(colliding.size());
        const double plain = Lookup(collector, "stray-distinct/pbxlink") / static_cast<double>(distinct.size());
        const double exportCost = Lookup(collector, "scale-1MB/pbxlink") / static_cast<double>(scales.front().text.size());
        std::printf("stray end tags under %zu open elements (%.2f MB): colliding names %.3f ns/byte, distinct names %.3f "
                    "ns/byte, colliding/distinct = %.2f; 1 MB export %.3f ns/byte\n",
                    kStrayElements, colliding.size() / 1e6, hostile, plain, hostile / plain, exportCost);
    }
    MemoryFigures(large);
    MemoryFigures(scales.back().text);
    std::printf("\n");

    RatioLine(collector, "message", {"message"});
    RatioLine(collector, "large", {"large"});
    std::vector<std::string> scaleGroups;
    for (const Sized& scale : scales) scaleGroups.push_back("scale-" + scale.label);
    RatioLine(collector, "scaling", scaleGroups);
    xmlCleanupParser();
    return 0;
}
