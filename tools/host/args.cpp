// Command-line parsing of the reference host. Every value that later becomes part of a file
// name, an SQL parameter or a message is checked here, so nothing typed can change what they do.
#include "host/args.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace pbxhost {
namespace {

bool ParseInt(std::string_view text, long long min, long long max, long long& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && value >= min && value <= max;
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Room and guest numbers go to the exchange as they are: short, plain ASCII.
bool IsIdentifier(std::string_view s, size_t maxLen, std::string_view extra = "") {
    if (s.empty() || s.size() > maxLen) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return IsAsciiAlnum(c) || extra.find(c) != std::string_view::npos; });
}

bool HasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

struct OptionSpec {
    bool takesValue;
};

const std::map<std::string, std::map<std::string, OptionSpec>>& CommandOptions() {
    static const std::map<std::string, std::map<std::string, OptionSpec>> table = {
        {"run",
         {{"--line", {true}},
          {"--library", {true}},
          {"--trace-tag", {true}},
          {"--trace-number", {true}},
          {"--byte-wait", {true}},
          {"--numeric-locale", {true}},
          {"--quiet", {false}}}},
        {"checkin", {{"--guest", {true}}, {"--first", {true}}, {"--last", {true}}, {"--lang", {true}}}},
        {"checkout", {}},
        {"events", {{"--follow", {false}}, {"--limit", {true}}}},
        {"charges", {{"--csv", {false}}}},
        {"alarms", {}},
        {"status", {}},
    };
    return table;
}

size_t PositionalCount(const std::string& command) { return command == "checkin" || command == "checkout" ? 1 : 0; }

std::string ApplyOption(Options& o, const std::string& name, const std::string& value) {
    long long n = 0;
    if (name == "--line") {
        std::string error;
        auto line = ParseLineAddress(value, error);
        if (!line) return "bad line address '" + value + "': " + error;
        o.line = *line;
    } else if (name == "--library") {
        if (value.empty()) return "--library needs a path";
        o.library = value;
    } else if (name == "--trace-tag") {
        // The tag becomes part of the trace file's name: no separators, no dots, no blanks.
        if (!IsIdentifier(value, 32, "_-")) return "--trace-tag takes 1 to 32 letters, digits, '_' or '-'";
        o.traceTag = value;
    } else if (name == "--trace-number") {
        if (!ParseInt(value, INT32_MIN, INT32_MAX, n)) return "--trace-number takes a 32-bit integer";
        o.traceNumber = static_cast<int32_t>(n);
    } else if (name == "--byte-wait") {
        if (!ParseInt(value, 1, 1000, n)) return "--byte-wait takes milliseconds from 1 to 1000";
        o.byteWaitMs = static_cast<int>(n);
    } else if (name == "--numeric-locale") {
        if (value.empty() || HasControlCharacter(value)) return "--numeric-locale needs a locale name";
        o.numericLocale = value;
    } else if (name == "--quiet") {
        o.quiet = true;
    } else if (name == "--guest") {
        if (!IsIdentifier(value, 20)) return "--guest takes a guest number of 1 to 20 letters or digits";
        o.guestNumber = value;
    } else if (name == "--first" || name == "--last") {
        if (value.empty()) return name + " needs a name";
        if (value.size() > 100) return name + " is longer than 100 bytes";
        if (HasControlCharacter(value)) return name + " must not contain control characters";
        (name == "--first" ? o.firstName : o.lastName) = value;
    } else if (name == "--lang") {
        if (value.size() != 2 || !std::all_of(value.begin(), value.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            }))
            return "--lang takes a two-letter language code such as HR or EN";
        o.language = value;
        for (char& c : o.language) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    } else if (name == "--follow") {
        o.follow = true;
    } else if (name == "--limit") {
        if (!ParseInt(value, 1, 1000000, n)) return "--limit takes a count from 1 to 1000000";
        o.limit = static_cast<int>(n);
    } else if (name == "--csv") {
        o.csv = true;
    }
    return {};
}

}  // namespace

