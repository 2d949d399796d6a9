// SPDX-License-Identifier: MIT
// Parsing of pbxlink-trace's command line: its options declared once to the parser, which reads
// them and writes the usage text from them.
#include "trace/options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "common/command_line.h"
#include "common/cp1250.h"
#include "common/utf8_path.h"

namespace pbxtrace {
namespace {

// A TZ rule of its own, as POSIX writes one: a name of three letters or more (or <...>) and the
// offset from UTC, such as UTC0, CET-1CEST or <+0530>-5:30.
bool IsRule(const std::string& zone) {
    size_t i = 0;
    // In the bracketed form the closing sign must stand at index 4 or later, which leaves at least
    // three characters for the name: in <+0530>-5:30 it stands at 6, while <+5>-5 has it at 3 and
    // is refused.
    if (!zone.empty() && zone[0] == '<') {
        i = zone.find('>');
        if (i == std::string::npos || i < 4) return false;
        ++i;
    } else {
        while (i < zone.size() && ((zone[i] >= 'A' && zone[i] <= 'Z') || (zone[i] >= 'a' && zone[i] <= 'z'))) ++i;
        if (i < 3) return false;
    }
    if (i < zone.size() && (zone[i] == '+' || zone[i] == '-')) ++i;
    // The digit is what tells a rule from a name: in Europe/Zagreb the letters stop at the slash,
    // and after a bare UTC nothing follows, so neither is a rule.
    return i < zone.size() && zone[i] >= '0' && zone[i] <= '9';
}

#ifndef _WIN32
// A zone of the tz database: a compiled zone file (it starts with "TZif") of that name.
bool IsDatabaseZone(std::string zone) {
    // The zone is taken by value, so the colon that TZ allows before a file name is dropped from
    // this copy only; the caller keeps the text as it was given.
    if (!zone.empty() && zone[0] == ':') zone.erase(0, 1);
    // With ".." refused, a relative name cannot climb out of the zone directory. The empty name is
    // refused here too, before zone[0] is used below.
    if (zone.empty() || zone.find("..") != std::string::npos) return false;
    const char* dir = std::getenv("TZDIR");
    const std::string path = zone[0] == '/' ? zone
                                            : std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zone;
    struct stat st {};
    // A region such as Europe is a directory there, and on Linux fopen would open it for reading,
    // so a name must lead to a regular file before it is opened.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char magic[4] = {};
    // The four bytes have no terminator, hence the string made with its length. A file shorter
    // than that fails on the count and is no zone.
    const bool zoneFile = std::fread(magic, 1, 4, file) == 4 && std::string(magic, 4) == "TZif";
    std::fclose(file);
    return zoneFile;
}
#endif

}  // namespace

// The answer goes straight back to the parser as the error of --zone, so the empty string must
// mean acceptance and nothing else. An empty zone fails both tests and is reported like an unknown
// one.
std::string ZoneProblem(const std::string& zone) {
#ifdef _WIN32
    // The Windows C runtime reads a rule only, and takes anything else for UTC without a word.
    if (IsRule(zone)) return {};
    return "unknown time zone '" + zone + "': on Windows give the zone as a rule such as CET-1CEST or UTC0";
#else
    if (IsDatabaseZone(zone) || IsRule(zone)) return {};
    return "unknown time zone '" + zone + "'";
#endif
}

// The handlers declared here keep references into o and write to it during Parse, so o must
// outlive the returned object and must not be moved meanwhile.
std::unique_ptr<pbxtools::CommandLine> TraceCommandLine(Options& o) {
    auto made = std::make_unique<pbxtools::CommandLine>(
        "pbxlink-trace",
        pbxtools::CommandText{
            {"[options] FILE..."},
            "Reads the driver's trace files (Linux or Windows, several days at once) and prints the\n"
            "conversation in time order, one line per event, acknowledgements paired with what they\n"
            "answer and the round trip, timeouts, outages, gaps and refusals marked.\n",
            "\n"
            "Oddities of the input (a cut-off last line, a file of another day, bytes that are not\n"
            "Windows-1250) are said once each on standard error with their file and line; progress is\n"
            "shown there too when it is a terminal. Exit status: 0, 1 when no file could be read,\n"
            "2 for a wrong command line."},
        " (--help lists them)");
    pbxtools::CommandLine& line = *made;
    CLI::App& root = line.Root();
    // Makes the handler for an option whose text is stored as it stands. Each handler returns an
    // error text, empty for a value it accepts. The reference captured is to the member of o
    // itself, so it holds after this lambda has returned.
    const auto text = [](auto& into) {
        return [&into](const std::string& v) {
            into = v;
            return std::string();
        };
    };
    line.Value(root, "--room", "ROOM", "only messages of this room (Room or CallingNumber) and their answers",
               text(o.filter.room));
    line.Value(root, "--command", "NAME", "only messages of this command (any letter case)", text(o.filter.command));
    for (const char* name : {"--from", "--to"}) {
        const bool from = std::string(name) == "--from";
        line.Value(root, name, "WHEN",
                   from ? "from this local time on: YYYY-MM-DD[ HH:MM[:SS]]"
                        : "up to this local time, the whole day or minute given included",
                   [&o, from, name = std::string(name)](const std::string& v) {
                       // One value stands for a whole span, and each option takes its own end of
                       // it: for 2024-05-01, --from gets 00:00:00 and --to gets 23:59:59 of that
                       // day, so the same day given to both selects all of it.
                       int64_t first = 0, last = 0;
                       if (!ParseWhen(v, first, last))
                           return name + " takes YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS, not '" + v + "'";
                       (from ? o.filter.from : o.filter.to) = from ? first : last;
                       return std::string();
                   });
    }
    line.Flag(root, "--json", "one JSON object per event (with --summary: the summary as JSON)",
              [&o] { o.json = true; });
    line.Flag(root, "--summary", "counts, refusals, timeouts, outages, round trips, longest silence",
              [&o] { o.summary = true; });
    line.Files(line.Value(root, "--report", "FILE.html",
                          "a self-contained page of the period's link health (created 0600: the\n"
                          "conversations in it carry guests' names)",
                          text(o.report)));
    line.Flag(root, "--redact",
              "with --report: each guest's names by their initials beside the room\n"
              "(Room=101 FirstName=A. LastName=H.), for a page to attach to a ticket",
              [&o] { o.redact = true; });
    line.Value(root, "--zone", "TZ", "the site's time zone (default: this machine's), e.g. Europe/Zagreb",
               [&o](const std::string& v) {
                   // The zone is tested before it is stored, so a refused one leaves o.zone
                   // unchanged.
                   if (std::string problem = ZoneProblem(v); !problem.empty()) return problem;
                   o.zone = v;
                   return std::string();
               });
    CLI::Option* colour = line.Value(root, "--color,--colour", "WHEN",
                                     "mark colours: auto (on a terminal), always, never", [&o](const std::string& v) {
                                         if (v == "auto")
                                             o.colour = Options::Colour::Auto;
                                         else if (v == "always")
                                             o.colour = Options::Colour::Always;
                                         else if (v == "never")
                                             o.colour = Options::Colour::Never;
                                         else
                                             return std::string("--color takes auto, always or never");
                                         return std::string();
                                     });
    line.Choices(colour, {"auto", "always", "never"});
    line.Value(root, "--threads", "N",
               "threads decoding the next days while one pairs them (default: by the\n"
               "cores, at most 3; 0: all on one)",
               [&o](const std::string& v) {
                   char* end = nullptr;
                   const long n = std::strtol(v.c_str(), &end, 10);
                   // The empty text needs its own test, since strtol would give 0 with nothing
                   // left over. Leftover characters (4x) fail on *end, and a number too large for
                   // long comes back as its limit and fails the range. The default of -1 cannot be
                   // typed.
                   if (v.empty() || *end != '\0' || n < 0 || n > 64)
                       return std::string("--threads takes a number of threads from 0 to 64");
                   o.threads = static_cast<int>(n);
                   return std::string();
               });
    line.Positionals(root, "FILE...", "trace files (after --, also names that begin with -)");
    line.PositionalFiles(root);
    return made;
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions r;
    Options& o = r.options;
    auto line = TraceCommandLine(o);
    // Parse runs the handlers, so o is filled by the time it returns. After an error the checks
    // below are skipped and the file list stays empty; help and version are already copied by
    // then.
    const auto parsed = line->Parse(args);
    o.help = parsed.help;
    o.version = parsed.version;
    r.error = parsed.error;
    if (!r.error.empty()) return r;
    // CLI11 throws when no option has this name, so it must stay the name under which Positionals
    // declares the files.
    o.files = line->Root().get_option("arguments")->results();
    if (!o.help && !o.version && o.files.empty()) r.error = "no trace file given (--help)";
    // Equal ends are allowed. This error takes the place of a missing file's, while the check
    // after it speaks only when nothing else is wrong.
    if (o.filter.from && o.filter.to && *o.filter.from > *o.filter.to) r.error = "--from is after --to";
    if (o.redact && o.report.empty() && r.error.empty()) r.error = "--redact goes with --report";
    return r;
}

// The declaration needs somewhere for its handlers to write, even though nothing is parsed here,
// so it gets an Options that is thrown away.
std::string Usage() {
    Options o;
    return TraceCommandLine(o)->Help(nullptr);
}

}  // namespace pbxtrace
