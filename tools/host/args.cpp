// SPDX-License-Identifier: MIT
// Command-line parsing of the reference host. Every value that later becomes part of a file
// name, an SQL parameter or a message is checked here, so nothing typed can change what they do.
#include "host/args.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>

#include "common/command_line.h"
#include "host/commands.h"
#include "host/service_control.h"

namespace pbxhost {
namespace {

// Used both to declare the command and to demand --line in ParseArguments, so the two cannot drift
// apart.
constexpr const char* kServiceRunVerbName = "service-run";

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, and p ==
// end refuses a tail as in 10s. A number too large for long long fails through ec. A number merely
// out of range is still written to value, so callers may use value only after true.
bool ParseInt(std::string_view text, long long min, long long max, long long& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && value >= min && value <= max;
}

// Written out instead of calling isalnum, whose answer depends on the locale. Bytes of UTF-8
// sequences are not letters here.
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Room and guest numbers go to the exchange as they are: short, plain ASCII.
bool IsIdentifier(std::string_view s, size_t maxLen, std::string_view extra = "") {
    // The length limit counts bytes, which equals characters for the ASCII let through. The extra
    // characters let callers widen the set, as the trace tag does with '_' and '-'.
    if (s.empty() || s.size() > maxLen) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return IsAsciiAlnum(c) || extra.find(c) != std::string_view::npos; });
}

// The cast is needed where char is signed: bytes from 0x80 up would be negative, fall below 0x20
// and turn every accented UTF-8 name into an error.
bool HasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A calendar date written YYYY-MM-DD, with a month and a day that exist.
bool IsDate(std::string_view s) {
    long long y = 0, m = 0, d = 0;
    // Checked first, so that the pieces cut out below lie at known places. The lower bounds passed
    // to ParseInt also refuse a minus sign inside a piece.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!ParseInt(s.substr(0, 4), 1900, 9999, y) || !ParseInt(s.substr(5, 2), 1, 12, m) ||
        !ParseInt(s.substr(8, 2), 1, 31, d))
        return false;
    // February stands with 29, and the return line takes the day back outside leap years.
    // 2023-02-29 passes the table but fails there, because d is over 28 and leap is false.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] && (m != 2 || d <= 28 || leap);
}

using pbxtools::CommandLine;
using pbxtools::CommandText;

// A whole number from min to max, or the text that says what the option takes.
std::function<std::string(const std::string&)> Whole(long long min, long long max, std::string wrong,
                                                     std::function<void(long long)> set) {
    // Captures by copy, because the returned function runs later, when the parser meets the
    // option, and the parameters are gone by then. An empty result means the value was accepted,
    // and set is called only after the range check.
    return [=](const std::string& v) {
        long long n = 0;
        if (!ParseInt(v, min, max, n)) return wrong;
        set(n);
        return std::string();
    };
}

