// SPDX-License-Identifier: MIT
// The simulator's command line: one table of its options, read by the parser and the usage text.
#include "exchange/options.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace pbxsim {
namespace {

bool Int(const std::string& s, long long min, long long max, long long& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size() && v >= min && v <= max;
}

bool Real(const std::string& s, double min, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0' && v >= min;
}

bool Listen(SimOptions& o, const std::string& v) {
    long long n = 0;
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || !Int(v.substr(colon + 1), 0, 65535, n)) return false;
    o.listenHost = colon == 0 ? "127.0.0.1" : v.substr(0, colon);
    if (o.listenHost.size() > 2 && o.listenHost.front() == '[' && o.listenHost.back() == ']')
        o.listenHost = o.listenHost.substr(1, o.listenHost.size() - 2);
    o.listenPort = static_cast<uint16_t>(n);
    return true;
}

bool Rooms(SimOptions& o, const std::string& v) {
    o.rooms.clear();
    size_t start = 0;
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string room = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!room.empty()) o.rooms.push_back(room);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !o.rooms.empty();
}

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
    o.*Member = static_cast<std::remove_reference_t<decltype(o.*Member)>>(n);
    return true;
}

// Seconds or a rate: a number of at least min (above it when Above) into the member.
template <double SimOptions::*Member, bool Above>
bool Number(SimOptions& o, const std::string& v, double min) {
    double d = 0;
    if (!Real(v, min, d) || (Above && d <= min)) return false;
    o.*Member = d;
    return true;
}

template <std::string SimOptions::*Member>
bool Text(SimOptions& o, const std::string& v) {
    o.*Member = v;
    return true;
}

// Which runs an option belongs to: the simulated exchange's, the replay's, or both.
enum class Use { Simulation, Replay, Both };

// One option of the command line, in the order of the usage text: a flag sets its member; an
// option with a value has it read by take, and `wrong` is said when take refuses it; --replay
// takes the files that follow. help is its part of the usage text (empty: told with another).
struct Option {
    const char* name;
    Use use;
    bool SimOptions::*flag;
    bool (*take)(SimOptions& o, const std::string& value);
    const char* wrong;
    const char* help;
};

