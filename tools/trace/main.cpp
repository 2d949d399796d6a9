// SPDX-License-Identifier: MIT
// pbxlink-trace: a site's trace files read as a conversation, a summary or a report page.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "common/program_info.h"
#include "trace/conversation.h"
#include "trace/options.h"
#include "trace/render.h"
#include "trace/report.h"

namespace {

struct ProgressState {
    size_t totalFiles = 0;
    size_t totalBytes = 0;
    bool shown = false;
};

void ShowProgress(void* context, size_t files, size_t bytes) {
    auto& p = *static_cast<ProgressState*>(context);
    std::fprintf(stderr, "\rpbxlink-trace: %zu of %zu files, %.1f of %.1f MB read", files, p.totalFiles,
                 static_cast<double>(bytes) / 1e6, static_cast<double>(p.totalBytes) / 1e6);
    std::fflush(stderr);
    p.shown = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pbxtrace;
    const ParsedOptions parsed = ParseOptions(pbxtools::CommandLineArguments(argc, argv));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pbxlink-trace: %s\n", parsed.error.c_str());
        return 2;
    }
    const Options& o = parsed.options;
    if (o.version) {
        std::printf("%s\n", pbxtools::VersionText("pbxlink-trace").c_str());
        return 0;
    }
    if (o.help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (!o.zone.empty()) setenv("TZ", o.zone.c_str(), 1);
    tzset();

    std::vector<InputFile> inputs;
    ProgressState progress;
    for (const auto& path : o.files) {
        inputs.push_back({path, std::nullopt});
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (in) progress.totalBytes += static_cast<size_t>(in.tellg());
    }
    progress.totalFiles = inputs.size();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    Style style;
    style.color = o.colour == Options::Colour::Always ||
                  (o.colour == Options::Colour::Auto && isatty(STDOUT_FILENO) == 1 && !std::getenv("NO_COLOR"));
    // The files are read day by day, each event handed on once it is paired: to the report, to
    // the summary, or printed.
    ReportBuilder report(o.filter);
    SummaryBuilder summary(o.filter);
    LinePrinter printer(o.filter, o.json, style, stdout);
    EventSink& sink = !o.report.empty() ? static_cast<EventSink&>(report)
                      : o.summary       ? static_cast<EventSink&>(summary)
                                        : static_cast<EventSink&>(printer);
    StreamOptions reading;
    if (&sink == &printer) reading.head = o.json ? LineHead::Json : LineHead::Text;
    reading.colour = style.color;
    reading.keepText = false;
    reading.keepFields = !o.report.empty();
    reading.threads = o.threads;
    reading.progress = terminal ? &ShowProgress : nullptr;
    reading.context = &progress;
    Conversation c;
    StreamConversation(std::move(inputs), sink, c, reading);
    if (progress.shown) std::fputs("\r\x1B[K", stderr);
    for (const auto& line : NoteLines(c.notes)) std::fprintf(stderr, "pbxlink-trace: %s\n", line.c_str());
    if (c.files.empty()) {
        std::fprintf(stderr, "pbxlink-trace: no trace file could be read\n");
        return 1;
    }

    if (!o.report.empty()) {
        std::ofstream out(o.report, std::ios::binary | std::ios::trunc);
        report.Finish(c, out);
        out.close();
        if (!out) {
            std::fprintf(stderr, "pbxlink-trace: cannot write %s\n", o.report.c_str());
            return 1;
        }
        if (!o.summary) return 0;
    }
    if (o.summary) {
        const Figures s = o.report.empty() ? summary.Finish(c.files) : report.Summary();
        const std::string text = o.json ? SummaryJson(s) + "\n" : SummaryText(s);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    return printer.Finish() ? 0 : 1;
}
