// SPDX-License-Identifier: MIT
// The simulator's command line: one table of its options, declared to the parser, which reads them
// and writes the usage text from them.
#include "exchange/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "common/command_line.h"

namespace pbxsim {
namespace {

// Reads the command line into a SimOptions by way of the table kOptions, whose rows name either a
// flag member or a function that checks and stores a value. SimCommandLine declares the rows to
// the parser with callbacks that write into the caller's options. ParseSimArguments runs the
// parser, then checks what no single row can see: options that need each other or belong to
// different kinds of run. SimUsage builds the same command line just to print its help, so parsing
// and help share one source.
bool Int(const std::string& s, long long min, long long max, long long& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so p must have reached the end: 12
    // passes, 12x does not. A number too large for long long fails through ec.
    return !s.empty() && ec == std::errc() && p == s.data() + s.size() && v >= min && v <= max;
}

bool Real(const std::string& s, double min, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // The end test refuses trailing text such as 1.5s, and text with no number at all, where end
    // stays at the start. NaN is refused too, since it compares false with min.
    return *end == '\0' && v >= min;
}

bool Listen(SimOptions& o, const std::string& v) {
    long long n = 0;
    // Searches from the right because an IPv6 host has colons of its own: [::1]:5000 splits into
    // [::1] and 5000.
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || !Int(v.substr(colon + 1), 0, 65535, n)) return false;
    // An empty host means loopback, so :5000 listens on 127.0.0.1.
    o.listenHost = colon == 0 ? "127.0.0.1" : v.substr(0, colon);
    // The brackets only set the address apart from the port and come off here: [::1] becomes ::1.
    // A bare [] is too short and stays as it is.
    if (o.listenHost.size() > 2 && o.listenHost.front() == '[' && o.listenHost.back() == ']')
        o.listenHost = o.listenHost.substr(1, o.listenHost.size() - 2);
    o.listenPort = static_cast<uint16_t>(n);
    return true;
}

bool Rooms(SimOptions& o, const std::string& v) {
    // The list given replaces the default rooms instead of adding to them.
    o.rooms.clear();
    size_t start = 0;
    // Empty items are skipped, so 101,,102, gives 101 and 102. After a trailing comma start equals
    // the size, where substr still works and yields an empty string, and the loop then ends for
    // want of a comma.
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string room = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!room.empty()) o.rooms.push_back(room);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !o.rooms.empty();
}

// Stores 0 for max, which is why a typed 0 is refused: it would otherwise turn into full speed.
// Other factors must be above 0 and at most 1e6.
bool Speed(SimOptions& o, const std::string& v) {
    double d = 0;
    if (v == "max")
        o.speed = 0;
    else if (!Real(v, 0, d) || d <= 0 || d > 1e6)
        return false;
    else
        o.speed = d;
    return true;
}

// A whole number from min to max into the member.
template <auto Member, long long Min, long long Max>
bool Whole(SimOptions& o, const std::string& v) {
    long long n = 0;
    if (!Int(v, Min, Max, n)) return false;
    // The cast to the member's own type comes after the range check, so each row's Max must fit
    // that type, as UINT32_MAX does for seed.
    o.*Member = static_cast<std::remove_reference_t<decltype(o.*Member)>>(n);
    return true;
}

// Seconds or a rate: a number of at least min (above it when Above) into the member.
template <double SimOptions::*Member, bool Above>
bool Number(SimOptions& o, const std::string& v, double min) {
    double d = 0;
    // Above decides whether min itself passes: --drop-outage 0 is accepted, --retransmit 0 is
    // refused.
    if (!Real(v, min, d) || (Above && d <= min)) return false;
    o.*Member = d;
    return true;
}

// Takes any string and never refuses, which is what lets its rows leave wrong null.
template <std::string SimOptions::*Member>
bool Text(SimOptions& o, const std::string& v) {
    o.*Member = v;
    return true;
}

// Which runs an option belongs to: the simulated exchange's, the replay's, or both.
enum class Use { Simulation, Replay, Both };

