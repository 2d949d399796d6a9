// SPDX-License-Identifier: MIT
// pbxlink-completion: what the tools' command lines declare, written out at build time: the bash
// completion of each tool, and the list of its options that its manual page is checked against.
// usage: pbxlink-completion bash|options pbxlink-host|pbxlink-exchange|pbxlink-trace
#include <cstdio>
#include <memory>
#include <string>

#include "common/command_line.h"
#include "exchange/options.h"
#include "host/args.h"
#include "trace/options.h"

namespace {

struct Tool {
    pbxhost::Options host;
    pbxsim::SimOptions exchange;
    pbxtrace::Options trace;
};

std::unique_ptr<pbxtools::CommandLine> LineOf(const std::string& program, Tool& into) {
    if (program == "pbxlink-host") return pbxhost::HostCommandLine(into.host);
    if (program == "pbxlink-exchange") return pbxsim::SimCommandLine(into.exchange);
    if (program == "pbxlink-trace") return pbxtrace::TraceCommandLine(into.trace);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc == 3 ? argv[1] : "";
    Tool into;
    const auto line = argc == 3 ? LineOf(argv[2], into) : nullptr;
    if (!line || (what != "bash" && what != "options")) {
        std::fputs("usage: pbxlink-completion bash|options pbxlink-host|pbxlink-exchange|pbxlink-trace\n", stderr);
        return 2;
    }
    if (what == "bash") {
        std::fputs(pbxtools::BashCompletion(*line).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // One line per option: the command (- for the tool's own), each spelling, and its value.
    for (const auto& command : line->Describe())
        for (const auto& option : command.options)
            std::printf("%s\t%s\t%s\n", command.name.empty() ? "-" : command.name.c_str(), option.name.c_str(),
                        option.value.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
