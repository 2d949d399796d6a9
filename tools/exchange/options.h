// SPDX-License-Identifier: MIT
// The simulator's command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/scenario.h"

namespace pbxtools {
class CommandLine;
}

namespace pbxsim {

struct SimOptions {
    bool help = false;
    bool version = false;
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 0;
    bool pty = false;
    std::string scenarioFile;
    bool control = false;  // commands on standard input
    bool stay = false;     // keep running after the scenario
    bool strict = false;   // exit 1 when the driver answered anything wrongly
    std::string logFile;
    // The reference host's database, read for the outcomes it recorded of the requests answered.
    std::string hostOutcomesDb;
    AckMode ack;
    double rate = 0;  // random charges per second, with count
    int count = 0;
    int dropAfter = 0;
    double dropOutage = 0;
    bool garbage = false;
    bool split = false;
    int splitGapMs = 2;
    int batch = 1;
    double retransmitSeconds = 0;  // 0: an unacknowledged charge is not sent again
    std::vector<std::string> rooms = {"101", "102", "103", "104", "105"};
    uint32_t seed = 1;
    // --replay: the trace files to play, the speed (0: as fast as the driver answers) and the
    // host's database for the recorded check-ins and check-outs.
    std::vector<std::string> replayFiles;
    double speed = 1;
    std::string hostDb;
    // --replay's waits, in seconds: for each recorded line of the driver's, for the host to
    // connect again, for the driver's reset at a recorded timeout, and for anything more after
    // the last line.
    double answerWait = 5;
    double connectWait = 30;
    double resetWait = 15;
    double settleWait = 1;
};

struct SimParse {
    SimOptions options;
    std::string error;
};

// The command line as declared: each option with its help and what takes its value, into o.
std::unique_ptr<pbxtools::CommandLine> SimCommandLine(SimOptions& o);

SimParse ParseSimArguments(const std::vector<std::string>& args);
std::string SimUsage();

}  // namespace pbxsim