// One option of the command line, in the order of the usage text: a flag sets its member; an
// option with a value (named value in the help) has it read by take, and `wrong` is said when
// take refuses it; --replay takes the files that follow.
struct Option {
    // Written with its two leading dashes, which FindOption strips before comparing.
    const char* name;
    // Empty for flags. The exact word FILE has an effect beyond the help, as SimCommandLine passes
    // such options to Files.
    const char* value;
    // Enforced by ParseSimArguments after parsing; the parser itself accepts every option in
    // either kind of run.
    Use use;
    // When set, the row is a flag and take is not looked at. When both are null, the row is
    // declared as taking a list of files.
    bool SimOptions::*flag;
    bool (*take)(SimOptions& o, const std::string& value);
    // May be null only where take cannot return false or the row is a flag, because a refusal
    // builds a string from it.
    const char* wrong;
    const char* help;
};

const Option kOptions[] = {
    {"--listen", "HOST:PORT", Use::Both, nullptr, Listen, "--listen takes HOST:PORT (port 0 picks a free one)",
     "TCP address (default 127.0.0.1:0; port 0 picks a free one, printed\n"
     "as 'listening HOST:PORT')"},
    {"--pty", "", Use::Both, &SimOptions::pty, nullptr, nullptr,
     "be a serial exchange on a pseudo-terminal instead (prints 'pty DEVICE');\n"
     "the host has the line once it opened the device and flushed it"},
    {"--scenario", "FILE", Use::Simulation, nullptr, Text<&SimOptions::scenarioFile>, nullptr,
     "run the commands in FILE, then stop (unless --stay)"},
    {"--stay", "", Use::Simulation, &SimOptions::stay, nullptr, nullptr, "keep running after the scenario"},
    {"--control", "", Use::Simulation, &SimOptions::control, nullptr, nullptr,
     "read commands on standard input, answer 'ok VERB' or 'error VERB: ...';\n"
     "also prints a line per connection opened or closed, per message\n"
     "received and per copy sent again"},
    {"--log", "FILE", Use::Simulation, nullptr, Text<&SimOptions::logFile>, nullptr,
     "write everything sent and received as JSON lines (created 0600: the\n"
     "check-ins carry guests' names)"},
    {"--ack", "MODE", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) {
         auto mode = ParseAckMode(v);
         // A refused mode leaves the earlier ack setting untouched.
         if (mode) o.ack = *mode;
         return mode.has_value();
     },
     "--ack takes positive, negative, none, late:SECONDS or wrong-sequence",
     "answer CheckIn/CheckOut: positive (default), negative, none,\n"
     "late:SECONDS, wrong-sequence; a late answer whose connection closes\n"
     "first is dropped"},
    {"--rate", "N", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::rate, false>(o, v, 0.001); },
     "--rate takes charges per second", "send random charges at N per second once connected (with --count)"},
    {"--count", "C", Use::Simulation, nullptr, Whole<&SimOptions::count, 1, 10000000>,
     "--count takes a number of charges", "the number of random charges --rate sends"},
    {"--rooms", "A,B,...", Use::Simulation, nullptr, Rooms, "--rooms takes a comma-separated list of room numbers",
     "rooms for random charges (default 101-105)"},
    {"--drop-after", "N", Use::Simulation, nullptr, Whole<&SimOptions::dropAfter, 1, 10000000>,
     "--drop-after takes a number of messages", "close the connection after N messages (see --drop-outage)"},
    {"--drop-outage", "SECONDS", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::dropOutage, false>(o, v, 0); },
     "--drop-outage takes seconds", "with --drop-after: take no new connection for SECONDS after the drop"},
    {"--retransmit", "SECONDS", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::retransmitSeconds, true>(o, v, 0); },
     "--retransmit takes seconds, more than 0",
     "send an unacknowledged PostCharge again, the same bytes, SECONDS after\n"
     "its last copy and on every new connection, until it is acknowledged;\n"
     "each copy may then get its own acknowledgement"},
    {"--garbage", "", Use::Simulation, &SimOptions::garbage, nullptr, nullptr, "put stray bytes between frames"},
    {"--split", "", Use::Simulation, &SimOptions::split, nullptr, nullptr,
     "write each frame in pieces (--split-gap MS between them, default 2)"},
    {"--split-gap", "MS", Use::Simulation, nullptr, Whole<&SimOptions::splitGapMs, 0, 1000>,
     "--split-gap takes milliseconds from 0 to 1000", "with --split: the milliseconds between the pieces"},
    {"--batch", "N", Use::Simulation, nullptr, Whole<&SimOptions::batch, 1, 1000>,
     "--batch takes a number of messages per frame", "put N messages into one frame"},
    {"--host-outcomes", "FILE", Use::Simulation, nullptr, Text<&SimOptions::hostOutcomesDb>, nullptr,
     "the database of the pbxlink-host run that serves the driver: the summary\n"
     "counts as lost_confirmations (and problems) the CheckIn and CheckOut the\n"
     "exchange answered that the host recorded as NO ANSWER"},
    {"--strict", "", Use::Simulation, &SimOptions::strict, nullptr, nullptr,
     "exit 1 when the driver answered any message wrongly, or (with\n"
     "--host-outcomes) did not take an answer of the exchange"},
    {"--seed", "N", Use::Simulation, nullptr, Whole<&SimOptions::seed, 0, UINT32_MAX>, "--seed takes a number",
     "seed for random charges and garbage"},
    {"--replay", "FILE", Use::Both, nullptr, nullptr, "--replay takes one or more trace files",
     "play the exchange's side of trace files (several days in date order)\n"
     "against the host that connects, and compare the driver's lines with\n"
     "the recorded ones: commands, Sequence numbers, acknowledgements; prints\n"
     "each difference with its recorded time and exits 1 when there is one"},
    {"--speed", "N|max", Use::Replay, nullptr, Speed,
     "--speed takes a factor above 0 (2: twice as fast as recorded) or max",
     "with --replay: N times as fast as recorded (default 1); max: each\n"
     "recorded frame as soon as the driver answered the one before"},
    {"--host-db", "FILE", Use::Replay, nullptr, Text<&SimOptions::hostDb>, nullptr,
     "with --replay: the database of the pbxlink-host run that serves the\n"
     "driver; the recorded CheckIn and CheckOut are queued there as requests"},
    {"--answer-wait", "S", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::answerWait, true>(o, v, 0); },
     "--answer-wait takes seconds, more than 0",
     "with --replay: how long each recorded line of the driver's is waited\n"
     "for from its time on (default 5)"},
    {"--connect-wait", "S", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::connectWait, true>(o, v, 0); },
     "--connect-wait takes seconds, more than 0",
     "with --replay: how long the host is waited for to connect again after\n"
     "an outage or a recovery (default 30)"},
    {"--reset-wait", "S", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::resetWait, true>(o, v, 0); },
     "--reset-wait takes seconds, more than 0",
     "with --replay: how long the driver's reset of the line is waited for at\n"
     "a recorded timeout (default 15; the driver's own limit is 11)"},
    {"--settle-wait", "S", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::settleWait, false>(o, v, 0); },
     "--settle-wait takes seconds",
     "with --replay: how long the driver is listened to after the last line\n"
     "(default 1)"},
};

