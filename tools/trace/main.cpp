// SPDX-License-Identifier: MIT
// pbxlink-trace: a site's trace files read as a conversation, a summary or a report page.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "common/console_text.h"
#include "common/progress_line.h"
#include "common/program_info.h"
#include "common/utf8_path.h"
#include "trace/conversation.h"
#include "trace/options.h"
#include "trace/render.h"
#include "trace/report.h"
#include "trace/report_file.h"

namespace {

struct ProgressState {
    size_t totalFiles = 0;
    size_t totalBytes = 0;
    pbxtools::ProgressLine line{stderr, pbxtools::IsTerminal(stderr)};
};

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void ShowProgress(void* context, size_t files, size_t bytes) {
    auto& p = *static_cast<ProgressState*>(context);
    // The last file's update is always drawn: it says everything was read.
    const int64_t now = SteadyMs();
    const bool last = files == p.totalFiles;
    if (!last && !p.line.Due(now)) return;
    char text[160];
    std::snprintf(text, sizeof text, "pbxlink-trace: %zu of %zu files, %.1f of %.1f MB read", files, p.totalFiles,
                  static_cast<double>(bytes) / 1e6, static_cast<double>(p.totalBytes) / 1e6);
    p.line.Update(now, text, last);
}

// A line of the tool's own on standard error; file names in it are UTF-8.
void Say(const std::string& text) { pbxtools::WriteText(stderr, "pbxlink-trace: " + text + "\n"); }

// The site's zone for the C library's local time.
void UseZone(const std::string& zone) {
#ifdef _WIN32
    // The C runtime of Windows XP has _putenv but not setenv or _putenv_s.
    const std::string setting = "TZ=" + zone;
    _putenv(setting.c_str());
#else
    setenv("TZ", zone.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pbxtrace;
    const ParsedOptions parsed = ParseOptions(pbxtools::CommandLineArguments(argc, argv));
    if (!parsed.error.empty()) {
        Say(parsed.error);
        return 2;
    }
    const Options& o = parsed.options;
    if (o.version) {
        pbxtools::WriteText(stdout, pbxtools::VersionText("pbxlink-trace") + "\n");
        return 0;
    }
    if (o.help) {
        pbxtools::WriteText(stdout, Usage());
        return 0;
    }
    if (!o.zone.empty()) UseZone(o.zone);
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif

    std::vector<InputFile> inputs;
    ProgressState progress;
    for (const auto& path : o.files) {
        inputs.push_back({path, std::nullopt});
        std::ifstream in(pbxtools::PathFromUtf8(path), std::ios::binary | std::ios::ate);
        if (in) progress.totalBytes += static_cast<size_t>(in.tellg());
    }
    progress.totalFiles = inputs.size();
    const bool terminal = pbxtools::IsTerminal(stderr);
    Style style;
    if (o.colour == Options::Colour::Always) pbxtools::TerminalShowsColour(stdout);  // switches a console to it
    style.color = o.colour == Options::Colour::Always ||
                  (o.colour == Options::Colour::Auto && !std::getenv("NO_COLOR") &&
                   pbxtools::TerminalShowsColour(stdout));
    // The files are read day by day, each event handed on once it is paired: to the report, to
    // the summary, or printed.
    ReportBuilder report(o.filter, o.redact);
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
    reading.handOn = o.report.empty();  // the report keeps what it is given on the pairing thread
    reading.progress = terminal ? &ShowProgress : nullptr;
    reading.context = &progress;
    Conversation c;
    StreamConversation(std::move(inputs), sink, c, reading);
    progress.line.Clear();
    for (const auto& line : NoteLines(c.notes)) Say(line);
    if (c.files.empty()) {
        Say("no trace file could be read");
        return 1;
    }

    if (!o.report.empty()) {
        ReportFile out;
        std::string warning, error;
        if (!out.Open(o.report, warning, error)) {
            Say(error);
            return 1;
        }
        if (!warning.empty()) Say(warning);
        report.Finish(c, out.Stream());
        if (!out.Close()) {
            Say("cannot write " + o.report);
            return 1;
        }
        if (!o.summary) return 0;
    }
    if (o.summary) {
        const Figures s = o.report.empty() ? summary.Finish(c.files) : report.Summary();
        const std::string text = o.json ? SummaryJson(s) + "\n" : SummaryText(s);
        return pbxtools::WriteText(stdout, text) && std::fflush(stdout) == 0 ? 0 : 1;
    }
    return printer.Finish() ? 0 : 1;
}
