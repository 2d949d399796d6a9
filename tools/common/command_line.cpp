// SPDX-License-Identifier: MIT
// The tools' command lines on CLI11: the parse with the tools' own error texts, the help text laid
// out from the declarations, their description for the manual page's check, and bash completion.
#include "common/command_line.h"

#include <algorithm>

namespace pbxtools {
namespace {

// "-h,--help" as the help writes it: "-h, --help".
std::string Spelled(const CLI::Option& option) {
    // The two arguments ask CLI11 for every spelling of an option, not just its first, joined by
    // commas without blanks.
    std::string names = option.get_name(false, true), out;
    for (char c : names) {
        out += c;
        if (c == ',') out += ' ';
    }
    return out;
}

// Each spelling with its dashes. These are the keys under which missing_ keeps its texts, so they
// must match the names in CLI11's messages.
std::vector<std::string> Names(const CLI::Option& option) {
    std::vector<std::string> names;
    for (const auto& s : option.get_snames()) names.push_back("-" + s);
    for (const auto& l : option.get_lnames()) names.push_back("--" + l);
    return names;
}

// An empty group is how CLI11 hides an option. Help and Describe both go through this test, so a
// hidden option is missing from the help and the completion alike.
bool Listed(const CLI::Option& option) { return !option.get_positional() && !option.get_group().empty(); }

// Before the first ": " of a CLI11 message, or before the given words.
std::string NameIn(const std::string& message, const std::string& before) {
    // An empty result means the words were not found, or stand at the very start; ErrorText reads
    // either as "not this kind of message".
    const size_t at = message.find(before);
    return at == std::string::npos ? std::string() : message.substr(0, at);
}

// The group of the help and version flags, which close a list of options.
constexpr const char* kHelpGroup = "help";

// The options of app, one entry per option, a line of help each, continued lines indented;
// withHelp: the help flag too.
std::string OptionList(const CLI::App& app, bool withHelp = true) {
    // "  -h, --help" is 12 characters and gets 12 blanks. A left side of 24 or more gets a line
    // break instead, and its help starts on the next line in the same column.
    constexpr size_t kColumn = 24;
    std::string out;
    std::vector<const CLI::Option*> options = app.get_options();
    // The help flags are declared first, so without this they would open the list. The partition
    // has to be stable to keep the other options in the order of their declaration.
    std::stable_partition(options.begin(), options.end(),
                          [](const CLI::Option* o) { return o->get_group() != kHelpGroup; });
    for (const CLI::Option* option : options) {
        // Without withHelp only the help flag is dropped: a command's page already lists its own,
        // while the tool's --version still belongs there.
        if (!Listed(*option) || (!withHelp && option->check_lname("help"))) continue;
        std::string left = "  " + Spelled(*option);
        if (!option->get_type_name().empty()) left += " " + option->get_type_name();
        left += left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : "\n" + std::string(kColumn, ' ');
        std::string help = option->get_description();
        // The search goes on from the inserted blanks, which hold no newline, so each line break
        // is indented once and the loop ends.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(kColumn, ' '));
        out += left + help + "\n";
    }
    return out;
}

// Ends a text with exactly the newline it lacks. Empty text stays empty, so a page without an
// about or after part gets no blank line for it.
std::string Line(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

}  // namespace

// Members are initialised in the order the class declares them, so program_ has to be declared
// before root_, which reads it here.
CommandLine::CommandLine(std::string program, CommandText text, std::string hint)
    : program_(std::move(program)), hint_(std::move(hint)), root_("", program_) {
    // Drops CLI11's built-in help flag, which would end the parse with an exception. The tools'
    // own flag below has an empty callback, and Parse merely counts it.
    root_.set_help_flag();
    // Arguments nobody knows are collected instead of thrown, so that Parse can word the error
    // itself and tell a misplaced option from an unknown one.
    root_.allow_extras();
    // Options of the tool itself are taken after a command too.
    root_.fallthrough();
    // Zero allows a call without a command. With at most one, Parse can take the first selected
    // command as the only one.
    root_.require_subcommand(0, 1);
    shown_[&root_].text = std::move(text);
    Flag(root_, "-h,--help", "this help", [] {})->group(kHelpGroup);
    Flag(root_, "--version", "the version of " + program_, [] {})->group(kHelpGroup);
}

// The app belongs to root_, so the reference holds as long as this object does. Its address is the
// key in shown_, which Help and Describe look up with at(): an app added to root_ in another way
// would make them throw. An empty summary hides the command from both.
CLI::App& CommandLine::Command(const std::string& name, const std::string& summary, CommandText text) {
    CLI::App* app = root_.add_subcommand(name, summary);
    app->allow_extras();
    app->fallthrough();
    Shown& s = shown_[app];
    s.summary = summary;
    s.text = std::move(text);
    Flag(*app, "-h,--help", "this help", [] {})->group(kHelpGroup);
    return *app;
}

// With onceOnly_ a repeated option is an error, which ErrorText words as "given twice"; otherwise
// the last value wins, so "--n 1 --n 2" gives 2. The text for a missing value is stored under
// every spelling, because the parser's message names just one of them.
CLI::Option* CommandLine::Common(CLI::Option* option, const std::string& missing) {
    option->multi_option_policy(onceOnly_ ? CLI::MultiOptionPolicy::Throw : CLI::MultiOptionPolicy::TakeLast);
    if (!missing.empty())
        for (const auto& name : Names(*option)) missing_[name] = missing;
    return option;
}

// Without the override "--flag=x" is refused, and ErrorText turns that into "takes no value".
// Flags do not pass through Common, so onceOnly_ has no say over their repetition.
CLI::Option* CommandLine::Flag(CLI::App& app, const std::string& name, const std::string& help,
                               std::function<void()> set) {
    CLI::Option* option = app.add_flag_callback(name, std::move(set), help);
    option->disable_flag_override();
    return option;
}

// take stores the value and returns an empty string, or returns the reason why it will not do. The
// reason travels out of the parser as a Refused, whose text ErrorText hands on unchanged.
CLI::Option* CommandLine::Value(CLI::App& app, const std::string& name, const std::string& value,
                                const std::string& help, std::function<std::string(const std::string&)> take,
                                const std::string& missing) {
    CLI::Option* option = app.add_option_function<std::string>(
        name,
        [take](const std::string& v) {
            if (std::string problem = take(v); !problem.empty()) throw Refused(problem);
        },
        help);
    option->type_name(value);
    return Common(option, missing);
}

// Like Value, but take gets all the words of the option in one call. It does not use Common, so
// the repeat policy is left alone and the missing text is stored here.
CLI::Option* CommandLine::Values(CLI::App& app, const std::string& name, const std::string& value,
                                 const std::string& help,
                                 std::function<std::string(const std::vector<std::string>&)> take,
                                 const std::string& missing) {
    CLI::Option* option = app.add_option_function<std::vector<std::string>>(
        name,
        [take](const std::vector<std::string>& v) {
            if (std::string problem = take(v); !problem.empty()) throw Refused(problem);
        },
        help);
    option->type_name(value + "...");
    // None is taken too, so that the values stop at the next option; take says none will not do.
    option->expected(0, CLI::detail::expected_max_vector_size);
    if (!missing.empty())
        for (const auto& n : Names(*option)) missing_[n] = missing;
    return option;
}

// To be called once per app, before the parse: the option writes into this vector by reference.
// The vector sits behind a pointer so that its address stays the same when positionals_ grows. The
// empty group keeps the entry out of the option lists; Help prints value and help from shown_
// instead.
std::vector<std::string>& CommandLine::Positionals(CLI::App& app, const std::string& value, const std::string& help) {
    auto& values = positionals_[&app];
    values = std::make_unique<std::vector<std::string>>();
    app.add_option("arguments", *values, help)->group("");
    shown_[&app].positional = value;
    shown_[&app].positionalHelp = help;
    return *values;
}

std::string CommandLine::PositionalName(const CLI::App& app) const {
    const auto s = shown_.find(&app);
    return s == shown_.end() ? std::string() : s->second.positional;
}

// The words serve completion only: Parse does not compare a value with them, so take has to refuse
// others. For an option also marked by Files, BashCompletion offers files and not these words.
void CommandLine::Choices(CLI::Option* option, std::vector<std::string> words) { choices_[option] = std::move(words); }
void CommandLine::PositionalChoices(CLI::App& app, std::vector<std::string> words) {
    shown_[&app].positionalChoices = std::move(words);
}
void CommandLine::Files(CLI::Option* option) { files_[option] = true; }
void CommandLine::PositionalFiles(CLI::App& app) { shown_[&app].positionalFiles = true; }

// CLI11 reports these cases as one exception type, so they are told apart by the wording of its
// messages. A message that matches none of the patterns is returned as it came.
std::string CommandLine::ErrorText(const CLI::ParseError& e) const {
    const std::string message = e.what();
    if (dynamic_cast<const Refused*>(&e)) return message;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // The name may come without dashes, and its length then decides: "v" becomes "-v" and
        // "verbose" becomes "--verbose".
        if (std::string name = NameIn(message, " was given a disallowed flag override"); !name.empty())
            return (name.starts_with("-") ? name : (name.size() == 1 ? "-" : "--") + name) + " takes no value";
        if (std::string name = NameIn(message, ": At Most"); !name.empty()) return name + " given twice";
        // A message such as "--port: 1 required N missing" gives the name "--port". The text
        // declared for it is used, or "--port needs a value" when there is none.
        if (std::string name = NameIn(message, ": "); !name.empty() && message.ends_with(" missing")) {
            const auto said = missing_.find(name);
            return said != missing_.end() ? said->second : name + " needs a value";
        }
        // The 14 is the length of " arguments to ", so the name starts right behind it and runs to
        // the semicolon, or to the end if there is none.
        if (const size_t to = message.find(" arguments to "); to != std::string::npos) {
            const std::string name = message.substr(to + 14, message.find(';', to) - to - 14);
            const auto said = missing_.find(name);
            if (said != missing_.end()) return said->second;
        }
    }
    return message;
}

CommandLine::Outcome CommandLine::Parse(const std::vector<std::string>& args) {
    Outcome r;
    bool help = false, version = false;
    // "--name=" gives the empty value, which the parser would take for no value at all and so
    // take the next argument instead.
    std::vector<std::string> reversed;
    // After a bare "--" the arguments are no longer options, so one that looks like "--name=" is
    // passed on whole.
    bool options = true;
    for (const std::string& arg : args) {
        if (arg == "--") options = false;
        // Only a first "=" that is also the last character counts: "--name=" becomes "--name" and
        // an empty argument, while "--name=a=" keeps its value "a=". The length test leaves "--="
        // alone.
        if (options && arg.size() > 3 && arg.starts_with("--") && arg.ends_with("=") &&
            arg.find('=') == arg.size() - 1) {
            reversed.push_back(arg.substr(0, arg.size() - 1));
            reversed.push_back("");
        } else {
            reversed.push_back(arg);
        }
    }
    // CLI11 takes the arguments of a vector from its back, so it expects them in reverse order.
    // The empty value added after its name therefore ends up where the parser reads it next.
    std::reverse(reversed.begin(), reversed.end());
    try {
        // The callbacks of Value and Values run inside this call, so a value refused by take
        // arrives in the handler just like a syntax error.
        root_.parse(reversed);
    } catch (const CLI::ParseError& e) {
        r.error = ErrorText(e);
    }
    // Filled in even after an error, so that the caller still learns which command was meant.
    const auto selected = root_.get_subcommands();
    r.command = selected.empty() ? nullptr : selected.front();
    help = root_.count("--help") > 0 || (r.command && r.command->count("--help") > 0);
    version = root_.count("--version") > 0;
    // An error goes before help and version: both flags stay unset in the result then.
    if (!r.error.empty()) return r;
    r.help = help;
    r.version = version;
    // Leftover arguments are not judged when help or version is asked for, so an unknown word next
    // to --help does no harm.
    if (help || version) return r;
    // The tool's leftovers come first, then the command's, and only the first of them is reported.
    std::vector<std::string> left = root_.remaining();
    if (r.command) {
        const auto more = r.command->remaining();
        left.insert(left.end(), more.begin(), more.end());
    }
    // The parser keeps the "--" that ended the options among them.
    left.erase(std::remove(left.begin(), left.end(), "--"), left.end());
    if (left.empty()) return r;
    const std::string& first = left.front();
    if (first.empty() || first[0] != '-') {
        // With a filter, get_subcommands returns the declared commands; without one, as above,
        // those found in the arguments. A tool that declares none speaks of an argument, not of a
        // command.
        r.error = root_.get_subcommands([](const CLI::App*) { return true; }).empty()
                      ? "unknown argument '" + first + "'" + hint_
                      : "unknown command '" + first + "'" + hint_;
        return r;
    }
    // "--colour=red" is reported as "--colour".
    const std::string name = first.substr(0, first.find('='));
    // Whether it came after the command: then the command is named.
    bool afterCommand = false;
    if (r.command) {
        const auto at = std::find(args.begin(), args.end(), r.command->get_name());
        afterCommand = at != args.end() && std::find(at, args.end(), first) != args.end();
    }
    // Three cases: the option stands after the command, which lacks it; it stands before a command
    // that does have it, as --depth in "--depth 2 scan", and must move behind; or neither holds,
    // and the tool's general hint is given.
    if (afterCommand)
        r.error = "'" + r.command->get_name() + "' has no option " + name + " (try " + r.command->get_name() +
                  " --help)";
    else if (r.command && r.command->get_option_no_throw(name))
        r.error = "option " + name + " of '" + r.command->get_name() + "' goes after the command (try " +
                  r.command->get_name() + " --help)";
    else
        r.error = "unknown option " + name + hint_;
    return r;
}

// A null command gives the page of the tool itself.
std::string CommandLine::Help(const CLI::App* command) const {
    const CLI::App& app = command ? *command : root_;
    const Shown& s = shown_.at(&app);
    std::string out;
    for (size_t i = 0; i < s.text.synopses.size(); ++i)
        out += (i == 0 ? "usage: " : "       ") + program_ + " " + s.text.synopses[i] + "\n";
    out += Line(s.text.about);
    if (!command) {
        const auto commands = root_.get_subcommands([](const CLI::App*) { return true; });
        if (!commands.empty()) out += "commands:\n";
        for (const CLI::App* sub : commands) {
            if (shown_.at(sub).summary.empty()) continue;
            std::string name = "  " + sub->get_name();
            // Summaries start at column 13: "  scan" is padded from 6 to 13 characters. A name
            // that fills the column still gets one blank.
            name.resize(std::max<size_t>(name.size() + 1, 13), ' ');
            out += name + shown_.at(sub).summary + "\n";
        }
    }
    if (!s.positional.empty() && !s.positionalHelp.empty()) {
        std::string left = "  " + s.positional;
        // The same column as in OptionList, but a long name is followed by one blank here and not
        // by a line break.
        left.resize(std::max<size_t>(left.size() + 1, 24), ' ');
        out += left + s.positionalHelp + "\n";
    }
    const std::string own = OptionList(app);
    const bool commands = !root_.get_subcommands([](const CLI::App*) { return true; }).empty();
    if (!own.empty()) out += (command || !commands ? "options:\n" : "options (before or after the command):\n") + own;
    if (command) {
        const std::string global = OptionList(root_, false);
        if (!global.empty()) out += "options of every command, before or after it:\n" + global;
    }
    return out + Line(s.text.after);
}

// The tool itself comes first, under an empty name. BashCompletion relies on both: it takes the
// common options from the front and knows the entry by its empty name.
std::vector<CommandInfo> CommandLine::Describe() const {
    std::vector<CommandInfo> out;
    const auto describe = [&](const CLI::App& app, const std::string& name) {
        CommandInfo info;
        info.name = name;
        for (const CLI::Option* option : app.get_options()) {
            if (!Listed(*option)) continue;
            OptionInfo o;
            o.name = option->get_name(false, true);
            o.value = option->get_type_name();
            if (auto c = choices_.find(option); c != choices_.end()) o.choices = c->second;
            o.file = files_.count(option) > 0;
            info.options.push_back(o);
        }
        const Shown& s = shown_.at(&app);
        info.positionalChoices = s.positionalChoices;
        info.positionalFiles = s.positionalFiles;
        out.push_back(info);
    };
    describe(root_, "");
    // A command without a summary is not shown: it is for other programs (the service's own).
    for (const CLI::App* sub : root_.get_subcommands([](const CLI::App*) { return true; }))
        if (!shown_.at(sub).summary.empty()) describe(*sub, sub->get_name());
    return out;
}

namespace {

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Undoes the comma-joined names of Describe: "-h,--help" gives two entries, and a name without a
// comma gives one.
std::vector<std::string> Split(const std::string& names) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(names.substr(start, comma - start));
    out.push_back(names.substr(start));
    return out;
}

}  // namespace

