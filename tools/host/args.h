// SPDX-License-Identifier: MIT
// The reference host's command line: commands, their options and the line address, parsed
// into plain values before anything is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbxtools {
class CommandLine;
}

namespace pbxhost {

// Where the exchange is: a TCP server, or a serial device driven raw with the given framing.
struct LineAddress {
    enum class Kind { Tcp, Serial };
    enum class Flow { None, RtsCts, XonXoff };
    Kind kind = Kind::Tcp;
    std::string host;    // tcp
    uint16_t port = 0;   // tcp
    std::string device;  // serial
    int baud = 0;        // serial
    int dataBits = 8;    // serial: 5 to 8
    char parity = 'N';   // serial: 'N' none, 'E' even, 'O' odd
    int stopBits = 1;    // serial: 1 or 2
    Flow flow = Flow::None;
    // "tcp:HOST:PORT", "serial:DEVICE:BAUD", with ":7E1" and ":rtscts" or ":xonxoff" when set.
    std::string Text() const;
    // The bits of each byte the line carries: 8 on TCP.
    int CarriedBits() const { return kind == Kind::Serial ? dataBits : 8; }
};

// "tcp:HOST:PORT" (HOST may be [v6]) or "serial:DEVICE:BAUD[:FRAMING][:FLOW]", FRAMING being
// data bits, parity and stop bits such as 8N1 or 7E1, FLOW one of none, rtscts, xonxoff;
// error says what is wrong.
std::optional<LineAddress> ParseLineAddress(std::string_view text, std::string& error);

// The baud rates the serial line accepts.
const std::vector<int>& SupportedBaudRates();

struct DatabaseLocation;  // host/db_path.h
struct Options;

// What main hands the command it runs: the database it found (none for `service`, which finds
// its own), the build's driver, and the arguments as given.
struct CommandContext {
    const DatabaseLocation* db = nullptr;
    std::string builtLibrary;
    std::vector<std::string> raw;
};
using CommandHandler = int (*)(const Options& options, const CommandContext& context);

struct Options {
    std::string command;  // run, checkin, checkout, events, charges, alarms, status, requests, guests
    // What runs it, and what main does with the database first, as the command's declaration says.
    CommandHandler handler = nullptr;
    enum class DatabaseUse { None, Existing, Made } databaseUse = DatabaseUse::None;
    bool help = false;
    bool version = false;
    std::string database;  // empty: $PBXLINK_DB, else the default (host/db_path.h)
    std::string journal;   // the charge journal; empty: $PBXLINK_JOURNAL, else <database>.charge-journal

    // run
    LineAddress line;
    std::string library;  // empty: beside the executable, then the build's
    std::string traceTag = "pbxlink";
    int32_t traceNumber = 1;
    int byteWaitMs = 10;
#ifdef _WIN32
    // The C runtime the host shares with the DLL (msvcrt.dll) knows locales by their long names only.
    std::string numericLocale = "Croatian_Croatia.1250";
#else
    // Empty: the host writes the summaries' charges with a decimal comma itself, and no locale
    // need be installed.
    std::string numericLocale;
#endif
    bool quiet = false;
    bool noTraceCheck = false;   // start even when the trace file cannot be created
    int giveUpAfterSeconds = 0;  // 0: keep trying to reach the exchange for ever
    int keepTraceDays = 90;      // trace files of this tag and number older than this are removed

    // checkin, checkout
    std::string room;
    std::string guestNumber;
    std::string firstName;  // UTF-8 as typed
    std::string lastName;
    // checkin: the names come as two lines on standard input, out of sight of `ps`.
    bool namesFromStdin = false;
    std::string language = "";

    // events, requests
    bool follow = false;
    int limit = 0;  // 0: all

    // charges
    bool csv = false;
    std::string fromDate;  // "YYYY-MM-DD", inclusive; empty: no bound
    std::string toDate;    // "YYYY-MM-DD", inclusive; empty: no bound
    bool importJournal = false;
    // charges' output forms (--json is status's field below)
    char csvSeparator = 0;      // --csv-separator; 0: as the locale has it
    bool decimalComma = false;  // --decimal-comma; else as the locale has it
    bool bom = false;           // --bom: CSV starts with the UTF-8 byte order mark

    // status, charges
    bool json = false;

    // service: install, uninstall, start, stop, status
    std::string serviceAction;
    std::string serviceAccount;  // install: --account; empty: NT AUTHORITY\LocalService
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is usable
};

// The command line as declared: every command and option with its help and what takes its value,
// which goes into o.
std::unique_ptr<pbxtools::CommandLine> HostCommandLine(Options& o);

// The arguments with each "--name=value" before "--" written as "--name" "value": the form in
// which `service install` hands run's options on, with the installed --db in place of the given.
std::vector<std::string> ValuesApart(const std::vector<std::string>& args);

// Parses everything after the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);

// What is wrong with a guest's name (UTF-8) for the exchange, named by what (such as "--first");
// empty when it will do: it has a letter or sign besides blanks, no control character, and at
// most 100 bytes.
std::string NameProblem(const std::string& what, const std::string& name);

// Help for one command, or the overview for an empty name.
std::string UsageText(std::string_view command);

}  // namespace pbxhost
