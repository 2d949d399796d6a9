// SPDX-License-Identifier: MIT
// The reference host's command line: what is accepted, what is refused and with which words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/args.h"

namespace {

using pbxhost::LineAddress;
using pbxhost::ParseArguments;
using pbxhost::ParseLineAddress;

struct LineCase {
    const char* text;
    // Chooses how expect is read: compared as a whole for an accepted address, searched for as a
    // part of the message for a refused one.
    bool ok;
    const char* expect;  // Text() when ok, part of the error otherwise
};

class LineAddressTest : public ::testing::TestWithParam<LineCase> {};

// Accepted addresses are checked by writing them out again with Text(). That covers kind, host or
// device, port or baud rate and the serial settings in one comparison, without a column for each
// in the table.
TEST_P(LineAddressTest, ParsesOrSaysWhy) {
    const LineCase& c = GetParam();
    std::string error;
    auto a = ParseLineAddress(c.text, error);
    if (c.ok) {
        ASSERT_TRUE(a) << error;
        // Text() gives the shortest form and not always the input: "9600:8N1:none" comes back as
        // "9600", because those settings are the defaults. 7E1 or rtscts differ from them and are
        // kept.
        EXPECT_EQ(a->Text(), c.expect);
    } else {
        EXPECT_FALSE(a);
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

// A device name may hold colons, so the settings are told apart at the end of the text: in
// "a:b:9600:7E1" the device keeps a:b. The character format comes before the flow control and
// either may be left out, but "rtscts:7E1" is refused for its order. Ports run from 1 to 65535. An
// IPv6 address needs brackets, as in "::1:5000" nothing shows where the address ends and the port
// begins. A baud rate must be a known one, so 1234 is refused although it is a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineAddressTest,
    ::testing::Values(
        LineCase{"tcp:127.0.0.1:5000", true, "tcp:127.0.0.1:5000"},
        LineCase{"tcp:pbx.hotel.local:1", true, "tcp:pbx.hotel.local:1"},
        LineCase{"tcp:[::1]:65535", true, "tcp:[::1]:65535"},
        LineCase{"serial:/dev/ttyUSB0:9600", true, "serial:/dev/ttyUSB0:9600"},
        LineCase{"serial:/dev/pts/3:115200", true, "serial:/dev/pts/3:115200"},
        LineCase{"serial:/dev/ttyUSB0:9600:7E1", true, "serial:/dev/ttyUSB0:9600:7E1"},
        LineCase{"serial:/dev/ttyUSB0:9600:7E1:rtscts", true, "serial:/dev/ttyUSB0:9600:7E1:rtscts"},
        LineCase{"serial:/dev/ttyUSB0:9600:xonxoff", true, "serial:/dev/ttyUSB0:9600:xonxoff"},
        LineCase{"serial:/dev/ttyUSB0:9600:8N1:none", true, "serial:/dev/ttyUSB0:9600"},
        LineCase{"serial:/dev/ttyS1:19200:8O2", true, "serial:/dev/ttyS1:19200:8O2"},
        LineCase{"serial:COM3:9600:7E1", true, "serial:COM3:9600:7E1"},
        LineCase{"serial:/dev/serial/by-id/a:b:9600:7E1", true, "serial:/dev/serial/by-id/a:b:9600:7E1"},
        LineCase{"serial:/dev/ttyS0:7E1", false, "'7E1' is not a baud rate"},
        LineCase{"serial:/dev/ttyS0:9600:7X1", false, "baud"}, LineCase{"serial:/dev/ttyS0:9600:9N1", false, "baud"},
        LineCase{"serial:/dev/ttyS0:9600:rtscts:7E1", false, "baud"},
        LineCase{"serial:/dev/ttyS0:rtscts", false, "DEVICE:BAUD"}, LineCase{"tcp:127.0.0.1", false, "tcp:HOST:PORT"},
        LineCase{"tcp:127.0.0.1:0", false, "port"}, LineCase{"tcp:127.0.0.1:65536", false, "port"},
        LineCase{"tcp:127.0.0.1:50x", false, "port"}, LineCase{"tcp::5000", false, "host"},
        LineCase{"tcp:::1:5000", false, "brackets"}, LineCase{"tcp:[::1]5000", false, "[ADDRESS]:PORT"},
        LineCase{"tcp:a b:5000", false, "host"}, LineCase{"serial:/dev/ttyS0:1234", false, "baud"},
        LineCase{"serial:/dev/ttyS0", false, "DEVICE:BAUD"}, LineCase{"serial::9600", false, "serial:DEVICE:BAUD"},
        LineCase{"udp:1.2.3.4:5", false, "tcp: or serial:"}, LineCase{"", false, "tcp: or serial:"}));

struct ArgsCase {
    // The words after the program name, already split, so a blank or a tab inside one of them
    // belongs to the value.
    std::vector<std::string> args;
    const char* error;  // empty: accepted
};

// Holds nothing itself; each ArgsCase reaches the body through GetParam().
class ArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

// ParseArguments always returns a result, and its error text tells success from refusal. The
// options are not looked at here, only whether the words are accepted; the tests below check the
// values.
TEST_P(ArgumentsTest, RefusesWithAClearMessage) {
    const ArgsCase& c = GetParam();
    auto r = ParseArguments(c.args);
    if (std::string(c.error).empty()) {
        EXPECT_EQ(r.error, "");
    } else {
        // Only a part of the message is asked for, so a row should name words that no other
        // refusal would contain. A part as short as "--limit" proves which option was blamed, not
        // why.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << "got: " << r.error;
    }
}

// Refused rows come mostly as a valid command line with one thing changed. 2147483648 is one more
// than a signed 32-bit integer can hold, while -3 is accepted even though it begins with a dash.
// 2024-02-29 is a real date and 2023-02-29 is not, and --from may not be later than --to. An empty
// file name counts as none given. A first name of " Ana " passes, since only a name made up of
// blanks alone is refused, and the no-break space, bytes C2 A0, counts as a blank there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsTest,
    ::testing::Values(
        ArgsCase{{}, "no command"}, ArgsCase{{"frobnicate"}, "unknown command 'frobnicate'"},
        ArgsCase{{"run"}, "needs --line"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--give-up-after=30", "--keep-trace-days", "7", "--no-trace-check"}, ""},
        ArgsCase{{"run", "--line", "tcp:h:1", "--give-up-after", "0"}, "--give-up-after takes seconds"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--keep-trace-days", "x"}, "--keep-trace-days takes"},
        ArgsCase{{"charges", "--from", "2024-02-29", "--to=2024-03-01"}, ""},
        ArgsCase{{"charges", "--from", "2023-02-29"}, "--from takes a date YYYY-MM-DD"},
        ArgsCase{{"charges", "--to", "24-01-01"}, "--to takes a date"},
        ArgsCase{{"charges", "--from", "2024-03-02", "--to", "2024-03-01"}, "is after --to"},
        ArgsCase{{"charges", "--import-journal", "--csv"}, "--import-journal takes no other option"},
        ArgsCase{{"status", "--json"}, ""}, ArgsCase{{"requests", "--limit", "20"}, ""},
        ArgsCase{{"guests", "--json"}, "'guests' has no option --json"},
        ArgsCase{{"run", "--line", "tcp:localhost"}, "bad line address 'tcp:localhost'"},
        ArgsCase{{"run", "--line"}, "--line needs a value"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--line", "tcp:h:2"}, "given twice"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--trace-tag", "../etc"}, "--trace-tag"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--trace-tag", "a.b"}, "--trace-tag"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--trace-number", "12x"}, "32-bit integer"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--trace-number", "2147483648"}, "32-bit integer"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--byte-wait", "0"}, "--byte-wait"},
        ArgsCase{{"run", "--line", "tcp:h:1", "--guest", "7"}, "'run' has no option --guest"},
        ArgsCase{{"run", "--line", "tcp:h:1", "extra"}, "takes no argument 'extra'"},
        ArgsCase{{"run", "--quiet=yes", "--line", "tcp:h:1"}, "takes no value"},
        // run's own options go after it; the options of every command go anywhere
        ArgsCase{{"--line", "tcp:h:1", "run"}, "option --line of 'run' goes after the command"},
        ArgsCase{{"checkin", "--guest", "7", "--first", "A", "--last", "B"}, "exactly one ROOM"},
        ArgsCase{{"checkin", "101", "--first", "A", "--last", "B"}, "needs --guest"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--last", "B"}, "needs --first"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "A"}, "needs --last"},
        ArgsCase{{"checkin", "10;1", "--guest", "7", "--first", "A", "--last", "B"}, "the room must be"},
        ArgsCase{{"checkin", "101", "--guest", "7 OR 1=1", "--first", "A", "--last", "B"}, "--guest"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "A\tB", "--last", "B"}, "control characters"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "", "--last", "B"}, "--first needs a name"},
        // blanks alone, a no-break space among them, are no name
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", " ", "--last", "B"}, "--first has only blanks"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "A", "--last", "   "}, "--last has only blanks"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "A", "--last", " \xC2\xA0 "}, "--last has only blanks"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--names-from-stdin", "--first", "A"},
                 "--names-from-stdin takes the place of --first and --last"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--names-from-stdin=yes"}, "takes no value"},
        ArgsCase{{"checkout", "101", "--names-from-stdin"}, "'checkout' has no option --names-from-stdin"},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "A", "--last", "B", "--lang", "HRV"}, "two-letter"},
        ArgsCase{{"checkout"}, "exactly one ROOM"}, ArgsCase{{"checkout", "101", "102"}, "exactly one ROOM"},
        ArgsCase{{"events", "--limit", "0"}, "--limit"}, ArgsCase{{"--db"}, "--db needs a file name"},
        ArgsCase{{"--journal", "", "status"}, "--journal needs a file name"},
        ArgsCase{{"status", "--journal"}, "--journal needs a file name"},
        // accepted
        ArgsCase{{"run", "--line", "serial:/dev/ttyS0:9600", "--trace-tag", "front-1", "--trace-number", "-3"}, ""},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", "Šime", "--last", "Đurđević", "--lang", "hr"}, ""},
        ArgsCase{{"checkin", "101", "--guest", "7", "--first", " Ana ", "--last", "O'Neil-Kos"}, ""},
        ArgsCase{{"checkin", "101", "--guest", "7", "--names-from-stdin", "--lang", "EN"}, ""},
        ArgsCase{{"--db", "x.db", "events", "--follow"}, ""}, ArgsCase{{"charges", "--csv", "--db", "x.db"}, ""},
        ArgsCase{{"--journal", "/srv/j", "charges", "--import-journal"}, ""}, ArgsCase{{"status", "--help"}, ""},
        ArgsCase{{"--help"}, ""},
        // charges' output forms
        ArgsCase{{"charges", "--csv", "--csv-separator", ";", "--decimal-comma", "--bom"}, ""},
        ArgsCase{{"charges", "--csv", "--csv-separator=tab"}, ""}, ArgsCase{{"charges", "--json"}, ""},
        ArgsCase{{"charges", "--csv", "--json"}, "--json and --csv are two forms"},
        ArgsCase{{"charges", "--decimal-comma"}, "shape --csv"}, ArgsCase{{"charges", "--bom"}, "shape --csv"},
        ArgsCase{{"charges", "--csv", "--csv-separator", ";;"}, "--csv-separator takes one character"},
        ArgsCase{{"charges", "--csv", "--csv-separator", "\""}, "--csv-separator takes one character"},
        ArgsCase{{"charges", "--csv", "--csv-separator", "5"}, "--csv-separator takes one character"},
        ArgsCase{{"charges", "--import-journal", "--json"}, "--import-journal takes no other option"},
        ArgsCase{{"status", "--decimal-comma"}, "'status' has no option --decimal-comma"}));