std::string LineAddress::Text() const {
    if (kind == Kind::Serial) return "serial:" + device + ":" + std::to_string(baud);
    bool v6 = host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

const std::vector<int>& SupportedBaudRates() {
    static const std::vector<int> rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return rates;
}

std::optional<LineAddress> ParseLineAddress(std::string_view text, std::string& error) {
    LineAddress a;
    long long n = 0;
    if (text.starts_with("tcp:")) {
        std::string_view rest = text.substr(4);
        std::string_view host, port;
        if (rest.starts_with("[")) {
            size_t close = rest.find(']');
            if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
                error = "expected tcp:[ADDRESS]:PORT";
                return std::nullopt;
            }
            host = rest.substr(1, close - 1);
            port = rest.substr(close + 2);
        } else {
            size_t colon = rest.rfind(':');
            if (colon == std::string_view::npos) {
                error = "expected tcp:HOST:PORT";
                return std::nullopt;
            }
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (host.find(':') != std::string_view::npos) {
                error = "write an IPv6 address in brackets, tcp:[ADDRESS]:PORT";
                return std::nullopt;
            }
        }
        if (host.empty() || !IsIdentifier(host, 253, ".-_:")) {
            error = "the host must be a name or an address";
            return std::nullopt;
        }
        if (!ParseInt(port, 1, 65535, n)) {
            error = "the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        a.kind = LineAddress::Kind::Tcp;
        a.host = std::string(host);
        a.port = static_cast<uint16_t>(n);
        return a;
    }
    if (text.starts_with("serial:")) {
        std::string_view rest = text.substr(7);
        size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos || colon == 0) {
            error = "expected serial:DEVICE:BAUD";
            return std::nullopt;
        }
        std::string_view device = rest.substr(0, colon);
        if (HasControlCharacter(device)) {
            error = "the device name must not contain control characters";
            return std::nullopt;
        }
        const auto& rates = SupportedBaudRates();
        if (!ParseInt(rest.substr(colon + 1), 1, 10000000, n) ||
            std::find(rates.begin(), rates.end(), static_cast<int>(n)) == rates.end()) {
            error = "the baud rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200";
            return std::nullopt;
        }
        a.kind = LineAddress::Kind::Serial;
        a.device = std::string(device);
        a.baud = static_cast<int>(n);
        return a;
    }
    error = "the address starts with tcp: or serial:";
    return std::nullopt;
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    std::vector<std::string> positional;
    std::set<std::string> seen;
    bool haveLine = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--db") {
            if (i + 1 >= args.size()) {
                r.error = "--db needs a file name";
                return r;
            }
            o.database = args[++i];
            if (o.database.empty()) {
                r.error = "--db needs a file name";
                return r;
            }
            continue;
        }
        if (o.command.empty() && !arg.starts_with("-")) {
            if (!CommandOptions().count(arg)) {
                r.error = "unknown command '" + arg + "' (try --help)";
                return r;
            }
            o.command = arg;
            continue;
        }
        if (arg.starts_with("--")) {
            if (o.command.empty()) {
                r.error = "option " + arg + " before the command (try --help)";
                return r;
            }
            std::string name = arg, value;
            bool inlineValue = false;
            if (size_t eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            const auto& table = CommandOptions().at(o.command);
            auto spec = table.find(name);
            if (spec == table.end()) {
                r.error = "'" + o.command + "' has no option " + name + " (try " + o.command + " --help)";
                return r;
            }
            if (!seen.insert(name).second) {
                r.error = name + " given twice";
                return r;
            }
            if (spec->second.takesValue && !inlineValue) {
                if (i + 1 >= args.size()) {
                    r.error = name + " needs a value";
                    return r;
                }
                value = args[++i];
            } else if (!spec->second.takesValue && inlineValue) {
                r.error = name + " takes no value";
                return r;
            }
            r.error = ApplyOption(o, name, value);
            if (!r.error.empty()) return r;
            if (name == "--line") haveLine = true;
            continue;
        }
        if (o.command.empty()) {
            r.error = "unknown option " + arg + " (try --help)";
            return r;
        }
        positional.push_back(arg);
    }

    if (o.help) return r;
    if (o.command.empty()) {
        r.error = "no command given (try --help)";
        return r;
    }
    if (positional.size() != PositionalCount(o.command)) {
        r.error = PositionalCount(o.command) ? "'" + o.command + "' needs exactly one ROOM"
                                             : "'" + o.command + "' takes no argument '" + positional.front() + "'";
        return r;
    }
    if (!positional.empty()) {
        if (!IsIdentifier(positional[0], 20)) {
            r.error = "the room must be 1 to 20 letters or digits, not '" + positional[0] + "'";
            return r;
        }
        o.room = positional[0];
    }
    if (o.command == "run" && !haveLine) r.error = "'run' needs --line tcp:HOST:PORT or --line serial:DEVICE:BAUD";
    if (o.command == "checkin") {
        if (o.guestNumber.empty()) r.error = "'checkin' needs --guest NUMBER";
        else if (o.firstName.empty()) r.error = "'checkin' needs --first NAME";
        else if (o.lastName.empty()) r.error = "'checkin' needs --last NAME";
    }
    return r;
}