// run's options, which `service install` hands on to the installed `service-run`.
void RunOptions(CommandLine& line, CLI::App& app, Options& o) {
    // Called for run, service and service-run, all writing into the same Options. The handlers
    // keep a reference to o, so it has to outlive the command line they are registered with.
    line.Value(app, "--line", "ADDRESS",
               "the exchange line: tcp:HOST:PORT, tcp:[ADDR]:PORT or\n"
               "serial:DEVICE:BAUD[:FRAMING][:FLOW], FRAMING as 8N1 (default) or 7E1, FLOW\n"
               "rtscts, xonxoff or none (default), e.g. serial:/dev/ttyUSB0:9600:7E1:rtscts",
               [&o](const std::string& v) {
                   std::string error;
                   auto line = ParseLineAddress(v, error);
                   if (!line) return "bad line address '" + v + "': " + error;
                   o.line = *line;
                   return std::string();
               });
    line.Files(line.Value(app, "--library", "PATH",
#ifdef _WIN32
                          "the driver (default: pbxlink.dll beside this program)",
#else
                          "the driver (default: libpbxlink.so beside this program, then the installed\n"
                          "../lib one, then the build's)",
#endif
                          [&o](const std::string& v) {
                              if (v.empty()) return std::string("--library needs a path");
                              o.library = v;
                              return std::string();
                          }));
    line.Value(app, "--trace-tag", "TAG", "trace file tag (default pbxlink); the file goes beside this program",
               [&o](const std::string& v) {
                   // The tag becomes part of the trace file's name: no separators, no dots, no blanks.
                   if (!IsIdentifier(v, 32, "_-"))
                       return std::string("--trace-tag takes 1 to 32 letters, digits, '_' or '-'");
                   o.traceTag = v;
                   return std::string();
               });
    // The range is checked as long long before the narrowing cast, so the cast cannot change the
    // number.
    line.Value(app, "--trace-number", "N", "trace file number (default 1)",
               Whole(INT32_MIN, INT32_MAX, "--trace-number takes a 32-bit integer",
                     [&o](long long n) { o.traceNumber = static_cast<int32_t>(n); }));
    line.Flag(app, "--no-trace-check", "start even when no trace file can be created beside this program",
              [&o] { o.noTraceCheck = true; });
    line.Value(app, "--keep-trace-days", "N",
               "remove this tag's and number's trace files older than N days (default 90)",
               Whole(1, 36500, "--keep-trace-days takes a number of days from 1 to 36500",
                     [&o](long long n) { o.keepTraceDays = static_cast<int>(n); }));
    // 31 * 86400 is the 2678400 named in the error text. Change the two together.
    line.Value(app, "--give-up-after", "SECS",
               "exit 1 when the exchange cannot be reached for that long (default: never)",
               Whole(1, 31 * 86400, "--give-up-after takes seconds from 1 to 2678400",
                     [&o](long long n) { o.giveUpAfterSeconds = static_cast<int>(n); }));
    line.Value(app, "--byte-wait", "MS", "longest wait for one byte from the line (default 10)",
               Whole(1, 1000, "--byte-wait takes milliseconds from 1 to 1000",
                     [&o](long long n) { o.byteWaitMs = static_cast<int>(n); }));
    // The default shown in the help is read from a freshly made Options, so the text follows the
    // value the program really starts with.
    line.Value(app, "--numeric-locale", "NAME",
               "how call summaries write a charge's decimals (default " +
                   (Options().numericLocale.empty() ? std::string("a decimal comma,\nwhatever locales are installed")
                                                    : Options().numericLocale) +
                   ")",
               [&o](const std::string& v) {
                   if (v.empty() || HasControlCharacter(v)) return std::string("--numeric-locale needs a locale name");
                   o.numericLocale = v;
                   return std::string();
               });
    line.Flag(app, "--quiet", "do not echo events to the terminal (the service's journal keeps them)",
              [&o] { o.quiet = true; });
}

// What runs the command when it is given, and what main does with the database before.
void Runs(CLI::App& app, Options& o, CommandHandler handler, Options::DatabaseUse use) {
    // The callback only notes which handler to run and how to open the database. Nothing is
    // executed during parsing, so the checks in ParseArguments can still refuse the command line.
    app.callback([&o, handler, use] {
        o.handler = handler;
        o.databaseUse = use;
    });
}

// A command of the front desk or the operator: it opens the database `run` made.
template <int (*Command)(const Options&, const DatabaseLocation&)>
void Views(CLI::App& app, Options& o) {
    // The command is a template argument, so this lambda needs no captures. It dereferences c.db,
    // so whoever calls the handler must have set the database location first, which is what the
    // Existing use asks for.
    Runs(
        app, o, [](const Options& options, const CommandContext& c) { return Command(options, *c.db); },
        Options::DatabaseUse::Existing);
}

// What is wrong with charges' output forms given together; empty when nothing.
std::string ChargesFormProblem(const Options& o) {
    // status has a --json of its own that sets the same field, so the forms are judged for charges
    // alone.
    if (o.command != "charges") return {};
    if (o.json && o.csv) return "--json and --csv are two forms: give one";
    // A separator of 0 stands for none given. No accepted separator is 0, because the option
    // refuses an empty value.
    if (!o.csv && (o.csvSeparator != 0 || o.decimalComma || o.bom))
        return "--csv-separator, --decimal-comma and --bom shape --csv";
    if (o.importJournal && o.json) return "--import-journal takes no other option";
    return {};
}

