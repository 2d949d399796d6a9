// SPDX-License-Identifier: MIT
// The command line of pbxlink-trace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trace/render.h"

namespace pbxtools {
class CommandLine;
}

namespace pbxtrace {

struct Options {
    std::vector<std::string> files;
    Filter filter;
    bool json = false;
    bool summary = false;
    std::string report;   // an HTML file to write
    bool redact = false;  // the report's guests by room and initials
    std::string zone;     // the site's TZ, when it is not this machine's
    int threads = -1;     // threads decoding days besides the one that pairs them; -1: by the cores
    enum class Colour { Auto, Always, Never } colour = Colour::Auto;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is right
};

// The command line as declared: each option with its help and what takes its value, into o.
std::unique_ptr<pbxtools::CommandLine> TraceCommandLine(Options& o);

// What is wrong with a time zone for --zone; empty when this system knows it.
std::string ZoneProblem(const std::string& zone);

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::string Usage();

}  // namespace pbxtrace
