// SPDX-License-Identifier: MIT
// The simulator's command language, shared by scenario files and the control channel on
// standard input: one command a line, words separated by blanks, "double quotes" for blanks
// (raw takes the rest of its line instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pbxsim {

struct Command {
    std::string verb;
    std::vector<std::string> args;
    int line = 0;  // in the scenario file; 0 for the control channel
    std::string Text() const;
};

// The words of one line; nothing for an empty or comment line; error on an open quote.
std::optional<std::vector<std::string>> SplitWords(const std::string& line, std::string& error);

// A command checked for its verb and argument count and kinds; error says what is wrong.
std::optional<Command> ParseCommand(const std::string& line, int lineNumber, std::string& error);

// raw's text as the bytes to send: the letters as typed (UTF-8) in Windows-1250, and the escapes
// \xHH (any byte), \\, \", \r, \n and \t; false (and why) for another escape or a letter
// Windows-1250 does not have.
bool DecodeRawText(const std::string& text, std::string& cp1250, std::string& error);

// All commands of a scenario text; error names the first bad line.
std::optional<std::vector<Command>> ParseScenario(const std::string& text, std::string& error);

// How the simulator answers the driver's CheckIn and CheckOut.
struct AckMode {
    enum class Kind { Positive, Negative, None, Late, WrongSequence };
    Kind kind = Kind::Positive;
    double lateSeconds = 0;
    std::string Text() const;
};
std::optional<AckMode> ParseAckMode(const std::string& text);

// The help text of the language, a line for each verb.
std::string CommandHelp();

class Simulator;

// A command as the simulator runs it: when it started and how far it got.
struct RunningCommand {
    Command command;
    int64_t startedMs = 0;
    int remaining = 0;  // charges
    int64_t nextMs = 0;
    bool fromControl = false;
};

// One verb of the language, for the parser, the simulator and the help alike: the number of
// arguments it takes, their check beyond the count (nullptr: none), what the simulator does for
// it (true when the command has finished) and its line of help.
struct Verb {
    const char* name;
    size_t minArgs, maxArgs;  // SIZE_MAX: any
    bool (*check)(const Command& c, std::string& error);
    bool (Simulator::*run)(RunningCommand& r);
    const char* help;
};
// The language's verbs, in the order of its help.
const std::vector<Verb>& Verbs();
// nullptr for a verb the language does not have.
const Verb* FindVerb(const std::string& name);

}  // namespace pbxsim
