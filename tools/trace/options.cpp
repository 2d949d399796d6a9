// SPDX-License-Identifier: MIT
// Parsing of pbxlink-trace's command line.
#include "trace/options.h"

#include <cstdlib>

#include "common/cp1250.h"

namespace pbxtrace {

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions r;
    Options& o = r.options;
    bool onlyFiles = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyFiles || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        // --name=value and --name value alike.
        std::string name = a, value;
        bool inlineValue = false;
        if (const size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const auto take = [&]() {
            if (inlineValue) return true;
            if (i + 1 >= args.size()) {
                r.error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (name == "--")
            onlyFiles = true;
        else if (name == "--help" || name == "-h")
            o.help = true;
        else if (name == "--version")
            o.version = true;
        else if (name == "--json")
            o.json = true;
        else if (name == "--summary")
            o.summary = true;
        else if (name == "--redact")
            o.redact = true;
        else if (name == "--room") {
            if (!take()) return r;
            o.filter.room = value;
        } else if (name == "--command") {
            if (!take()) return r;
            o.filter.command = value;
        } else if (name == "--from" || name == "--to") {
            if (!take()) return r;
            int64_t first = 0, last = 0;
            if (!ParseWhen(value, first, last)) {
                r.error = name + " takes YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS, not '" + value + "'";
                return r;
            }
            if (name == "--from")
                o.filter.from = first;
            else
                o.filter.to = last;
        } else if (name == "--report") {
            if (!take()) return r;
            o.report = value;
        } else if (name == "--threads") {
            if (!take()) return r;
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 0 || n > 64) {
                r.error = name + " takes a number of threads from 0 to 64";
                return r;
            }
            o.threads = static_cast<int>(n);
        } else if (name == "--zone") {
            if (!take()) return r;
            o.zone = value;
        } else if (name == "--color" || name == "--colour") {
            if (!take()) return r;
            if (value == "auto")
                o.colour = Options::Colour::Auto;
            else if (value == "always")
                o.colour = Options::Colour::Always;
            else if (value == "never")
                o.colour = Options::Colour::Never;
            else {
                r.error = name + " takes auto, always or never";
                return r;
            }
        } else {
            r.error = "unknown option " + a + " (--help lists them)";
            return r;
        }
    }
    if (!o.help && !o.version && o.files.empty()) r.error = "no trace file given (--help)";
    if (o.filter.from && o.filter.to && *o.filter.from > *o.filter.to) r.error = "--from is after --to";
    if (o.redact && o.report.empty() && r.error.empty()) r.error = "--redact goes with --report";
    return r;
}

std::string Usage() {
    return "usage: pbxlink-trace [options] FILE...\n"
           "Reads the driver's trace files (Linux or Windows, several days at once) and prints the\n"
           "conversation in time order, one line per event, acknowledgements paired with what they\n"
           "answer and the round trip, timeouts, outages, gaps and refusals marked.\n"
           "\n"
           "  --room ROOM          only messages of this room (Room or CallingNumber) and their answers\n"
           "  --command NAME       only messages of this command (any letter case)\n"
           "  --from WHEN          from this local time on: YYYY-MM-DD[ HH:MM[:SS]]\n"
           "  --to WHEN            up to this local time, the whole day or minute given included\n"
           "  --json               one JSON object per event (with --summary: the summary as JSON)\n"
           "  --summary            counts, refusals, timeouts, outages, round trips, longest silence\n"
           "  --report FILE.html   a self-contained page of the period's link health (created 0600: the\n"
           "                       conversations in it carry guests' names)\n"
           "  --redact             with --report: each guest's names by their initials beside the room\n"
           "                       (Room=101 FirstName=A. LastName=H.), for a page to attach to a ticket\n"
           "  --zone TZ            the site's time zone (default: this machine's), e.g. Europe/Zagreb\n"
           "  --color WHEN         mark colours: auto (on a terminal), always, never\n"
           "  --threads N          threads decoding the next days while one pairs them (default: by the\n"
           "                       cores, at most 3; 0: all on one)\n"
           "  --help, --version\n"
           "\n"
           "Oddities of the input (a cut-off last line, a file of another day, bytes that are not\n"
           "Windows-1250) are said once each on standard error with their file and line; progress is\n"
           "shown there too when it is a terminal. Exit status: 0, 1 when no file could be read,\n"
           "2 for a wrong command line.\n";
}

}  // namespace pbxtrace