std::string UsageText(std::string_view command) {
    if (command == "run")
        return "usage: pbxlink-host [--db FILE] run --line ADDRESS [options]\n"
               "Loads the driver and keeps the link to the exchange until Ctrl-C or SIGTERM.\n"
               "  --line tcp:HOST:PORT | tcp:[ADDR]:PORT | serial:DEVICE:BAUD   the exchange line (serial: raw 8N1)\n"
               "  --library PATH        the driver (default: libpbxlink.so beside this program, then the build's)\n"
               "  --trace-tag TAG       trace file tag (default pbxlink); the file goes beside this program\n"
               "  --trace-number N      trace file number (default 1)\n"
               "  --byte-wait MS        longest wait for one byte from the line (default 10)\n"
               "  --numeric-locale NAME how call summaries write a charge's decimals (default hr_HR.UTF-8)\n"
               "  --quiet               do not echo events to the terminal\n";
    if (command == "checkin")
        return "usage: pbxlink-host [--db FILE] checkin ROOM --guest NUMBER --first NAME --last NAME [--lang XX]\n"
               "Queues a check-in for the exchange. Names are UTF-8 and must fit Windows-1250.\n";
    if (command == "checkout")
        return "usage: pbxlink-host [--db FILE] checkout ROOM\n"
               "Queues a check-out of the guest in ROOM for the exchange.\n";
    if (command == "events")
        return "usage: pbxlink-host [--db FILE] events [--follow] [--limit N]\n"
               "Prints the operator's event log; --follow keeps printing new events, --limit the last N.\n";
    if (command == "charges")
        return "usage: pbxlink-host [--db FILE] charges [--csv]\n"
               "Prints the posted call charges as a table, or as CSV.\n";
    if (command == "alarms")
        return "usage: pbxlink-host [--db FILE] alarms\n"
               "Prints the history of the link alarm.\n";
    if (command == "status")
        return "usage: pbxlink-host [--db FILE] status\n"
               "Prints the link state, the alarm, the queue length and the last event.\n";
    return "usage: pbxlink-host [--db FILE] COMMAND [options]   (default database: pbxlink.db)\n"
           "commands:\n"
           "  run        connect to the exchange and serve the queue\n"
           "  checkin    queue a check-in:  checkin ROOM --guest N --first NAME --last NAME [--lang XX]\n"
           "  checkout   queue a check-out: checkout ROOM\n"
           "  events     the operator's event log [--follow]\n"
           "  charges    the posted call charges [--csv]\n"
           "  alarms     the link alarm history\n"
           "  status     link, alarm, queue length, last event\n"
           "COMMAND --help tells more.\n";
}

}  // namespace pbxhost
