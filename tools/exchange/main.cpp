// SPDX-License-Identifier: MIT
// pbxlink-exchange: a telephone exchange for pbxlink hosts to talk to, for tests, demos and
// integrators commissioning a site without the real exchange.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "exchange/options.h"
#include "exchange/replay.h"
#include "exchange/scenario.h"
#include "exchange/simulator.h"

// Turns the command line into one of four outcomes: a parse error, version or help text, a replay,
// or a simulation with an optional scenario. Errors found here go to standard error with exit code
// 2, while a replay or simulation supplies its own exit code.
int main(int argc, char** argv) {
    using namespace pbxsim;
    SimParse parsed = ParseSimArguments(pbxtools::CommandLineArguments(argc, argv));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pbxlink-exchange: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.version) {
        std::printf("%s\n", pbxtools::VersionText("pbxlink-exchange").c_str());
        return 0;
    }
    if (parsed.options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    // A replay ends here, so the scenario code below runs for simulations only.
    if (!parsed.options.replayFiles.empty()) return RunReplay(parsed.options);
    std::vector<Command> scenario;
    if (!parsed.options.scenarioFile.empty()) {
        std::ifstream in(parsed.options.scenarioFile, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "pbxlink-exchange: cannot read the scenario %s\n",
                         parsed.options.scenarioFile.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        // The whole file is parsed before the Simulator is built, so a faulty line stops the
        // program before any command has run.
        auto commands = ParseScenario(text.str(), error);
        if (!commands) {
            std::fprintf(stderr, "pbxlink-exchange: %s: %s\n", parsed.options.scenarioFile.c_str(), error.c_str());
            return 2;
        }
        scenario = *commands;
    }
    Simulator simulator(parsed.options);
    return simulator.Run(scenario);
}