// A date option of `charges`.
std::function<std::string(const std::string&)> DateInto(const std::string& name, std::string& date) {
    // The name is copied while the target is held by reference, since the function runs only
    // during parsing. Storing just dates of the fixed ten-character form lets ParseArguments
    // compare two of them as text.
    return [name, &date](const std::string& v) {
        if (!IsDate(v)) return name + " takes a date YYYY-MM-DD, not '" + v + "'";
        date = v;
        return std::string();
    };
}

// Shared by requests and events. The limit keeps its earlier value when the text is refused.
std::string LimitInto(const std::string& v, int& limit) {
    long long n = 0;
    if (!ParseInt(v, 1, 1000000, n)) return "--limit takes a count from 1 to 1000000";
    limit = static_cast<int>(n);
    return {};
}

}  // namespace

// Declares the whole command line and binds it to o. Each option's handler checks its value and
// stores it at once, while rules that involve several options are left to ParseArguments. The
// result refers to o and must not be used after o is gone.
std::unique_ptr<pbxtools::CommandLine> HostCommandLine(Options& o) {
    auto made = std::make_unique<CommandLine>(
        "pbxlink-host",
        CommandText{{"[--db FILE] [--journal FILE] COMMAND [options]", "--version"},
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
                    "$PBXLINK_JOURNAL, else DATABASE.charge-journal; best on another file system than the "
                    "database.\n",
                    "COMMAND --help tells more."},
        " (try --help)");
    CommandLine& line = *made;
    CLI::App& root = line.Root();
    line.OnceOnly(true);
    // The tuple carries a pointer to the field to fill, so both options share one handler body.
    // The handler copies the pointer and the name, because it is called long after the loop has
    // ended.
    for (const auto& [name, file, help] :
         {std::tuple{"--db", &o.database, "the database (default: as pbxlink-host --help says)"},
          std::tuple{"--journal", &o.journal, "the charge journal (default: as pbxlink-host --help says)"}}) {
        line.Files(line.Value(
            root, name, "FILE", help,
            [name = std::string(name), file](const std::string& v) {
                // An empty name is an error and does not fall back to the default. A script whose
                // variable is unset is stopped here instead of working on another database.
                if (v.empty()) return name + " needs a file name";
                *file = v;
                return std::string();
            },
            std::string(name) + " needs a file name"));
    }

    CLI::App& run = line.Command(
        "run", "connect to the exchange and serve the queue",
        {{"[--db FILE] run --line ADDRESS [options]"},
         "Loads the driver and keeps the link to the exchange until Ctrl-C, SIGTERM or SIGHUP.",
         ""});
    RunOptions(line, run, o);
    // Not declared through Views: this handler needs the driver library found in the build, and it
    // asks for the database use Made instead of Existing.
    Runs(
        run, o, [](const Options& options, const CommandContext& c) { return RunCommand(options, c.builtLibrary); },
        Options::DatabaseUse::Made);

    CLI::App& checkin = line.Command(
        "checkin", "queue a check-in:  checkin ROOM --guest N --first NAME --last NAME [--lang XX]",
        {{"[--db FILE] checkin ROOM --guest NUMBER --first NAME --last NAME [--lang XX]",
          "[--db FILE] checkin ROOM --guest NUMBER --names-from-stdin [--lang XX]"},
         "Queues a check-in for the exchange. Names are UTF-8 and must fit Windows-1250.\n"
         "--names-from-stdin reads the first name and the last name as two lines of standard input:\n"
         "other users of this computer can see a command's arguments (ps) while it runs, not its input.",
         ""});
    // Only the number of arguments is settled by the declaration. The letters and the length of
    // the room are checked in ParseArguments, for checkout as well.
    line.Positionals(checkin, "ROOM", "the room, 1 to 20 letters or digits");
    Views<CheckInCommand>(checkin, o);
    line.Value(checkin, "--guest", "NUMBER", "the guest's number, 1 to 20 letters or digits",
               [&o](const std::string& v) {
                   if (!IsIdentifier(v, 20))
                       return std::string("--guest takes a guest number of 1 to 20 letters or digits");
                   o.guestNumber = v;
                   return std::string();
               });
    for (const auto& [name, field, help] : {std::tuple{"--first", &o.firstName, "the guest's first name"},
                                            std::tuple{"--last", &o.lastName, "the guest's last name"}}) {
        line.Value(checkin, name, "NAME", help, [name = std::string(name), field](const std::string& v) {
            // NameProblem returns the full message, so its text is passed on as it is. These
            // handlers run only for names given as options.
            if (std::string problem = NameProblem(name, v); !problem.empty()) return problem;
            *field = v;
            return std::string();
        });
    }
    // Whether it clashes with --first or --last cannot be decided here, as the options may come in
    // any order. ParseArguments looks at it when all are read.
    line.Flag(checkin, "--names-from-stdin", "the first and the last name as two lines of standard input",
              [&o] { o.namesFromStdin = true; });
    line.Value(checkin, "--lang", "XX", "the guest's language, a two-letter code such as HR or EN",
               [&o](const std::string& v) {
                   // Exactly two ASCII letters. A single accented letter also has two bytes in
                   // UTF-8, but its bytes are outside both ranges and it is refused.
                   if (v.size() != 2 || !std::all_of(v.begin(), v.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                       }))
                       return std::string("--lang takes a two-letter language code such as HR or EN");
                   o.language = v;
                   // Only letters got past the test, so c >= 'a' is enough to tell lower case from
                   // upper case. The language is thus stored in capitals: hr becomes HR.
                   for (char& c : o.language) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
                   return std::string();
               });

    CLI::App& checkout = line.Command(
        "checkout", "queue a check-out: checkout ROOM",
        {{"[--db FILE] checkout ROOM"}, "Queues a check-out of the guest in ROOM for the exchange.", ""});
    line.Positionals(checkout, "ROOM", "the room, 1 to 20 letters or digits");
    Views<CheckOutCommand>(checkout, o);

    CLI::App& requests = line.Command(
        "requests", "pending and recent requests with the exchange's answer",
        {{"[--db FILE] requests [--limit N]"},
         "Prints the pending and recent check-ins and check-outs with what the exchange answered.",
         ""});
    // The text goes through LimitInto, so 0 is refused and cannot serve as a way to ask for no
    // limit.
    line.Value(requests, "--limit", "N", "the last N requests besides the pending ones",
               [&o](const std::string& v) { return LimitInto(v, o.limit); });
    Views<RequestsCommand>(requests, o);

    // Takes no options, so the command is not kept in a variable. Its empty argument list is
    // declared near the end of this function, by name.
    Views<GuestsCommand>(line.Command("guests", "who is in which room",
                                      {{"[--db FILE] guests"}, "Prints who is checked in to which room.", ""}),
                         o);

    CLI::App& events = line.Command(
        "events", "the operator's event log [--follow]",
        {{"[--db FILE] events [--follow] [--limit N]"}, "Prints the operator's event log.", ""});
    line.Flag(events, "--follow", "keep printing new events", [&o] { o.follow = true; });
    line.Value(events, "--limit", "N", "the last N events",
               [&o](const std::string& v) { return LimitInto(v, o.limit); });
    Views<EventsCommand>(events, o);

    CLI::App& charges = line.Command(
        "charges", "the posted call charges [--csv | --json] [--from DATE] [--to DATE]",
        {{"[--db FILE] charges [--csv [--csv-separator C] [--decimal-comma] [--bom] | --json]\n"
          "                                     [--from YYYY-MM-DD] [--to YYYY-MM-DD]",
          "[--db FILE] charges --import-journal"},
         "Prints the posted call charges as a table, as CSV or as JSON, of the calls made on the days given.\n"
         "CSV follows the locale (LC_ALL, else LC_NUMERIC, else LANG): where it writes a decimal comma\n"
         "(hr_HR and others) the fields are separated by ';', else by ','; --csv-separator C and\n"
         "--decimal-comma decide instead, --bom starts it with a UTF-8 byte order mark for Excel.",
         ""});
    line.Flag(charges, "--csv", "as CSV", [&o] { o.csv = true; });
    line.Flag(charges, "--json", "as one JSON array of objects", [&o] { o.json = true; });
    line.Value(charges, "--csv-separator", "C", "with --csv: the fields' separator, one character or tab",
               [&o](const std::string& v) {
                   // The word tab is replaced before the length check, which would otherwise
                   // refuse it for its three letters.
                   const std::string c = v == "tab" ? "\t" : v;
                   // One byte is left to separate the fields. A quote or a line end would collide
                   // with CSV's own syntax, a digit would merge with the numbers, and a byte from
                   // 0x80 up is only a piece of a UTF-8 character.
                   if (c.size() != 1 || c[0] == '"' || c[0] == '\r' || c[0] == '\n' || (c[0] >= '0' && c[0] <= '9') ||
                       static_cast<unsigned char>(c[0]) >= 0x80)
                       return "--csv-separator takes one character (such as ';' or ','), or tab, not '" + v + "'";
                   o.csvSeparator = c[0];
                   return std::string();
               });
    line.Flag(charges, "--decimal-comma", "with --csv: the charges with a decimal comma",
              [&o] { o.decimalComma = true; });
    line.Flag(charges, "--bom", "with --csv: start with the UTF-8 byte order mark (for Excel)", [&o] { o.bom = true; });
    // Both ends are inclusive, so the same day in --from and --to selects that one day. Each
    // handler sees just its own date, and their order is compared in ParseArguments.
    line.Value(charges, "--from", "YYYY-MM-DD", "calls made on this day or later", DateInto("--from", o.fromDate));
    line.Value(charges, "--to", "YYYY-MM-DD", "calls made on this day or earlier", DateInto("--to", o.toDate));
    // Stands alone among the options of charges. The combinations are refused in ParseArguments,
    // once all options are known.
    line.Flag(charges, "--import-journal", "move charges the database could not take from the journal into it",
              [&o] { o.importJournal = true; });
    Views<ChargesCommand>(charges, o);

    Views<AlarmsCommand>(line.Command("alarms", "the link alarm history",
                                      {{"[--db FILE] alarms"}, "Prints the history of the link alarm.", ""}),
                         o);

    CLI::App& status = line.Command(
        "status", "link, alarm, queue length, last event [--json]",
        {{"[--db FILE] status [--json]"},
         "Prints the link state, the alarm, the queue length and the last event.",
         "Exit status: 0 link up and alarm off; 1 error; 2 bad command line; 3 the alarm is on, the\n"
         "link is not up, charges wait in the journal, charges are held in memory by 'run', journal\n"
         "lines were set aside as unreadable (or the file of them cannot be read), or alarm changes\n"
         "are not recorded in the database yet; 4 no 'run' serves the database."});
    // Sets the same field as the --json of charges. That is harmless because one command is run
    // per command line.
    line.Flag(status, "--json", "as one JSON object", [&o] { o.json = true; });
    Views<StatusCommand>(status, o);

    // Declared on both platforms, with only the texts differing, so the command is recognised on
    // Linux too and its help can point to systemd.
    CLI::App& service = line.Command(
#ifdef _WIN32
        "service", "install, uninstall, start, stop, status of the Windows service",
#else
        "service", "",
#endif
        {{"[--db FILE] service install --line ADDRESS [--account NAME] [run's options]",
          "service uninstall | start | stop | status"},
#ifdef _WIN32
         "Registers pbxlink-host as the Windows service 'pbxlink-host' (run as NT AUTHORITY\\LocalService,\n"
         "started with the system, restarted by the Service Control Manager after a failure), and\n"
         "starts, stops, shows or removes it. The database is --db FILE, else\n"
         "%ProgramData%\\pbxlink\\hotel.db; its directory, made at install for that account, SYSTEM and\n"
         "Administrators only, also holds the trace files and the service's copy of this program.\n"
         "Run it from an administrator's console.",
#else
         "Windows only: on Linux the service is systemd's unit (systemctl enable --now pbxlink-host).",
#endif
         ""});
    line.Positionals(service, "ACTION", "install, uninstall, start, stop or status");
    // ParseArguments compares the action with a list of its own, so a new action has to be added
    // in both places.
    line.PositionalChoices(service, {"install", "uninstall", "start", "stop", "status"});
    // Declared here and not in RunOptions, so neither run nor service-run takes an account. Only
    // an empty name and control characters are refused at this point; whether the account exists
    // is not looked at.
    line.Value(service, "--account", "NAME",
               "run as LocalService (default), NetworkService, LocalSystem,\n"
               "NT SERVICE\\pbxlink-host (its virtual account) or DOMAIN\\NAME$ (a\n"
               "managed service account): accounts without a password",
               [&o](const std::string& v) {
                   if (v.empty() || HasControlCharacter(v)) return std::string("--account needs an account name");
                   o.serviceAccount = v;
                   return std::string();
               });
    // Declared for the whole service command because the parser does not know the action yet.
    // ParseArguments refuses these options for actions other than install.
    RunOptions(line, service, o);
    // The service finds its database itself: the service's own, not the account's.
    Runs(
        service, o,
        [](const Options& options, const CommandContext& c) { return ServiceCommand(options, ValuesApart(c.raw)); },
        Options::DatabaseUse::None);

    // The process the Service Control Manager starts: run's options, not shown.
    CLI::App& serviceRun = line.Command(kServiceRunVerbName, "", {{"service-run --line ADDRESS [options]"}, "", ""});
    // The same declarations as for service, so a value accepted at install passes the same checks
    // again when the service starts.
    RunOptions(line, serviceRun, o);
    Runs(
        serviceRun, o,
        [](const Options& options, const CommandContext& c) { return ServiceRunCommand(options, c.builtLibrary); },
        Options::DatabaseUse::Made);
    // ParseArguments asks each command for the option called arguments, and CLI11 throws when a
    // command lacks it. Commands without an argument therefore need this empty declaration too,
    // and a new command has to be added here or to the loop below. The empty name tells
    // ParseArguments to expect no argument.
    for (CLI::App* command : {&run, &requests, &events, &charges, &status, &serviceRun})
        line.Positionals(*command, "", "");
    for (const char* name : {"guests", "alarms"}) line.Positionals(*root.get_subcommand(name), "", "");
    return made;
}

