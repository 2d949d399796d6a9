// SPDX-License-Identifier: MIT
// Command-line parsing of the reference host. Every value that later becomes part of a file
// name, an SQL parameter or a message is checked here, so nothing typed can change what they do.
#include "host/args.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace pbxhost {
namespace {

constexpr const char* kServiceRunVerbName = "service-run";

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

// A calendar date written YYYY-MM-DD, with a month and a day that exist.
bool IsDate(std::string_view s) {
    long long y = 0, m = 0, d = 0;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!ParseInt(s.substr(0, 4), 1900, 9999, y) || !ParseInt(s.substr(5, 2), 1, 12, m) ||
        !ParseInt(s.substr(8, 2), 1, 31, d))
        return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] && (m != 2 || d <= 28 || leap);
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
          {"--quiet", {false}},
          {"--no-trace-check", {false}},
          {"--give-up-after", {true}},
          {"--keep-trace-days", {true}}}},
        {"checkin",
         {{"--guest", {true}},
          {"--first", {true}},
          {"--last", {true}},
          {"--names-from-stdin", {false}},
          {"--lang", {true}}}},
        {"checkout", {}},
        {"events", {{"--follow", {false}}, {"--limit", {true}}}},
        {"charges",
         {{"--csv", {false}},
          {"--from", {true}},
          {"--to", {true}},
          {"--import-journal", {false}},
          // charges' output forms (see ApplyChargesFormOption)
          {"--json", {false}},
          {"--csv-separator", {true}},
          {"--decimal-comma", {false}},
          {"--bom", {false}}}},
        {"alarms", {}},
        {"status", {{"--json", {false}}}},
        {"requests", {{"--limit", {true}}}},
        {"guests", {}},
    };
    // `service install` takes run's options and hands them to the installed `service-run`.
    static const auto withService = [] {
        auto t = table;
        t["service"] = t.at("run");
        t["service"]["--account"] = {true};
        t[kServiceRunVerbName] = t.at("run");
        return t;
    }();
    return withService;
}

size_t PositionalCount(const std::string& command) {
    return command == "checkin" || command == "checkout" || command == "service" ? 1 : 0;
}

// ---- charges' output forms: --json, --csv-separator C, --decimal-comma, --bom ----
// true when name is one of them (error then says what is wrong with its value).
bool ApplyChargesFormOption(Options& o, const std::string& name, const std::string& value, std::string& error) {
    if (o.command != "charges") return false;
    if (name == "--json") {
        o.json = true;
    } else if (name == "--csv-separator") {
        const std::string c = value == "tab" ? "\t" : value;
        if (c.size() != 1 || c[0] == '"' || c[0] == '\r' || c[0] == '\n' || (c[0] >= '0' && c[0] <= '9') ||
            static_cast<unsigned char>(c[0]) >= 0x80)
            error = "--csv-separator takes one character (such as ';' or ','), or tab, not '" + value + "'";
        else
            o.csvSeparator = c[0];
    } else if (name == "--decimal-comma") {
        o.decimalComma = true;
    } else if (name == "--bom") {
        o.bom = true;
    } else {
        return false;
    }
    return true;
}

// What is wrong with the output forms given together; empty when nothing.
std::string ChargesFormProblem(const Options& o) {
    if (o.command != "charges") return {};
    if (o.json && o.csv) return "--json and --csv are two forms: give one";
    if (!o.csv && (o.csvSeparator != 0 || o.decimalComma || o.bom))
        return "--csv-separator, --decimal-comma and --bom shape --csv";
    if (o.importJournal && o.json) return "--import-journal takes no other option";
    return {};
}
// ---- end of charges' output forms ----

