// The reference host's command line: commands, their options and the line address, parsed
// into plain values before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbxhost {

// Where the exchange is: a TCP server, or a serial device driven raw 8N1.
struct LineAddress {
    enum class Kind { Tcp, Serial };
    Kind kind = Kind::Tcp;
    std::string host;    // tcp
    uint16_t port = 0;   // tcp
    std::string device;  // serial
    int baud = 0;        // serial
    std::string Text() const;
};

// "tcp:HOST:PORT" (HOST may be [v6]) or "serial:DEVICE:BAUD"; error says what is wrong.
std::optional<LineAddress> ParseLineAddress(std::string_view text, std::string& error);

// The baud rates the serial line accepts.
const std::vector<int>& SupportedBaudRates();

struct Options {
    std::string command;  // run, checkin, checkout, events, charges, alarms, status
    bool help = false;
    std::string database = "pbxlink.db";

    // run
    LineAddress line;
    std::string library;  // empty: beside the executable, then the build's
    std::string traceTag = "pbxlink";
    int32_t traceNumber = 1;
    int byteWaitMs = 10;
    std::string numericLocale = "hr_HR.UTF-8";
    bool quiet = false;

    // checkin, checkout
    std::string room;
    std::string guestNumber;
    std::string firstName;  // UTF-8 as typed
    std::string lastName;
    std::string language = "";

    // events
    bool follow = false;
    int limit = 0;  // 0: all

    // charges
    bool csv = false;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is usable
};

// Parses everything after the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);

// Help for one command, or the overview for an empty name.
std::string UsageText(std::string_view command);

}  // namespace pbxhost
