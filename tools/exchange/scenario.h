// The simulator's command language, shared by scenario files and the control channel on
// standard input: one command a line, words separated by blanks, "double quotes" for blanks.
#pragma once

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

std::string CommandHelp();

}  // namespace pbxsim