// Finds the table row behind an option the parser reports. The parser's long names carry no
// dashes, hence the substr(2). An option without a row gives null, which the caller skips.
const Option* FindOption(const CLI::Option& declared) {
    for (const Option& option : kOptions)
        if (declared.check_lname(std::string(option.name).substr(2))) return &option;
    return nullptr;
}

}  // namespace

// The callbacks keep a reference to o, so o must outlive the returned command line and stay where
// it is.
std::unique_ptr<pbxtools::CommandLine> SimCommandLine(SimOptions& o) {
    auto line = std::make_unique<pbxtools::CommandLine>(
        "pbxlink-exchange",
        pbxtools::CommandText{
            {"[options]", "--replay FILE... [--speed N|max] [--host-db FILE] [--listen HOST:PORT|--pty]"},
            "Plays the telephone exchange for a pbxlink host: frames its messages, answers the driver's\n"
            "CheckIn and CheckOut, and checks that every message it sends gets the right acknowledgement.",
            "\n" + CommandHelp()},
        " (try --help)");
    CLI::App& root = line->Root();
    for (const Option& option : kOptions) {
        CLI::Option* declared = nullptr;
        if (option.flag) {
            // The member pointer is copied into the callback, which sets the flag on o only when
            // the parser runs it.
            declared = line->Flag(root, option.name, option.help, [&o, flag = option.flag] { o.*flag = true; });
        } else if (!option.take) {  // --replay FILE...
            declared = line->Values(
                root, option.name, option.value, option.help,
                [&o, wrong = option.wrong](const std::vector<std::string>& files) {
                    // Given without files, the parser hands on one empty one.
                    o.replayFiles = files.size() == 1 && files[0].empty() ? std::vector<std::string>() : files;
                    return o.replayFiles.empty() ? std::string(wrong) : std::string();
                },
                option.wrong);
        } else {
            // An empty string tells the parser the value was taken; any other is the error text.
            // The row is captured by copy, the options by reference.
            declared = line->Value(root, option.name, option.value, option.help, [&o, option](const std::string& v) {
                return option.take(o, v) ? std::string() : std::string(option.wrong);
            });
        }
        if (std::string(option.value) == "FILE") line->Files(declared);
    }
    return line;
}

