// SPDX-License-Identifier: MIT
// One command-line convention for the three tools: --opt value and --opt=value alike, the options
// of every command before or after it, -- before arguments that look like options, and -h,
// --help and --version on every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "exchange/options.h"
#include "host/args.h"
#include "host/service_control.h"
#include "trace/options.h"

namespace {

using Args = std::vector<std::string>;

// Hands argument lists straight to the parsers of the host, the exchange and the trace tool and
// checks the options or the error they return; no command is run. An empty error means the list
// was accepted, so that is usually checked before the options are read. Many refusals are compared
// by a fragment of the message, which leaves the wording around it free. The host tests also
// compare the help texts with the declared options, and check which handler and database use a
// command gets. No test depends on another.
TEST(HostConvention, TakesEverySpellingOfTheSameCheckIn) {
    // One check-in written five ways: values joined or apart, --db and --journal before or after
    // the command, and the room first, last or behind --. All five must fill the same fields.
    const Args spellings[] = {
        {"--db", "h.db", "--journal", "j", "checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Kos"},
        {"--db=h.db", "--journal=j", "checkin", "101", "--guest=7", "--first=Ana", "--last=Kos"},
        {"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Kos", "--db", "h.db", "--journal", "j"},
        {"checkin", "--guest", "7", "--db=h.db", "--first", "Ana", "--journal", "j", "--last", "Kos", "101"},
        {"--journal=j", "checkin", "--guest", "7", "--first", "Ana", "--last", "Kos", "--db", "h.db", "--", "101"},
    };
    for (const Args& args : spellings) {
        const auto r = pbxhost::ParseArguments(args);
        // Stops at the first spelling that is refused, since its options would say nothing. Every
        // list has at least two words, which the message needs for args[1].
        ASSERT_EQ(r.error, "") << args[0] << " " << args[1];
        EXPECT_EQ(r.options.command, "checkin");
        EXPECT_EQ(r.options.database, "h.db");
        EXPECT_EQ(r.options.journal, "j");
        EXPECT_EQ(r.options.room, "101");
        EXPECT_EQ(r.options.guestNumber, "7");
        EXPECT_EQ(r.options.firstName, "Ana");
        EXPECT_EQ(r.options.lastName, "Kos");
    }
}

TEST(HostConvention, RunOptionsTakeBothSpellings) {
    const auto r = pbxhost::ParseArguments(
        {"run", "--line=tcp:10.0.0.5:4001", "--trace-number=-2", "--byte-wait=25", "--db=/srv/h.db", "--quiet"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.line.port, 4001);
    // The leading dash belongs to the value: after = the word is not looked at as an option.
    EXPECT_EQ(r.options.traceNumber, -2);
    EXPECT_EQ(r.options.byteWaitMs, 25);
    EXPECT_EQ(r.options.database, "/srv/h.db");
    EXPECT_TRUE(r.options.quiet);
}

TEST(HostConvention, AfterTwoDashesAWordIsAnArgument) {
    // Without --, --help would be the help; after it, it is the room, and refused as one.
    const auto room = pbxhost::ParseArguments({"checkout", "--", "--help"});
    EXPECT_FALSE(room.options.help);
    EXPECT_NE(room.error.find("the room must be 1 to 20 letters or digits, not '--help'"), std::string::npos)
        << room.error;
    // The dashes themselves are not taken as an argument, so the room is the word after them.
    EXPECT_EQ(pbxhost::ParseArguments({"--db", "h.db", "checkout", "--", "101"}).options.room, "101");
}

TEST(HostConvention, EveryCommandAnswersHelpAndVersionWhereverTheyStand) {
    for (const char* command :
         {"run", "checkin", "checkout", "events", "charges", "alarms", "status", "requests", "guests", "service"}) {
        // Help is asked for after the command, before it and behind a global option. The checkin
        // lists name no room and must still give no error.
        for (const Args& args : {Args{command, "--help"}, Args{command, "-h"}, Args{"--help", command},
                                 Args{"--db=x.db", command, "-h"}}) {
            const auto r = pbxhost::ParseArguments(args);
            EXPECT_EQ(r.error, "") << command;
            EXPECT_TRUE(r.options.help) << command;
            // The command must be known even when --help stands in front, because UsageText picks
            // the help by its name.
            EXPECT_EQ(r.options.command, command);
        }
        const auto version = pbxhost::ParseArguments({command, "--version"});
        EXPECT_EQ(version.error, "") << command;
        EXPECT_TRUE(version.options.version) << command;
        // The help of each command is its own, with the options of every command after its own.
        const std::string help = pbxhost::UsageText(command);
        EXPECT_NE(help.find(std::string("usage: pbxlink-host [--db FILE] ") + command), std::string::npos) << help;
        EXPECT_NE(help.find("--journal FILE"), std::string::npos) << help;
        EXPECT_NE(help.find("-h, --help"), std::string::npos) << help;
    }
}

// Each command says with its declaration what runs it and what main does with the database
// first: only run (and the service's own run) may make one, and the service finds its own.
TEST(HostConvention, EachCommandNamesWhatRunsItAndWhatItDoesWithTheDatabase) {
    using Use = pbxhost::Options::DatabaseUse;
    const struct {
        Args args;
        Use use;
    } cases[] = {
        {{"run", "--line", "tcp:h:1"}, Use::Made},
        {{"service-run", "--line", "tcp:h:1"}, Use::Made},
        {{"service", "status"}, Use::None},
        {{"checkin", "1", "--guest", "7", "--names-from-stdin"}, Use::Existing},
        {{"checkout", "1"}, Use::Existing},
        {{"events"}, Use::Existing},
        {{"charges"}, Use::Existing},
        {{"alarms"}, Use::Existing},
        {{"status"}, Use::Existing},
        {{"requests"}, Use::Existing},
        {{"guests"}, Use::Existing},
    };
    std::vector<pbxhost::CommandHandler> handlers;
    for (const auto& c : cases) {
        const auto r = pbxhost::ParseArguments(c.args);
        ASSERT_EQ(r.error, "") << c.args[0];
        EXPECT_NE(r.options.handler, nullptr) << c.args[0];
        EXPECT_EQ(r.options.databaseUse, c.use) << c.args[0];
        // Looks among earlier rows before adding its own handler, so the eleven rows pass only
        // with eleven different handlers.
        EXPECT_EQ(std::count(handlers.begin(), handlers.end(), r.options.handler), 0) << c.args[0] << " runs another's";
        handlers.push_back(r.options.handler);
    }
}

// Each option of a command is named in its help, with its value: the help is written from the
// declarations the parser reads.
TEST(HostConvention, EachCommandsHelpNamesEachOfItsOptions) {
    pbxhost::Options o;
    const auto line = pbxhost::HostCommandLine(o);
    for (const auto& command : line->Describe()) {
        const std::string help = pbxhost::UsageText(command.name);
        for (const auto& option : command.options) {
            // Starts at the long name, so "-h, --help" would be looked for as "--help"; an option
            // --journal with the value FILE is looked for as "--journal FILE". Every declared name
            // must contain --, because substr throws when find gives npos.
            const std::string spelled = option.name.substr(option.name.find("--")) +
                                        (option.value.empty() ? "" : " " + option.value);
            EXPECT_NE(help.find(spelled), std::string::npos) << command.name << ": " << spelled;
        }
    }
}

// `service install` hands run's options to the installed service with its own --db in place of
// the one given, which may now be written --db=FILE too.
TEST(HostConvention, TheServiceGetsItsOwnDatabaseHoweverTheGivenOneWasWritten) {
    const Args given = {"--db=rel.db", "service", "install", "--line=tcp:h:1", "--trace-tag=desk"};
    ASSERT_EQ(pbxhost::ParseArguments(given).error, "");
    // ValuesApart first splits --db=rel.db into --db and rel.db, likewise --line and --trace-tag.
    // ServiceRunArguments then puts service-run in place of service install, leaves out the given
    // --db with its value and sets the service's own path first; the other options follow in their
    // order.
    EXPECT_EQ(pbxhost::ServiceRunArguments(pbxhost::ValuesApart(given), "C:\\D\\h.db"),
              (Args{"service-run", "--db", "C:\\D\\h.db", "--line", "tcp:h:1", "--trace-tag", "desk"}));
    // Behind -- the word is an argument, so its = must not be split.
    EXPECT_EQ(pbxhost::ValuesApart({"checkout", "--", "--a=b"}), (Args{"checkout", "--", "--a=b"}));
}

// The options other work added to the old parsers, in both spellings and in any order.
TEST(Convention, TheNewerOptionsTakeBothSpellings) {
    const auto csv = pbxhost::ParseArguments({"charges", "--csv-separator=tab", "--csv", "--decimal-comma", "--bom"});
    ASSERT_EQ(csv.error, "");
    EXPECT_EQ(csv.options.csvSeparator, '\t');
    EXPECT_TRUE(csv.options.decimalComma && csv.options.bom && csv.options.csv);
    EXPECT_TRUE(pbxhost::ParseArguments({"--db=h.db", "charges", "--json"}).options.json);
    // Each option is valid alone; together they ask for two output forms and are refused.
    EXPECT_NE(pbxhost::ParseArguments({"charges", "--json", "--csv"}).error.find("two forms"), std::string::npos);
    const auto replay = pbxsim::ParseSimArguments(
        {"--replay", "a.trace", "--pty", "--answer-wait=2", "--connect-wait", "4"});
    ASSERT_EQ(replay.error, "");
    EXPECT_TRUE(replay.options.pty);
    EXPECT_EQ(replay.options.answerWait, 2);
    EXPECT_EQ(replay.options.connectWait, 4);
    // Well spelled, yet refused because the list has no --replay.
    EXPECT_NE(pbxsim::ParseSimArguments({"--settle-wait=1"}).error.find("--settle-wait goes with --replay"),
              std::string::npos);
    const auto redact = pbxtrace::ParseOptions({"--redact", "x.trace", "--report=page.html"});
    ASSERT_EQ(redact.error, "");
    EXPECT_TRUE(redact.options.redact);
    EXPECT_EQ(redact.options.report, "page.html");
    // The same --redact and file were accepted above; leaving out --report is what gets the list
    // refused.
    EXPECT_EQ(pbxtrace::ParseOptions({"--redact", "x.trace"}).error, "--redact goes with --report");
}

// A list that must be refused, with text its error must contain. The host and exchange tables
// share it; error should not be empty, since find matches an empty text in every message.
struct Refusal {
    Args args;
    const char* error;
};

TEST(HostConvention, RefusesWithTheOptionsName) {
    // An unknown option is reported differently by place: after status the message points to that
    // command's help, before it to the general help. --follow in front is known to events, so the
    // message says where it goes. --db= and a --db at the end get the same message.
    const Refusal cases[] = {
        {{"status", "--json=yes"}, "--json takes no value"},
        {{"charges", "--from=2024-13-01"}, "--from takes a date YYYY-MM-DD, not '2024-13-01'"},
        {{"--db=", "status"}, "--db needs a file name"},
        {{"status", "--db"}, "--db needs a file name"},
        {{"status", "--db", "a", "--db", "b"}, "--db given twice"},
        {{"status", "--frob"}, "'status' has no option --frob (try status --help)"},
        {{"--frob", "status"}, "unknown option --frob (try --help)"},
        {{"--follow", "events"}, "option --follow of 'events' goes after the command"},
        {{"status", "--", "--json"}, "'status' takes no argument '--json'"},
    };
    for (const auto& c : cases) {
        const auto r = pbxhost::ParseArguments(c.args);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.args[0] << ": " << r.error;
    }
}

TEST(ExchangeConvention, TakesEqualsSignsAndTellsHelpAndVersion) {
    const auto r = pbxsim::ParseSimArguments({"--listen=:4001", "--ack=negative", "--rate=2", "--count=3"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.listenPort, 4001);
    EXPECT_EQ(r.options.rate, 2);
    EXPECT_EQ(r.options.count, 3);
    const auto replay = pbxsim::ParseSimArguments({"--replay=a.trace", "b.trace", "--speed=max", "--listen", ":5"});
    ASSERT_EQ(replay.error, "");
    // --replay takes one file, and a bare word in the same list joins it as the next. Without
    // --replay a bare word is refused, as extra is in the table below.
    EXPECT_EQ(replay.options.replayFiles, (std::vector<std::string>{"a.trace", "b.trace"}));
    // The word max is stored as 0.
    EXPECT_EQ(replay.options.speed, 0);
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--listen", ":5", "--help"}})
        EXPECT_TRUE(pbxsim::ParseSimArguments(args).options.help) << args[0];
    EXPECT_TRUE(pbxsim::ParseSimArguments({"--version"}).options.version);
    const Refusal cases[] = {
        {{"--pty=1"}, "--pty takes no value"},
        {{"--listen="}, "--listen takes HOST:PORT"},
        {{"--seed"}, "--seed needs a value"},
        {{"extra"}, "unknown argument 'extra'"},
    };
    for (const auto& c : cases) {
        const auto e = pbxsim::ParseSimArguments(c.args);
        EXPECT_NE(e.error.find(c.error), std::string::npos) << c.args[0] << ": " << e.error;
    }
}

TEST(TraceConvention, TakesEqualsSignsFilesAnywhereAndDashedNamesAfterTwoDashes) {
    const auto r = pbxtrace::ParseOptions(
        {"a.trace", "--room=641", "b.trace", "--command", "CheckIn", "--threads=0", "--", "-c.trace", "--json"});
    ASSERT_EQ(r.error, "");
    // File names are gathered in the order given, from between the options and behind --, where
    // names that begin with dashes count as files too.
    EXPECT_EQ(r.options.files, (std::vector<std::string>{"a.trace", "b.trace", "-c.trace", "--json"}));
    EXPECT_EQ(r.options.filter.room, "641");
    EXPECT_EQ(r.options.filter.command, "CheckIn");
    EXPECT_EQ(r.options.threads, 0);
    EXPECT_FALSE(r.options.json) << "after --, --json is a file";
    EXPECT_EQ(pbxtrace::ParseOptions({"--colour=never", "x"}).options.colour, pbxtrace::Options::Colour::Never);
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"x.trace", "--help"}})
        EXPECT_TRUE(pbxtrace::ParseOptions(args).options.help) << args[0];
    EXPECT_TRUE(pbxtrace::ParseOptions({"--version"}).options.version);
}

// A zone the tz database does not have is refused with its name, not taken for UTC.
TEST(TraceConvention, RefusesAZoneThisSystemDoesNotKnow) {
    // The known column gives the expected verdict. Besides names of the tz database the table has
    // POSIX TZ rules, whose offsets count west of UTC: CET-1CEST is one hour ahead of UTC in
    // winter. A directory of the database such as Europe is refused, and so are paths that lead
    // out of it.
    const struct {
        const char* zone;
        bool known;
    } zones[] = {
        {"Europe/Zagreb", true},  {"UTC", true},           {"UTC0", true},           {"CET-1CEST", true},
        {"<+0530>-5:30", true},   {"Europe/Zagrb", false}, {"Zagreb", false},        {"", false},
        {"../etc/passwd", false}, {"Europe", false},       {"/etc/hostname", false},
    };
    for (const auto& z : zones) {
        const auto r = pbxtrace::ParseOptions({"--zone", z.zone, "x.trace"});
        if (z.known) {
            EXPECT_EQ(r.error, "") << z.zone;
            EXPECT_EQ(r.options.zone, z.zone);
        } else {
            EXPECT_EQ(r.error, std::string("unknown time zone '") + z.zone + "'") << z.zone;
        }
    }
}

}  // namespace