// The table above only shows that these options are accepted together; here their values are read
// back from the result.
TEST(Arguments, ChargesOutputFormsCarryTheirValues) {
    auto r = ParseArguments({"charges", "--csv", "--csv-separator", "tab", "--decimal-comma", "--bom"});
    ASSERT_EQ(r.error, "");
    // The word tab stands for the tab character, which is awkward to type in a shell. Other
    // separators are given as the single character itself.
    EXPECT_EQ(r.options.csvSeparator, '\t');
    EXPECT_TRUE(r.options.decimalComma);
    EXPECT_TRUE(r.options.bom);
    auto plain = ParseArguments({"charges", "--csv"});
    // Zero marks an option that was not given, so code that uses csvSeparator has to test for it
    // before writing it out as a character.
    EXPECT_EQ(plain.options.csvSeparator, 0) << "the locale decides";
    EXPECT_FALSE(plain.options.decimalComma);
    EXPECT_FALSE(plain.options.bom);
    EXPECT_TRUE(ParseArguments({"charges", "--json"}).options.json);
}

TEST(Arguments, CarryTheValuesTheyWereGiven) {
    // --db belongs to every command and may stand before checkin, while checkin's own options
    // follow it. A value can be a word of its own or be joined with =, as in --guest=7, and both
    // forms must give the same result.
    auto r = ParseArguments(
        {"--db", "/tmp/h.db", "checkin", "101", "--guest=7", "--first", "Šime", "--last", "Đurđević", "--lang", "hr"});
    // Stops the test when the line is refused, as the options below would then say nothing about
    // how values are carried.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.command, "checkin");
    EXPECT_EQ(r.options.database, "/tmp/h.db");
    EXPECT_EQ(r.options.room, "101");
    // The guest number is kept as text, although the parser refuses anything like "7 OR 1=1" for
    // it.
    EXPECT_EQ(r.options.guestNumber, "7");
    EXPECT_EQ(r.options.firstName, "Šime");
    EXPECT_EQ(r.options.lastName, "Đurđević");
    // The language was given as hr and is stored in upper case, so later code has one form to deal
    // with.
    EXPECT_EQ(r.options.language, "HR");

    // The second line checks the types: the address is split into kind, host and a numeric port,
    // and the trace number may be negative, so -2 is taken as the value of --trace-number and not
    // as an option.
    auto run = ParseArguments({"run", "--line", "tcp:10.0.0.5:4001", "--trace-tag", "desk", "--trace-number", "-2",
                               "--byte-wait", "25", "--library", "/opt/pbx/libpbxlink.so"});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.options.line.kind, LineAddress::Kind::Tcp);
    EXPECT_EQ(run.options.line.host, "10.0.0.5");
    EXPECT_EQ(run.options.line.port, 4001);
    EXPECT_EQ(run.options.traceTag, "desk");
    EXPECT_EQ(run.options.traceNumber, -2);
    EXPECT_EQ(run.options.byteWaitMs, 25);
    EXPECT_EQ(run.options.library, "/opt/pbx/libpbxlink.so");
    // Without --db the field stays empty. The parser puts no default file name there, so the code
    // that opens the database has to treat empty as "not given".
    EXPECT_EQ(run.options.database, "");
}

