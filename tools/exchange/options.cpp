// Parsing of the simulator's command line.
#include "exchange/options.h"

#include <charconv>
#include <cstdlib>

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

}  // namespace

SimParse ParseSimArguments(const std::vector<std::string>& args) {
    SimParse r;
    SimOptions& o = r.options;
    // Options that shape the simulated exchange; a replay plays the recorded one instead.
    std::string simulationOption, replayOnlyOption;
    bool replay = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (simulationOption.empty() && a.rfind("--", 0) == 0 && a != "--listen" && a != "--replay" && a != "--speed" &&
            a != "--host-db" && a != "--help" && a != "-h" && a != "--version")
            simulationOption = a;
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                r.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        double d = 0;
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--version") o.version = true;
        else if (a == "--pty") o.pty = true;
        else if (a == "--control") o.control = true;
        else if (a == "--stay") o.stay = true;
        else if (a == "--strict") o.strict = true;
        else if (a == "--garbage") o.garbage = true;
        else if (a == "--split") o.split = true;
        else if (a == "--listen") {
            if (!value(v)) return r;
            size_t colon = v.rfind(':');
            if (colon == std::string::npos || !Int(v.substr(colon + 1), 0, 65535, n)) {
                r.error = "--listen takes HOST:PORT (port 0 picks a free one)";
                return r;
            }
            o.listenHost = colon == 0 ? "127.0.0.1" : v.substr(0, colon);
            if (o.listenHost.size() > 2 && o.listenHost.front() == '[' && o.listenHost.back() == ']')
                o.listenHost = o.listenHost.substr(1, o.listenHost.size() - 2);
            o.listenPort = static_cast<uint16_t>(n);
        } else if (a == "--scenario") {
            if (!value(o.scenarioFile)) return r;
        } else if (a == "--log") {
            if (!value(o.logFile)) return r;
        } else if (a == "--host-outcomes") {
            if (!value(o.hostOutcomesDb)) return r;
        } else if (a == "--ack") {
            if (!value(v)) return r;
            auto mode = ParseAckMode(v);
            if (!mode) {
                r.error = "--ack takes positive, negative, none, late:SECONDS or wrong-sequence";
                return r;
            }
            o.ack = *mode;
        } else if (a == "--rate") {
            if (!value(v) || !Real(v, 0.001, d)) {
                if (r.error.empty()) r.error = "--rate takes charges per second";
                return r;
            }
            o.rate = d;
        } else if (a == "--count") {
            if (!value(v) || !Int(v, 1, 10000000, n)) {
                if (r.error.empty()) r.error = "--count takes a number of charges";
                return r;
            }
            o.count = static_cast<int>(n);
        } else if (a == "--drop-after") {
            if (!value(v) || !Int(v, 1, 10000000, n)) {
                if (r.error.empty()) r.error = "--drop-after takes a number of messages";
                return r;
            }
            o.dropAfter = static_cast<int>(n);
        } else if (a == "--drop-outage") {
            if (!value(v) || !Real(v, 0, d)) {
                if (r.error.empty()) r.error = "--drop-outage takes seconds";
                return r;
            }
            o.dropOutage = d;
        } else if (a == "--retransmit") {
            if (!value(v) || !Real(v, 0, d) || d <= 0) {
                if (r.error.empty()) r.error = "--retransmit takes seconds, more than 0";
                return r;
            }
            o.retransmitSeconds = d;
        } else if (a == "--split-gap") {
            if (!value(v) || !Int(v, 0, 1000, n)) {
                if (r.error.empty()) r.error = "--split-gap takes milliseconds from 0 to 1000";
                return r;
            }
            o.splitGapMs = static_cast<int>(n);
        } else if (a == "--batch") {
            if (!value(v) || !Int(v, 1, 1000, n)) {
                if (r.error.empty()) r.error = "--batch takes a number of messages per frame";
                return r;
            }
            o.batch = static_cast<int>(n);
        } else if (a == "--rooms") {
            if (!value(v)) return r;
            o.rooms.clear();
            size_t start = 0;
            while (start <= v.size()) {
                size_t comma = v.find(',', start);
                std::string room = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!room.empty()) o.rooms.push_back(room);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (o.rooms.empty()) {
                r.error = "--rooms takes a comma-separated list of room numbers";
                return r;
            }
        } else if (a == "--replay") {
            replay = true;
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.replayFiles.push_back(args[++i]);
            if (o.replayFiles.empty()) {
                r.error = "--replay takes one or more trace files";
                return r;
            }
        } else if (a == "--speed") {
            if (replayOnlyOption.empty()) replayOnlyOption = a;
            if (!value(v)) return r;
            if (v == "max") {
                o.speed = 0;
            } else if (!Real(v, 0, d) || d <= 0 || d > 1e6) {
                r.error = "--speed takes a factor above 0 (2: twice as fast as recorded) or max";
                return r;
            } else {
                o.speed = d;
            }
        } else if (a == "--host-db") {
            if (replayOnlyOption.empty()) replayOnlyOption = a;
            if (!value(o.hostDb)) return r;
        } else if (a == "--seed") {
            if (!value(v) || !Int(v, 0, UINT32_MAX, n)) {
                if (r.error.empty()) r.error = "--seed takes a number";
                return r;
            }
            o.seed = static_cast<uint32_t>(n);
        } else {
            r.error = "unknown option " + a + " (try --help)";
            return r;
        }
    }
    if ((o.rate > 0) != (o.count > 0)) r.error = "--rate and --count go together";
    if (replay && !simulationOption.empty())
        r.error = "--replay plays the recorded exchange and takes no " + simulationOption + " (only --listen, --speed, --host-db)";
    if (!replay && !replayOnlyOption.empty()) r.error = replayOnlyOption + " goes with --replay";
    return r;
}