const Option kOptions[] = {
    {"--listen", Use::Both, nullptr, Listen, "--listen takes HOST:PORT (port 0 picks a free one)",
     "  --listen HOST:PORT   TCP address (default 127.0.0.1:0; port 0 picks a free one, printed\n"
     "                       as 'listening HOST:PORT')\n"},
    {"--pty", Use::Both, &SimOptions::pty, nullptr, nullptr,
     "  --pty                be a serial exchange on a pseudo-terminal instead (prints 'pty DEVICE');\n"
     "                       the host has the line once it opened the device and flushed it\n"},
    {"--scenario", Use::Simulation, nullptr, Text<&SimOptions::scenarioFile>, nullptr,
     "  --scenario FILE      run the commands in FILE, then stop (unless --stay)\n"},
    {"--stay", Use::Simulation, &SimOptions::stay, nullptr, nullptr, ""},
    {"--control", Use::Simulation, &SimOptions::control, nullptr, nullptr,
     "  --control            read commands on standard input, answer 'ok VERB' or 'error VERB: ...';\n"
     "                       also prints a line per connection opened or closed, per message\n"
     "                       received and per copy sent again\n"},
    {"--log", Use::Simulation, nullptr, Text<&SimOptions::logFile>, nullptr,
     "  --log FILE           write everything sent and received as JSON lines (created 0600: the\n"
     "                       check-ins carry guests' names)\n"},
    {"--ack", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) {
         auto mode = ParseAckMode(v);
         if (mode) o.ack = *mode;
         return mode.has_value();
     },
     "--ack takes positive, negative, none, late:SECONDS or wrong-sequence",
     "  --ack MODE           answer CheckIn/CheckOut: positive (default), negative, none,\n"
     "                       late:SECONDS, wrong-sequence; a late answer whose connection closes\n"
     "                       first is dropped\n"},
    {"--rate", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::rate, false>(o, v, 0.001); },
     "--rate takes charges per second",
     "  --rate N --count C   send C random charges at N per second once connected\n"},
    {"--count", Use::Simulation, nullptr, Whole<&SimOptions::count, 1, 10000000>, "--count takes a number of charges",
     ""},
    {"--rooms", Use::Simulation, nullptr, Rooms, "--rooms takes a comma-separated list of room numbers",
     "  --rooms A,B,...      rooms for random charges (default 101-105)\n"},
    {"--drop-after", Use::Simulation, nullptr, Whole<&SimOptions::dropAfter, 1, 10000000>,
     "--drop-after takes a number of messages",
     "  --drop-after N       close the connection after N messages (--drop-outage SECONDS)\n"},
    {"--drop-outage", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::dropOutage, false>(o, v, 0); },
     "--drop-outage takes seconds", ""},
    {"--retransmit", Use::Simulation, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::retransmitSeconds, true>(o, v, 0); },
     "--retransmit takes seconds, more than 0",
     "  --retransmit SECONDS send an unacknowledged PostCharge again, the same bytes, SECONDS after\n"
     "                       its last copy and on every new connection, until it is acknowledged;\n"
     "                       each copy may then get its own acknowledgement\n"},
    {"--garbage", Use::Simulation, &SimOptions::garbage, nullptr, nullptr,
     "  --garbage            put stray bytes between frames\n"},
    {"--split", Use::Simulation, &SimOptions::split, nullptr, nullptr,
     "  --split              write each frame in pieces (--split-gap MS between them, default 2)\n"},
    {"--split-gap", Use::Simulation, nullptr, Whole<&SimOptions::splitGapMs, 0, 1000>,
     "--split-gap takes milliseconds from 0 to 1000", ""},
    {"--batch", Use::Simulation, nullptr, Whole<&SimOptions::batch, 1, 1000>,
     "--batch takes a number of messages per frame", "  --batch N            put N messages into one frame\n"},
    {"--host-outcomes", Use::Simulation, nullptr, Text<&SimOptions::hostOutcomesDb>, nullptr,
     "  --host-outcomes FILE the database of the pbxlink-host run that serves the driver: the summary\n"
     "                       counts as lost_confirmations (and problems) the CheckIn and CheckOut the\n"
     "                       exchange answered that the host recorded as NO ANSWER\n"},
    {"--strict", Use::Simulation, &SimOptions::strict, nullptr, nullptr,
     "  --strict             exit 1 when the driver answered any message wrongly, or (with\n"
     "                       --host-outcomes) did not take an answer of the exchange\n"},
    {"--seed", Use::Simulation, nullptr, Whole<&SimOptions::seed, 0, UINT32_MAX>, "--seed takes a number",
     "  --seed N             seed for random charges and garbage\n"},
    {"--replay", Use::Both, nullptr, nullptr, "--replay takes one or more trace files",
     "  --replay FILE...     play the exchange's side of trace files (several days in date order)\n"
     "                       against the host that connects, and compare the driver's lines with\n"
     "                       the recorded ones: commands, Sequence numbers, acknowledgements; prints\n"
     "                       each difference with its recorded time and exits 1 when there is one\n"},
    {"--speed", Use::Replay, nullptr, Speed, "--speed takes a factor above 0 (2: twice as fast as recorded) or max",
     "  --speed N|max        with --replay: N times as fast as recorded (default 1); max: each\n"
     "                       recorded frame as soon as the driver answered the one before\n"},
    {"--host-db", Use::Replay, nullptr, Text<&SimOptions::hostDb>, nullptr,
     "  --host-db FILE       with --replay: the database of the pbxlink-host run that serves the\n"
     "                       driver; the recorded CheckIn and CheckOut are queued there as requests\n"},
    {"--answer-wait", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::answerWait, true>(o, v, 0); },
     "--answer-wait takes seconds, more than 0",
     "  --answer-wait S      with --replay: how long each recorded line of the driver's is waited\n"
     "                       for from its time on (default 5)\n"},
    {"--connect-wait", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::connectWait, true>(o, v, 0); },
     "--connect-wait takes seconds, more than 0",
     "  --connect-wait S     with --replay: how long the host is waited for to connect again after\n"
     "                       an outage or a recovery (default 30)\n"},
    {"--reset-wait", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::resetWait, true>(o, v, 0); },
     "--reset-wait takes seconds, more than 0",
     "  --reset-wait S       with --replay: how long the driver's reset of the line is waited for at\n"
     "                       a recorded timeout (default 15; the driver's own limit is 11)\n"},
    {"--settle-wait", Use::Replay, nullptr,
     [](SimOptions& o, const std::string& v) { return Number<&SimOptions::settleWait, false>(o, v, 0); },
     "--settle-wait takes seconds",
     "  --settle-wait S      with --replay: how long the driver is listened to after the last line\n"
     "                       (default 1)\n"},
    {"--help", Use::Both, &SimOptions::help, nullptr, nullptr, ""},
    {"-h", Use::Both, &SimOptions::help, nullptr, nullptr, ""},
    {"--version", Use::Both, &SimOptions::version, nullptr, nullptr, ""},
};

const Option* FindOption(const std::string& name) {
    for (const Option& option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

SimParse ParseSimArguments(const std::vector<std::string>& args) {
    SimParse r;
    SimOptions& o = r.options;
    // Options that shape the simulated exchange; a replay plays the recorded one instead.
    std::string simulationOption, replayOnlyOption;
    bool replay = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const Option* option = FindOption(a);
        if (simulationOption.empty() && a.rfind("--", 0) == 0 && (!option || option->use == Use::Simulation))
            simulationOption = a;
        if (!option) {
            r.error = "unknown option " + a + " (try --help)";
            return r;
        }
        if (option->use == Use::Replay && replayOnlyOption.empty()) replayOnlyOption = a;
        if (option->flag) {
            o.*(option->flag) = true;
        } else if (!option->take) {  // --replay FILE...
            replay = true;
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.replayFiles.push_back(args[++i]);
            if (o.replayFiles.empty()) {
                r.error = option->wrong;
                return r;
            }
        } else if (i + 1 >= args.size()) {
            r.error = a + " needs a value";
            return r;
        } else if (!option->take(o, args[++i])) {
            r.error = option->wrong;
            return r;
        }
    }
    if ((o.rate > 0) != (o.count > 0)) r.error = "--rate and --count go together";
    if (replay && !simulationOption.empty())
        r.error = "--replay plays the recorded exchange and takes no " + simulationOption +
                  " (only --listen, --pty, --speed, --host-db and the waits)";
    if (!replay && !replayOnlyOption.empty()) r.error = replayOnlyOption + " goes with --replay";
    return r;
}

std::string SimUsage() {
    std::string usage =
        "usage: pbxlink-exchange [options]\n"
        "       pbxlink-exchange --replay FILE... [--speed N|max] [--host-db FILE] [--listen HOST:PORT|--pty]\n"
        "Plays the telephone exchange for a pbxlink host: frames its messages, answers the driver's\n"
        "CheckIn and CheckOut, and checks that every message it sends gets the right acknowledgement.\n";
    for (const Option& option : kOptions) usage += option.help;
    return usage + "\n" + CommandHelp();
}

}  // namespace pbxsim