std::string ApplyOption(Options& o, const std::string& name, const std::string& value) {
    long long n = 0;
    if (std::string error; ApplyChargesFormOption(o, name, value, error)) return error;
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
        if (std::string problem = NameProblem(name, value); !problem.empty()) return problem;
        (name == "--first" ? o.firstName : o.lastName) = value;
    } else if (name == "--names-from-stdin") {
        o.namesFromStdin = true;
    } else if (name == "--lang") {
        if (value.size() != 2 || !std::all_of(value.begin(), value.end(),
                                              [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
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
    } else if (name == "--from" || name == "--to") {
        if (!IsDate(value)) return name + " takes a date YYYY-MM-DD, not '" + value + "'";
        (name == "--from" ? o.fromDate : o.toDate) = value;
    } else if (name == "--import-journal") {
        o.importJournal = true;
    } else if (name == "--json") {
        o.json = true;
    } else if (name == "--account") {
        if (value.empty() || HasControlCharacter(value)) return "--account needs an account name";
        o.serviceAccount = value;
    } else if (name == "--no-trace-check") {
        o.noTraceCheck = true;
    } else if (name == "--give-up-after") {
        if (!ParseInt(value, 1, 31 * 86400, n)) return "--give-up-after takes seconds from 1 to 2678400";
        o.giveUpAfterSeconds = static_cast<int>(n);
    } else if (name == "--keep-trace-days") {
        if (!ParseInt(value, 1, 36500, n)) return "--keep-trace-days takes a number of days from 1 to 36500";
        o.keepTraceDays = static_cast<int>(n);
    }
    return {};
}

}  // namespace

std::string NameProblem(const std::string& what, const std::string& name) {
    if (name.empty()) return what + " needs a name";
    if (name.size() > 100) return what + " is longer than 100 bytes";
    if (HasControlCharacter(name)) return what + " must not contain control characters";
    // Blanks alone would reach the exchange as a guest without a name. A no-break space (UTF-8
    // C2 A0) is a blank too.
    bool blank = true;
    for (size_t i = 0; i < name.size() && blank; ++i) {
        if (name[i] == ' ') continue;
        if (name.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
            continue;
        }
        blank = false;
    }
    if (blank) return what + " has only blanks: give the guest's name";
    return {};
}

std::string LineAddress::Text() const {
    if (kind == Kind::Serial) {
        std::string text = "serial:" + device + ":" + std::to_string(baud);
        if (dataBits != 8 || parity != 'N' || stopBits != 1) {
            const char framing[] = {':', static_cast<char>('0' + dataBits), parity, static_cast<char>('0' + stopBits)};
            text.append(framing, sizeof framing);
        }
        if (flow == Flow::RtsCts) text += ":rtscts";
        if (flow == Flow::XonXoff) text += ":xonxoff";
        return text;
    }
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
        // Parsed from the right, so that only the last fields are settings: DEVICE[:BAUD[:FRAMING]
        // [:FLOW]] with the device everything before them.
        std::string_view rest = text.substr(7);
        std::vector<std::string_view> fields;
        for (size_t start = 0;;) {
            const size_t colon = rest.find(':', start);
            fields.push_back(
                rest.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        const auto isFlow = [](std::string_view f) { return f == "none" || f == "rtscts" || f == "xonxoff"; };
        const auto isFraming = [](std::string_view f) {
            return f.size() == 3 && f[0] >= '5' && f[0] <= '8' && (f[1] == 'N' || f[1] == 'E' || f[1] == 'O') &&
                   (f[2] == '1' || f[2] == '2');
        };
        if (fields.size() >= 3 && isFlow(fields.back())) {
            a.flow = fields.back() == "rtscts"    ? LineAddress::Flow::RtsCts
                     : fields.back() == "xonxoff" ? LineAddress::Flow::XonXoff
                                                  : LineAddress::Flow::None;
            fields.pop_back();
        }
        if (fields.size() >= 3 && isFraming(fields.back())) {
            a.dataBits = fields.back()[0] - '0';
            a.parity = fields.back()[1];
            a.stopBits = fields.back()[2] - '0';
            fields.pop_back();
        }
        if (fields.size() < 2 || fields.front().empty()) {
            error = "expected serial:DEVICE:BAUD[:FRAMING][:FLOW], for example serial:/dev/ttyUSB0:9600:7E1:rtscts";
            return std::nullopt;
        }
        const std::string_view baud = fields.back();
        fields.pop_back();
        const std::string_view device = rest.substr(
            0, static_cast<size_t>(fields.back().data() + fields.back().size() - rest.data()));
        if (HasControlCharacter(device)) {
            error = "the device name must not contain control characters";
            return std::nullopt;
        }
        const auto& rates = SupportedBaudRates();
        if (!ParseInt(baud, 1, 10000000, n) ||
            std::find(rates.begin(), rates.end(), static_cast<int>(n)) == rates.end()) {
            const bool setting = isFraming(baud) || isFlow(baud) || (!baud.empty() && (baud[0] < '0' || baud[0] > '9'));
            error = setting
                        ? "'" + std::string(baud) +
                              "' is not a baud rate; settings follow it: serial:DEVICE:BAUD[:FRAMING][:FLOW], framing "
                              "such as 8N1 or 7E1, flow rtscts, xonxoff or none"
                        : "the baud rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200";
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
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--db" || arg == "--journal") {
            std::string& value = arg == "--db" ? o.database : o.journal;
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                r.error = arg + " needs a file name";
                return r;
            }
            value = args[++i];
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

    if (o.help || o.version) return r;
    if (o.command.empty()) {
        r.error = "no command given (try --help)";
        return r;
    }
    if (positional.size() != PositionalCount(o.command)) {
        r.error = o.command == "service"       ? "'service' needs one of install, uninstall, start, stop, status"
                  : PositionalCount(o.command) ? "'" + o.command + "' needs exactly one ROOM"
                                               : "'" + o.command + "' takes no argument '" + positional.front() + "'";
        return r;
    }
    if (o.command == "service") {
        o.serviceAction = positional[0];
        static const std::set<std::string> actions = {"install", "uninstall", "start", "stop", "status"};
        if (!actions.count(o.serviceAction))
            r.error = "'service' takes install, uninstall, start, stop or status, not '" + o.serviceAction + "'";
        else if (o.serviceAction == "install" && !haveLine)
            r.error = "'service install' needs --line tcp:HOST:PORT or --line serial:DEVICE:BAUD";
        else if (o.serviceAction != "install" && !seen.empty())
            r.error = "only 'service install' takes run's options";
        return r;
    }
    if (!positional.empty()) {
        if (!IsIdentifier(positional[0], 20)) {
            r.error = "the room must be 1 to 20 letters or digits, not '" + positional[0] + "'";
            return r;
        }
        o.room = positional[0];
    }
    if ((o.command == "run" || o.command == kServiceRunVerbName) && !haveLine)
        r.error = "'" + o.command + "' needs --line tcp:HOST:PORT or --line serial:DEVICE:BAUD";
    if (o.importJournal && (o.csv || o.json || !o.fromDate.empty() || !o.toDate.empty()))
        r.error = "--import-journal takes no other option";
    if (!o.fromDate.empty() && !o.toDate.empty() && o.fromDate > o.toDate)
        r.error = "--from " + o.fromDate + " is after --to " + o.toDate;
    if (std::string problem = ChargesFormProblem(o); !problem.empty()) r.error = problem;
    if (o.command == "checkin") {
        if (o.guestNumber.empty())
            r.error = "'checkin' needs --guest NUMBER";
        else if (o.namesFromStdin && (!o.firstName.empty() || !o.lastName.empty()))
            r.error = "--names-from-stdin takes the place of --first and --last";
        else if (o.namesFromStdin)
            return r;
        else if (o.firstName.empty())
            r.error = "'checkin' needs --first NAME (or --names-from-stdin)";
        else if (o.lastName.empty())
            r.error = "'checkin' needs --last NAME (or --names-from-stdin)";
    }
    return r;
}

std::string UsageText(std::string_view command) {
    if (command == "run")
        return "usage: pbxlink-host [--db FILE] run --line ADDRESS [options]\n"
               "Loads the driver and keeps the link to the exchange until Ctrl-C, SIGTERM or SIGHUP.\n"
               "  --line tcp:HOST:PORT | tcp:[ADDR]:PORT | serial:DEVICE:BAUD[:FRAMING][:FLOW]\n"
               "                        the exchange line; FRAMING as 8N1 (default) or 7E1, FLOW rtscts,\n"
               "                        xonxoff or none (default), e.g. serial:/dev/ttyUSB0:9600:7E1:rtscts\n"
#ifdef _WIN32
               "  --library PATH        the driver (default: pbxlink.dll beside this program)\n"
#else
               "  --library PATH        the driver (default: libpbxlink.so beside this program, then the installed\n"
               "                        ../lib one, then the build's)\n"
#endif
               "  --trace-tag TAG       trace file tag (default pbxlink); the file goes beside this program\n"
               "  --trace-number N      trace file number (default 1)\n"
               "  --no-trace-check      start even when no trace file can be created beside this program\n"
               "  --keep-trace-days N   remove this tag's and number's trace files older than N days (default 90)\n"
               "  --give-up-after SECS  exit 1 when the exchange cannot be reached for that long (default: never)\n"
               "  --byte-wait MS        longest wait for one byte from the line (default 10)\n"
               "  --numeric-locale NAME how call summaries write a charge's decimals (default " +
               (Options().numericLocale.empty() ? std::string("a decimal comma, whatever locales are installed")
                                                : Options().numericLocale) +
               ")\n"
               "  --quiet               do not echo events to the terminal (the service's journal keeps them)\n";
    if (command == "service")
        return "usage: pbxlink-host [--db FILE] service install --line ADDRESS [--account NAME] [run's options]\n"
               "       pbxlink-host service uninstall | start | stop | status\n"
#ifdef _WIN32
               "Registers pbxlink-host as the Windows service 'pbxlink-host' (run as NT AUTHORITY\\LocalService,\n"
               "started with the system, restarted by the Service Control Manager after a failure), and\n"
               "starts, stops, shows or removes it. The database is --db FILE, else\n"
               "%ProgramData%\\pbxlink\\hotel.db; its directory, made at install for that account, SYSTEM and\n"
               "Administrators only, also holds the trace files and the service's copy of this program.\n"
               "  --account NAME        run as LocalService (default), NetworkService, LocalSystem,\n"
               "                        NT SERVICE\\pbxlink-host (its virtual account) or DOMAIN\\NAME$ (a\n"
               "                        managed service account): accounts without a password\n"
               "Run it from an administrator's console.\n";
#else
               "Windows only: on Linux the service is systemd's unit (systemctl enable --now pbxlink-host).\n";
#endif
    if (command == "checkin")
        return "usage: pbxlink-host [--db FILE] checkin ROOM --guest NUMBER --first NAME --last NAME [--lang XX]\n"
               "       pbxlink-host [--db FILE] checkin ROOM --guest NUMBER --names-from-stdin [--lang XX]\n"
               "Queues a check-in for the exchange. Names are UTF-8 and must fit Windows-1250.\n"
               "--names-from-stdin reads the first name and the last name as two lines of standard input:\n"
               "other users of this computer can see a command's arguments (ps) while it runs, not its input.\n";
    if (command == "checkout")
        return "usage: pbxlink-host [--db FILE] checkout ROOM\n"
               "Queues a check-out of the guest in ROOM for the exchange.\n";
    if (command == "events")
        return "usage: pbxlink-host [--db FILE] events [--follow] [--limit N]\n"
               "Prints the operator's event log; --follow keeps printing new events, --limit the last N.\n";
    if (command == "charges")
        return "usage: pbxlink-host [--db FILE] charges [--csv [--csv-separator C] [--decimal-comma] [--bom] | "
               "--json]\n"
               "                                     [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
               "       pbxlink-host [--db FILE] charges --import-journal\n"
               "Prints the posted call charges as a table, as CSV or as JSON, of the calls made on the days given.\n"
               "CSV follows the locale (LC_ALL, else LC_NUMERIC, else LANG): where it writes a decimal comma\n"
               "(hr_HR and others) the fields are separated by ';', else by ','; --csv-separator C and\n"
               "--decimal-comma decide instead, --bom starts it with a UTF-8 byte order mark for Excel.\n"
               "--import-journal moves charges the database could not take from the journal into it.\n";
    if (command == "alarms")
        return "usage: pbxlink-host [--db FILE] alarms\n"
               "Prints the history of the link alarm.\n";
    if (command == "status")
        return "usage: pbxlink-host [--db FILE] status [--json]\n"
               "Prints the link state, the alarm, the queue length and the last event.\n"
               "Exit status: 0 link up and alarm off, 3 alarm on, 4 no 'run' serves the database, 1 error.\n";
    if (command == "requests")
        return "usage: pbxlink-host [--db FILE] requests [--limit N]\n"
               "Prints the pending and recent check-ins and check-outs with what the exchange answered.\n";
    if (command == "guests")
        return "usage: pbxlink-host [--db FILE] guests\n"
               "Prints who is checked in to which room.\n";
    return "usage: pbxlink-host [--db FILE] [--journal FILE] COMMAND [options]   (pbxlink-host --version: the "
           "version)\n"
#ifdef _WIN32
           "The database is --db FILE, else %PBXLINK_DB%, else %LOCALAPPDATA%\\pbxlink\\hotel.db\n"
           "(%ProgramData%\\pbxlink\\hotel.db for an account without one).\n"
#else
           "The database is --db FILE, else $PBXLINK_DB, else the service's: PBXLINK_DB of\n"
           "/etc/default/pbxlink-host, or /var/lib/pbxlink/hotel.db when that file is there; else\n"
           "/var/lib/pbxlink/hotel.db for root and $XDG_STATE_HOME/pbxlink/hotel.db\n"
           "(~/.local/state/pbxlink/hotel.db) for other users.\n"
#endif
           "The charge journal (charges the database could not take) is --journal FILE, else\n"
           "$PBXLINK_JOURNAL, else DATABASE.charge-journal; best on another file system than the database.\n"
           "commands:\n"
           "  run        connect to the exchange and serve the queue\n"
           "  checkin    queue a check-in:  checkin ROOM --guest N --first NAME --last NAME [--lang XX]\n"
           "  checkout   queue a check-out: checkout ROOM\n"
           "  requests   pending and recent requests with the exchange's answer\n"
           "  guests     who is in which room\n"
           "  events     the operator's event log [--follow]\n"
           "  charges    the posted call charges [--csv | --json] [--from DATE] [--to DATE]\n"
           "  alarms     the link alarm history\n"
           "  status     link, alarm, queue length, last event [--json]\n"
#ifdef _WIN32
           "  service    install, uninstall, start, stop, status of the Windows service\n"
#endif
           "COMMAND --help tells more.\n";
}

}  // namespace pbxhost