// With --names-from-stdin the parser does not ask for --first and --last and does not read the
// input itself. It sets the flag and leaves both names empty, so the command must fill them in
// before it uses them.
TEST(Arguments, NamesFromStandardInputLeaveTheNamesToTheCommand) {
    auto r = ParseArguments({"checkin", "101", "--guest", "7", "--names-from-stdin"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.options.namesFromStdin);
    EXPECT_EQ(r.options.firstName, "");
    // The other way round: names given as options leave the flag off, so the command would not
    // wait for input that never comes.
    EXPECT_FALSE(
        ParseArguments({"checkin", "101", "--guest", "7", "--first", "A", "--last", "B"}).options.namesFromStdin);
}

TEST(Arguments, HelpNamesEveryCommandAndEachCommandHasItsOwn) {
    // An empty command name asks for the overview, a command's name for the help of that command
    // alone.
    std::string overview = pbxhost::UsageText("");
    // The list is written out here, so a new command is not checked until its name is added.
    for (const char* command : {"run", "checkin", "checkout", "events", "charges", "alarms", "status"}) {
        EXPECT_NE(overview.find(command), std::string::npos) << command;
        std::string own = pbxhost::UsageText(command);
        // The usage line must show [--db FILE] in front of the command, which matches the parser:
        // that option is accepted before the command, while --line of run is refused there.
        EXPECT_NE(own.find(std::string("usage: pbxlink-host [--db FILE] ") + command), std::string::npos) << own;
    }
}

}  // namespace
