// SPDX-License-Identifier: MIT
// The tools' command lines on one parser (CLI11): each command and option is declared once, with
// its value, its help and what takes it, and the help text, the parse, the manual page's check and
// the shell completion are all read from that declaration.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pbxtools {

// A value refused in the tool's own words; the parse stops with it.
class Refused : public CLI::ParseError {
public:
    explicit Refused(std::string text) : CLI::ParseError("Refused", std::move(text), 2) {}
};

// How a command is shown in its help: its synopses (each after "usage: PROGRAM "), what it does,
// and what follows its options.
struct CommandText {
    std::vector<std::string> synopses;
    std::string about;
    std::string after;
};

// One option as the manual page and the completion see it.
struct OptionInfo {
    std::string name;                  // "--line", or "-h,--help" for both spellings
    std::string value;                 // empty for a flag
    std::vector<std::string> choices;  // the values it takes, when they are a few words
    bool file = false;                 // its value is a path
};

struct CommandInfo {
    std::string name;  // empty: the options before any command (or the tool without commands)
    std::vector<OptionInfo> options;
    std::vector<std::string> positionalChoices;  // the words its arguments may be
    bool positionalFiles = false;
};

class CommandLine {
public:
    // hint follows an unknown option or command, e.g. " (try --help)".
    CommandLine(std::string program, CommandText text, std::string hint);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const std::string& Program() const { return program_; }
    CLI::App& Root() { return root_; }

    // A command with its help; summary is its line in the overview.
    CLI::App& Command(const std::string& name, const std::string& summary, CommandText text);

    // A flag of app: set runs when it is given; --flag=VALUE is refused.
    CLI::Option* Flag(CLI::App& app, const std::string& name, const std::string& help, std::function<void()> set);

    // An option with one value, handed to take, which returns what is wrong with it (empty: taken).
    // missing is said when the value is not there (default: "NAME needs a value").
    CLI::Option* Value(CLI::App& app, const std::string& name, const std::string& value, const std::string& help,
                       std::function<std::string(const std::string&)> take, const std::string& missing = "");

    // An option with one or more values (those up to the next option).
    CLI::Option* Values(CLI::App& app, const std::string& name, const std::string& value, const std::string& help,
                        std::function<std::string(const std::vector<std::string>&)> take,
                        const std::string& missing = "");

    // The arguments of app that are not options, in order; value names them in the help.
    std::vector<std::string>& Positionals(CLI::App& app, const std::string& value, const std::string& help);

    // The name of app's arguments in its help ("ROOM"); empty when it takes none.
    std::string PositionalName(const CLI::App& app) const;

    // What completion offers: the words an option's value or a command's argument may be, and
    // whether an option's value or the arguments are files.
    void Choices(CLI::Option* option, std::vector<std::string> words);
    void PositionalChoices(CLI::App& app, std::vector<std::string> words);
    void Files(CLI::Option* option);
    void PositionalFiles(CLI::App& app);

    // An option given more than once: refused with "NAME given twice" (true), or the last one
    // counts (false, the default).
    void OnceOnly(bool once) { onceOnly_ = once; }

    struct Outcome {
        std::string error;                  // empty: the command line is usable
        const CLI::App* command = nullptr;  // the command given, if any
        bool help = false;
        bool version = false;
    };
    // Parses everything after the program's name.
    Outcome Parse(const std::vector<std::string>& args);

    // The help of a command (nullptr: the tool's overview).
    std::string Help(const CLI::App* command) const;

    // Every command with its options, the tool's own first.
    std::vector<CommandInfo> Describe() const;

private:
    struct Shown {
        std::string summary;
        CommandText text;
        std::string positional, positionalHelp;
        std::vector<std::string> positionalChoices;
        bool positionalFiles = false;
    };
    CLI::Option* Common(CLI::Option* option, const std::string& missing);
    std::string ErrorText(const CLI::ParseError& e) const;

    std::string program_, hint_;
    CLI::App root_;
    bool onceOnly_ = false;
    std::map<const CLI::App*, Shown> shown_;
    std::map<const CLI::App*, std::unique_ptr<std::vector<std::string>>> positionals_;
    std::map<std::string, std::string> missing_;  // option name: what is said when its value is missing
    std::map<const CLI::Option*, std::vector<std::string>> choices_;
    std::map<const CLI::Option*, bool> files_;
};

// The bash completion of a tool, a script for share/bash-completion/completions/PROGRAM.
std::string BashCompletion(const CommandLine& line);

}  // namespace pbxtools