std::string NameProblem(const std::string& what, const std::string& name) {
    if (name.empty()) return what + " needs a name";
    // Counts bytes and not letters: a letter such as Š takes two in UTF-8, so a name made of such
    // letters ends at 50.
    if (name.size() > 100) return what + " is longer than 100 bytes";
    if (HasControlCharacter(name)) return what + " must not contain control characters";
    // Blanks alone would reach the exchange as a guest without a name. A no-break space (UTF-8
    // C2 A0) is a blank too.
    bool blank = true;
    for (size_t i = 0; i < name.size() && blank; ++i) {
        if (name[i] == ' ') continue;
        // At the last byte compare looks at the one byte left, so a lone C2 there does not match
        // and nothing past the end is read. The additional ++i passes over the A0, which would
        // otherwise count as a character that is not blank.
        if (name.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
            continue;
        }
        blank = false;
    }
    if (blank) return what + " has only blanks: give the guest's name";
    return {};
}

// Writes an address in the form ParseLineAddress reads. Defaults are left out: 8N1 and no flow
// control give serial:/dev/ttyUSB0:9600, while 7E1 with rtscts gives
// serial:/dev/ttyUSB0:9600:7E1:rtscts. An address typed with 8N1 or none therefore comes back
// shorter but means the same.
std::string LineAddress::Text() const {
    if (kind == Kind::Serial) {
        std::string text = "serial:" + device + ":" + std::to_string(baud);
        if (dataBits != 8 || parity != 'N' || stopBits != 1) {
            // Four characters without a terminating zero, such as :7E1, which is why append is
            // given the size. Each number has to be a single digit, as the parser guarantees for
            // addresses it made.
            const char framing[] = {':', static_cast<char>('0' + dataBits), parity, static_cast<char>('0' + stopBits)};
            text.append(framing, sizeof framing);
        }
        if (flow == Flow::RtsCts) text += ":rtscts";
        if (flow == Flow::XonXoff) text += ":xonxoff";
        return text;
    }
    // A colon in the host can only come from an IPv6 address, since ParseLineAddress takes one
    // nowhere but in brackets. The brackets are not stored in host and have to be put back.
    bool v6 = host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The list ParseLineAddress checks against. Its error text spells the rates out again, so a new
// rate has to be added there too.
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
            // The length is tested before the character after the bracket is read. For [::1]:5000
            // the bracket closes at 4, the host is the three characters from 1 and the port starts
            // at 6.
            if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
                error = "expected tcp:[ADDRESS]:PORT";
                return std::nullopt;
            }
            host = rest.substr(1, close - 1);
            port = rest.substr(close + 2);
        } else {
            // Split at the last colon, so that any colon left in the host reveals an IPv6 address
            // without brackets. In ::1:5000 the end of the address could not be told from the
            // port, so it is refused with a hint.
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
        // The colon is allowed for the bracketed form; the other form has already refused it. 253
        // is the longest a DNS name can be in text.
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
        // The fields are views into rest, not copies. The device is later measured by where the
        // last remaining field ends, which works only because they share that memory.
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
        // At least three fields are required, so that a device and a baud rate remain after one is
        // taken off. In serial:COM1:rtscts the word stays, is then read as the baud rate and gets
        // the error that explains the order.
        if (fields.size() >= 3 && isFlow(fields.back())) {
            a.flow = fields.back() == "rtscts"    ? LineAddress::Flow::RtsCts
                     : fields.back() == "xonxoff" ? LineAddress::Flow::XonXoff
                                                  : LineAddress::Flow::None;
            fields.pop_back();
        }
        // Runs after the flow has been removed, which fixes the order as framing, then flow. With
        // the two exchanged, the framing is taken off here and the flow word is left in the place
        // of the baud rate, where it is refused.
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
        // Reaches from the start of rest to the end of the last field left, so colons inside the
        // device survive. /dev/serial/by-path/pci-0000:00:14.0:9600 splits into four fields, and
        // with 9600 taken off the device is everything before its colon.
        const std::string_view device = rest.substr(
            0, static_cast<size_t>(fields.back().data() + fields.back().size() - rest.data()));
        if (HasControlCharacter(device)) {
            error = "the device name must not contain control characters";
            return std::nullopt;
        }
        const auto& rates = SupportedBaudRates();
        // The upper bound keeps the cast to int exact, and n is read only when ParseInt has
        // succeeded. A number outside the supported list, such as 12345, is refused just like a
        // text.
        if (!ParseInt(baud, 1, 10000000, n) ||
            std::find(rates.begin(), rates.end(), static_cast<int>(n)) == rates.end()) {
            // Chooses between two messages. 8N1 begins with a digit and is recognised by
            // isFraming; a word is recognised by its first character. Everything else, an empty
            // field included, gets the list of rates.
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

// Turns --line=tcp:pbx:5000 into the two arguments --line and tcp:pbx:5000. Only the first '='
// divides, so a value may contain more of them.
std::vector<std::string> ValuesApart(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    bool options = true;
    for (const std::string& arg : args) {
        // From a bare -- on, arguments are positional by convention and are handed on unchanged,
        // even when they look like options.
        if (arg == "--") options = false;
        const size_t eq = arg.find('=');
        // eq > 2 demands a name between the dashes and the '=', so --=x is left whole. Options
        // with a single dash are not divided.
        if (options && arg.starts_with("--") && eq != std::string::npos && eq > 2) {
            out.push_back(arg.substr(0, eq));
            out.push_back(arg.substr(eq + 1));
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
    ParseResult r;
    // The handlers write straight into the result through this reference, so after an error the
    // options may be partly filled. They are meant for use only when r.error is empty.
    Options& o = r.options;
    auto line = HostCommandLine(o);
    const auto parsed = line->Parse(args);
    o.help = parsed.help;
    o.version = parsed.version;
    if (parsed.command) o.command = parsed.command->get_name();
    r.error = parsed.error;
    // Help and version leave before any requirement is checked, so run --help works without
    // --line.
    if (!r.error.empty() || o.help || o.version) return r;
    if (o.command.empty()) {
        r.error = "no command given (try --help)";
        return r;
    }
    const CLI::App& command = *parsed.command;
    const std::vector<std::string> positional = command.get_option("arguments")->results();
    // Only some commands declare --line, and count throws for an option the command does not have.
    // The null test in front avoids that.
    const bool haveLine = command.get_option_no_throw("--line") && command.count("--line") > 0;
    // The declaration names the one argument a command takes, if any.
    const std::string argument = line->PositionalName(command);
    // In the last message front() is valid: no argument is expected there and the counts differ,
    // so at least one was given.
    if (positional.size() != (argument.empty() ? 0 : 1)) {
        r.error = o.command == "service" ? "'service' needs one of install, uninstall, start, stop, status"
                  : !argument.empty()    ? "'" + o.command + "' needs exactly one " + argument
                                         : "'" + o.command + "' takes no argument '" + positional.front() + "'";
        return r;
    }
    if (o.command == "service") {
        o.serviceAction = positional[0];
        static const std::set<std::string> actions = {"install", "uninstall", "start", "stop", "status"};
        const std::vector<const CLI::Option*> options = command.get_options();
        // The action itself is stored as a positional option with a count, so positionals are left
        // out. What remains are the options typed after service, --account among them. --db
        // belongs to the root command and is not counted, so service status accepts it.
        const bool runOptions = std::any_of(options.begin(), options.end(), [](const CLI::Option* option) {
            return !option->get_positional() && option->count() > 0;
        });
        if (!actions.count(o.serviceAction))
            r.error = "'service' takes install, uninstall, start, stop or status, not '" + o.serviceAction + "'";
        else if (o.serviceAction == "install" && !haveLine)
            r.error = "'service install' needs --line tcp:HOST:PORT or --line serial:DEVICE:BAUD";
        else if (o.serviceAction != "install" && runOptions)
            r.error = "only 'service install' takes run's options";
        return r;
    }
    // service has returned by now, so a positional argument here is a room, for checkin or
    // checkout.
    if (!positional.empty()) {
        if (!IsIdentifier(positional[0], 20)) {
            r.error = "the room must be 1 to 20 letters or digits, not '" + positional[0] + "'";
            return r;
        }
        o.room = positional[0];
    }
    if ((o.command == "run" || o.command == kServiceRunVerbName) && !haveLine)
        r.error = "'" + o.command + "' needs --line tcp:HOST:PORT or --line serial:DEVICE:BAUD";
    // From here on a later check overwrites an earlier error, so with several mistakes the last
    // one found is reported. --import-journal with both --csv and --json ends up with the message
    // about two forms.
    if (o.importJournal && (o.csv || o.json || !o.fromDate.empty() || !o.toDate.empty()))
        r.error = "--import-journal takes no other option";
    // Comparing the texts compares the dates, because IsDate has fixed the width and the order of
    // year, month and day: 2026-09-30 sorts before 2026-10-01. Equal dates are allowed.
    if (!o.fromDate.empty() && !o.toDate.empty() && o.fromDate > o.toDate)
        r.error = "--from " + o.fromDate + " is after --to " + o.toDate;
    if (std::string problem = ChargesFormProblem(o); !problem.empty()) r.error = problem;
    if (o.command == "checkin") {
        // An empty field means the option was not given, because the options themselves refuse
        // empty values. With --names-from-stdin the function returns before the names are
        // demanded, and nothing here has checked them: they still have to be read and passed
        // through the same rules.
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
    Options o;
    auto line = HostCommandLine(o);
    // The filter accepts every subcommand. Without one, CLI11 would list just the subcommands met
    // while parsing, and nothing is parsed here: the Options only serve to build the declarations.
    // An unknown or empty name falls through to the general help.
    for (const CLI::App* app : line->Root().get_subcommands([](const CLI::App*) { return true; }))
        if (app->get_name() == command) return line->Help(app);
    return line->Help(nullptr);
}

}  // namespace pbxhost