std::string BashCompletion(const CommandLine& line) {
    const auto commands = line.Describe();
    // The program's name becomes part of a shell function's name, so "my-tool" turns into
    // "_my_tool".
    std::string function = "_" + line.Program();
    std::replace(function.begin(), function.end(), '-', '_');
    std::vector<std::string> commandNames, fileOptions, valueOptions;
    std::map<std::string, std::vector<std::string>> choiceOptions;
    for (const auto& c : commands) {
        if (!c.name.empty()) commandNames.push_back(c.name);
        for (const auto& o : c.options) {
            // A flag has no value to complete; it appears only in the lists of options further
            // down.
            if (o.value.empty()) continue;
            for (const auto& n : Split(o.name)) {
                // Picks the list by reference, so the name is added to the chosen one. Options
                // with the same choices share a key and so a single case arm in the script.
                auto& list = o.file               ? fileOptions
                             : !o.choices.empty() ? choiceOptions[Joined(o.choices)]
                                                  : valueOptions;
                // Several commands may have an option of the same name, which is needed just once
                // in a pattern.
                if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
            }
        }
    }
    const auto alternatives = [](const std::vector<std::string>& words) {
        std::string out;
        for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
        return out;
    };
    // The script's loop walks the words before the cursor to find the command. skip passes over an
    // option's value, so a value that happens to be a command's name is not taken for the command.
    std::string s = "# bash completion for " + line.Program() + ", generated from its command line.\n" + function +
                    "()\n{\n"
                    "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                    "    local option= command= i skip=\n"
                    "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "        local word=${COMP_WORDS[i]}\n"
                    "        if [[ $skip ]]; then skip=; continue; fi\n"
                    "        case $word in\n";
    std::vector<std::string> values = valueOptions;
    values.insert(values.end(), fileOptions.begin(), fileOptions.end());
    for (const auto& [words, names] : choiceOptions) values.insert(values.end(), names.begin(), names.end());
    // When the next word is "=", it is not the value, so nothing is skipped. An empty list must
    // write no line at all, since a case arm without a pattern is a syntax error in bash.
    if (!values.empty()) s += "        " + alternatives(values) + ") [[ ${COMP_WORDS[i+1]} == = ]] || skip=1 ;;\n";
    // The first command found stays; a later word of the same name as another command is an
    // argument.
    if (!commandNames.empty()) s += "        " + alternatives(commandNames) + ") [[ $command ]] || command=$word ;;\n";
    s += "        esac\n"
         "    done\n"
         "    # bash splits --option=value at the '='.\n"
         "    if [[ $cur == = ]]; then option=$prev; cur=\n"
         "    elif [[ $prev == = ]]; then option=${COMP_WORDS[COMP_CWORD-2]}\n"
         "    elif [[ $prev == -* ]]; then option=$prev\n"
         "    fi\n"
         "    case $option in\n";
    // Bash takes the first arm that matches, so an option that names a file in one command and a
    // plain value in another is completed with files.
    if (!fileOptions.empty())
        s += "    " + alternatives(fileOptions) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    for (const auto& [words, names] : choiceOptions)
        s += "    " + alternatives(names) + ") COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")); return ;;\n";
    // Returns without suggestions, since nothing is known about such a value and offering options
    // in its place would mislead.
    if (!valueOptions.empty()) s += "    " + alternatives(valueOptions) + ") return ;;\n";
    s += "    esac\n"
         "    local options= arguments= files=\n"
         "    case $command in\n";
    // Each name is added with a blank before it, which substr(1) removes below. The string is
    // never empty, because the constructor always declares the help and version flags.
    std::string global;
    for (const auto& o : commands.front().options)
        for (const auto& n : Split(o.name)) global += " " + n;
    // The options of a command: its own, then those of every command.
    for (const auto& c : commands) {
        std::string options = c.name.empty() ? global.substr(1) : "";
        if (!c.name.empty()) {
            std::vector<std::string> names;
            // The command's own names go in first, and a common one such as --help is added only
            // if the command lacks it.
            for (const auto& o : c.options)
                for (const auto& n : Split(o.name)) names.push_back(n);
            for (const auto& o : commands.front().options)
                for (const auto& n : Split(o.name))
                    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
            options = Joined(names);
        }
        // As long as no command is typed, the words offered are the commands; after that they are
        // the command's own choices. The '' pattern below matches the still empty $command.
        const std::vector<std::string> words = c.name.empty() ? commandNames : c.positionalChoices;
        s += "    " + (c.name.empty() ? std::string("''") : c.name) + ") options=\"" + options + "\" arguments=\"" +
             Joined(words) + "\"" + (c.positionalFiles ? " files=1" : "") + " ;;\n";
    }
    // A word that starts with "-" is completed from the options, any other from the arguments,
    // with files added where the command takes them.
    s += "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    COMPREPLY=($(compgen -W \"$arguments\" -- \"$cur\"))\n"
         "    [[ $files ]] && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
         "    return 0\n"
         "}\n"
         "complete -o filenames -F " +
         function + " " + line.Program() + "\n";
    return s;
}

}  // namespace pbxtools