std::string SimUsage() {
    return "usage: pbxlink-exchange [options]\n"
           "       pbxlink-exchange --replay FILE... [--speed N|max] [--host-db FILE] [--listen HOST:PORT]\n"
           "Plays the telephone exchange for a pbxlink host: frames its messages, answers the driver's\n"
           "CheckIn and CheckOut, and checks that every message it sends gets the right acknowledgement.\n"
           "  --listen HOST:PORT   TCP address (default 127.0.0.1:0; port 0 picks a free one, printed\n"
           "                       as 'listening HOST:PORT')\n"
           "  --pty                be a serial exchange on a pseudo-terminal instead (prints 'pty DEVICE')\n"
           "  --scenario FILE      run the commands in FILE, then stop (unless --stay)\n"
           "  --control            read commands on standard input, answer 'ok VERB' or 'error VERB: ...';\n"
           "                       also prints a line per connection opened or closed, per message\n"
           "                       received and per copy sent again\n"
           "  --log FILE           write everything sent and received as JSON lines (created 0600: the\n"
           "                       check-ins carry guests' names)\n"
           "  --ack MODE           answer CheckIn/CheckOut: positive (default), negative, none,\n"
           "                       late:SECONDS, wrong-sequence; a late answer whose connection closes\n"
           "                       first is dropped\n"
           "  --rate N --count C   send C random charges at N per second once connected\n"
           "  --rooms A,B,...      rooms for random charges (default 101-105)\n"
           "  --drop-after N       close the connection after N messages (--drop-outage SECONDS)\n"
           "  --retransmit SECONDS send an unacknowledged PostCharge again, the same bytes, SECONDS after\n"
           "                       its last copy and on every new connection, until it is acknowledged;\n"
           "                       each copy may then get its own acknowledgement\n"
           "  --garbage            put stray bytes between frames\n"
           "  --split              write each frame in pieces (--split-gap MS between them, default 2)\n"
           "  --batch N            put N messages into one frame\n"
           "  --host-outcomes FILE the database of the pbxlink-host run that serves the driver: the summary\n"
           "                       counts as lost_confirmations (and problems) the CheckIn and CheckOut the\n"
           "                       exchange answered that the host recorded as NO ANSWER\n"
           "  --strict             exit 1 when the driver answered any message wrongly, or (with\n"
           "                       --host-outcomes) did not take an answer of the exchange\n"
           "  --seed N             seed for random charges and garbage\n"
           "  --replay FILE...     play the exchange's side of trace files (several days in date order)\n"
           "                       against the host that connects, and compare the driver's lines with\n"
           "                       the recorded ones: commands, Sequence numbers, acknowledgements; prints\n"
           "                       each difference with its recorded time and exits 1 when there is one\n"
           "  --speed N|max        with --replay: N times as fast as recorded (default 1); max: each\n"
           "                       recorded frame as soon as the driver answered the one before\n"
           "  --host-db FILE       with --replay: the database of the pbxlink-host run that serves the\n"
           "                       driver; the recorded CheckIn and CheckOut are queued there as requests\n\n" +
           CommandHelp();
}

}  // namespace pbxsim