SimParse ParseSimArguments(const std::vector<std::string>& args) {
    SimParse r;
    SimOptions& o = r.options;
    // The callbacks write straight into r.options through o, so the values are in the result as
    // soon as Parse returns.
    auto line = SimCommandLine(o);
    const auto parsed = line->Parse(args);
    o.help = parsed.help;
    o.version = parsed.version;
    r.error = parsed.error;
    // Returns before the checks on combinations, so --help together with a lone --rate still gives
    // the help.
    if (!r.error.empty() || o.help || o.version) return r;
    // Options that shape the simulated exchange; a replay plays the recorded one instead.
    std::string simulationOption, replayOnlyOption;
    // Goes through the options in the order given and keeps the first of each kind, so the message
    // names the first one that clashes: with --replay, --seed 3 --batch 2 reports --seed. Options
    // for both kinds of run are kept in neither string.
    for (const CLI::Option* given : line->Root().parse_order()) {
        const Option* option = FindOption(*given);
        if (!option) continue;
        if (option->use == Use::Simulation && simulationOption.empty()) simulationOption = option->name;
        if (option->use == Use::Replay && replayOnlyOption.empty()) replayOnlyOption = option->name;
    }
    // The parser takes a --replay without files for none at all.
    const bool replay = std::any_of(args.begin(), std::find(args.begin(), args.end(), "--"),
                                    [](const std::string& a) { return a == "--replay" || a.starts_with("--replay="); });
    // Both --replay FILE and --replay=FILE count as asking for a replay, but words after a bare --
    // do not.
    if (replay && o.replayFiles.empty()) {
        r.error = "--replay takes one or more trace files";
        return r;
    }
    // Both start at 0 and neither option accepts 0, so above 0 means it was given. The checks
    // below may replace this message, so a clash with --replay is the one reported.
    if ((o.rate > 0) != (o.count > 0)) r.error = "--rate and --count go together";
    if (replay && !simulationOption.empty())
        r.error = "--replay plays the recorded exchange and takes no " + simulationOption +
                  " (only --listen, --pty, --speed, --host-db and the waits)";
    // Cannot overwrite the clash reported just above, since one needs replay to be true and the
    // other false.
    if (!replay && !replayOnlyOption.empty()) r.error = replayOnlyOption + " goes with --replay";
    return r;
}

std::string SimUsage() {
    // These options are a throwaway that the callbacks can refer to; nothing is parsed into them.
    SimOptions o;
    return SimCommandLine(o)->Help(nullptr);
}

}  // namespace pbxsim
