// SPDX-License-Identifier: MIT
// Parsing of scenario lines and the one table of the language's verbs. Every command is checked
// before the simulator starts, so a typo in a scenario fails at once instead of in the middle of a run.
#include "exchange/scenario.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "common/cp1250.h"
#include "exchange/simulator.h"

namespace pbxsim {
namespace {

// strtod must use up the whole text, so "5s" fails at the 's'; an empty or negative text fails
// too. With allowFraction "2.5" and "1e3" pass; without it every character must be a digit, so
// both are refused although strtod reads them.
bool IsNumber(const std::string& s, bool allowFraction) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || v < 0) return false;
    return allowFraction || s.find_first_not_of("0123456789") == std::string::npos;
}

// "'VERB' needs WHAT, not 'ARG'" unless argument i is absent or a number of the kind asked.
bool Need(const Command& c, size_t i, bool fraction, const char* what, std::string& error) {
    // An absent argument passes: ParseCommand has checked the count before this runs, so what is
    // missing here is optional and the callers need no size test of their own.
    if (i < c.args.size() && !IsNumber(c.args[i], fraction)) {
        error = std::string("'") + c.verb + "' needs " + what + ", not '" + c.args[i] + "'";
        return false;
    }
    return true;
}

// Starts at argument 1 because argument 0 is the message's command name. Only the presence of '='
// is checked, not the field's name or value.
bool CheckSend(const Command& c, std::string& error) {
    for (size_t i = 1; i < c.args.size(); ++i)
        if (c.args[i].find('=') == std::string::npos) {
            error = "'send' takes Field=Value pairs after the command, not '" + c.args[i] + "'";
            return false;
        }
    return true;
}

// charge ROOM CALLED DURATION CHARGE IMPULSES [DATE TIME]
bool CheckCharge(const Command& c, std::string& error) {
    // Counted from 0, argument 2 is SECONDS and argument 4 is IMPULSES; the room, the called
    // number and the charge are not checked here.
    if (!Need(c, 2, false, "a duration in seconds", error) || !Need(c, 4, false, "a count of impulses", error))
        return false;
    // The verb table lets 5 to 7 arguments through. Five means no date, seven a date with its
    // time, so six can only be a date whose time is missing.
    if (c.args.size() == 6) {
        error = "'charge' takes a date and a time together";
        return false;
    }
    return true;
}

// The count must be whole, while the optional rate may be a fraction such as 0.5.
bool CheckCharges(const Command& c, std::string& error) {
    return Need(c, 0, false, "a count", error) && Need(c, 1, true, "a rate per second", error);
}

bool CheckSeconds(const Command& c, std::string& error) { return Need(c, 0, true, "seconds", error); }

bool CheckWaitMessage(const Command& c, std::string& error) {
    return Need(c, 1, false, "a count", error) && Need(c, 2, true, "seconds", error);
}

// Reading argument 0 without a size test relies on the table's minimum of 1, which ParseCommand
// enforces before it calls a check.
bool CheckAck(const Command& c, std::string& error) {
    if (!ParseAckMode(c.args[0])) {
        error = "'ack' takes positive, negative, none, late:SECONDS or wrong-sequence";
        return false;
    }
    return Need(c, 1, false, "a count", error);
}

// Each known fault is tested with the kind of value it takes; an unknown name matches neither of
// the first two tests and is refused by the last. Both arguments exist because the table asks for
// exactly two. A new fault has to be added to its value test, to the last test and to the message.
bool CheckFault(const Command& c, std::string& error) {
    const std::string& f = c.args[0];
    const std::string& v = c.args[1];
    bool onOff = v == "on" || v == "off";
    if ((f == "garbage" || f == "split") && !onOff) {
        error = "'fault " + f + "' takes on or off";
        return false;
    }
    if ((f == "batch" || f == "drop-after") && !IsNumber(v, false)) {
        error = "'fault " + f + "' takes a count";
        return false;
    }
    if (f != "garbage" && f != "split" && f != "batch" && f != "drop-after") {
        error = "unknown fault '" + f + "' (garbage, split, batch, drop-after)";
        return false;
    }
    return true;
}

// Decodes only to find errors: the bytes are dropped and the command keeps its text as typed.
// DecodeRawText words its errors to follow the verb, as in "'raw' takes ...".
bool CheckRaw(const Command& c, std::string& error) {
    std::string bytes;
    if (DecodeRawText(c.args[0], bytes, error)) return true;
    error = "'raw' " + error;
    return false;
}

// Returns -1 for anything but a hex digit, which DecodeRawText tests for before it calculates with
// the result.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The verb that takes the rest of its line as one argument, as it stands.
constexpr const char* kWholeLineVerb = "raw";

}  // namespace

// Collects plain characters in a run and converts the run as a whole when an escape or the end is
// reached, since one UTF-8 letter may take several bytes. For example, é\x02A becomes the bytes E9
// 02 41. On failure cp1250 may already hold the part decoded before the error.
bool DecodeRawText(const std::string& text, std::string& cp1250, std::string& error) {
    cp1250.clear();
    std::string literal;
    // Letters as typed are UTF-8, written in Windows-1250; an escaped byte goes out as it is.
    auto flush = [&] {
        // Nothing is pending at the start of a text or between two escapes in a row; that counts
        // as success.
        if (literal.empty()) return true;
        std::string bad;
        auto converted = pbxtools::Utf8ToCp1250(literal, &bad);
        if (!converted) {
            error = "text '" + literal + "' cannot be written in Windows-1250 (" + bad + ")";
            return false;
        }
        cp1250 += *converted;
        // Without this the next flush would write the same run again.
        literal.clear();
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            literal += text[i];
            continue;
        }
        // The run before the backslash has to go out first, or the escaped byte would overtake it.
        if (!flush()) return false;
        // A backslash at the very end gives '\0', which matches none of the escapes and so ends in
        // the error below.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '\\' || next == '"') {
            cp1250 += next;
            ++i;
        } else if (next == 'r' || next == 'n' || next == 't') {
            cp1250 += next == 'r' ? '\r' : next == 'n' ? '\n' : '\t';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
            // For \xE9 this is 14 * 16 + 9 = 233. The byte skips the conversion, so it need not be
            // part of valid UTF-8.
            cp1250 += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            // Passes the x and the two digits; the loop's own step then passes the last of them,
            // as after the one-letter escapes.
            i += 3;
        } else {
            // Quotes up to four characters, the length of a full \xHH, and fewer when the text
            // ends sooner.
            error = "takes \\\\, \\\", \\r, \\n, \\t or \\xHH after a backslash, not '" +
                    text.substr(i, std::min<size_t>(4, text.size() - i)) + "'";
            return false;
        }
    }
    // Text after the last escape is still pending here, and a letter that cannot be converted in
    // it fails the whole call.
    return flush();
}

// Built once, on the first call, and constant afterwards, so the pointers FindVerb hands out stay
// valid. A verb's minimum count also protects its check: CheckAck, CheckFault and CheckRaw index
// their arguments directly and depend on it.
const std::vector<Verb>& Verbs() {
    static const std::vector<Verb> verbs = {
        {"send", 1, SIZE_MAX, CheckSend, &Simulator::RunSend,
         "send COMMAND [Field=Value ...]     send any message with the next Sequence"},
        {"charge", 5, 7, CheckCharge, &Simulator::RunCharge,
         "charge ROOM CALLED SECONDS CHARGE IMPULSES [YYYY-MM-DD HH:MM:SS]   a PostCharge (default: now)"},
        {"charges", 1, 2, CheckCharges, &Simulator::RunCharges,
         "charges COUNT [PER_SECOND]         random PostCharges for the rooms of --rooms"},
        {"raw", 1, 1, CheckRaw, &Simulator::RunRaw,
         "raw TEXT                           send the rest of the line framed, as it is; \\xHH is any byte,\n"
         "                                     \\\\ a backslash, \\\" a double quote, \\r \\n \\t; a TEXT wholly in\n"
         "                                     double quotes is sent without them"},
        {"sleep", 1, 1, CheckSeconds, &Simulator::RunSleep, "sleep SECONDS"},
        {"wait-connect", 0, 1, CheckSeconds, &Simulator::RunWaitConnect,
         "wait-connect [TIMEOUT]             until the host is connected"},
        {"wait-message", 2, 3, CheckWaitMessage, &Simulator::RunWaitMessage,
         "wait-message COMMAND COUNT [TIMEOUT]  until COUNT messages COMMAND came from the driver"},
        {"settle", 0, 1, CheckSeconds, &Simulator::RunSettle,
         "settle [TIMEOUT]                   until every sent message has its answers"},
        {"ack", 1, 2, CheckAck, &Simulator::RunAck,
         "ack positive|negative|none|late:SECONDS|wrong-sequence [COUNT]   answer to CheckIn/CheckOut"},
        {"drop", 0, 1, CheckSeconds, &Simulator::RunDrop,
         "drop [OUTAGE_SECONDS]              close the connection; refuse new ones for the outage"},
        {"fault", 2, 2, CheckFault, &Simulator::RunFault,
         "fault garbage|split on|off, fault batch N, fault drop-after N"},
        {"stats", 0, 0, nullptr, &Simulator::RunStats, "stats                              print the summary line"},
        {"echo", 0, SIZE_MAX, nullptr, &Simulator::RunEcho, "echo TEXT                          print TEXT"},
        {"quit", 0, 0, nullptr, &Simulator::RunQuit, "quit"},
    };
    return verbs;
}

const Verb* FindVerb(const std::string& name) {
    for (const Verb& v : Verbs())
        if (name == v.name) return &v;
    return nullptr;
}

// Arguments are stored without their quotes, so one with a space gets them back: echo with the
// single argument a b gives echo "a b".
std::string Command::Text() const {
    std::string t = verb;
    for (const auto& a : args) t += " " + (a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
    return t;
}

// Quotes switch the meaning of blanks and '#' but do not end a word, so ab"c d"e is the one word
// abc de. The word under construction is tracked by inWord rather than by its length, so that ""
// yields an empty argument instead of vanishing.
std::optional<std::vector<std::string>> SplitWords(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside quotes everything up to the next double quote is taken as it stands; a backslash
        // does not escape here.
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        // A '#' starts a comment only where a word could begin: a#b stays one word, while a #b
        // leaves just a.
        if (c == '#' && !inWord) break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quote is looked at, which is what makes an empty pair of quotes count as
        // a word.
        inWord = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (quoted) {
        error = "unclosed quote";
        return std::nullopt;
    }
    // The last word has no blank after it to push it when the line ends right there.
    if (inWord) words.push_back(word);
    return words;
}

// "late:2.5" gives Late with 2.5 seconds; "late:" alone is refused, because IsNumber does not
// accept the empty rest.
std::optional<AckMode> ParseAckMode(const std::string& text) {
    AckMode m;
    if (text == "positive")
        m.kind = AckMode::Kind::Positive;
    else if (text == "negative")
        m.kind = AckMode::Kind::Negative;
    else if (text == "none")
        m.kind = AckMode::Kind::None;
    else if (text == "wrong-sequence")
        m.kind = AckMode::Kind::WrongSequence;
    else if (text.rfind("late:", 0) == 0 && IsNumber(text.substr(5), true)) {
        m.kind = AckMode::Kind::Late;
        m.lateSeconds = std::strtod(text.c_str() + 5, nullptr);
    } else
        return std::nullopt;
    return m;
}

// Gives the spelling ParseAckMode reads.
std::string AckMode::Text() const {
    switch (kind) {
        case Kind::Positive: return "positive";
        case Kind::Negative: return "negative";
        case Kind::None: return "none";
        case Kind::WrongSequence: return "wrong-sequence";
        case Kind::Late: {
            // A stream prints 2.5 as "2.5", where std::to_string would give "2.500000".
            std::ostringstream s;
            s << "late:" << lateSeconds;
            return s.str();
        }
    }
    return "?";
}

// There are three outcomes: a command, nothing with an error, and nothing with an empty error for
// a blank or comment line. ParseScenario tells the last two apart by the error text. A raw line is
// handled first, because SplitWords would strip its quotes and cut it at a '#'.
std::optional<Command> ParseCommand(const std::string& line, int lineNumber, std::string& error) {
    // raw takes the rest of its line: quotes and a '#' in it are part of the text.
    const size_t verbAt = line.find_first_not_of(" \t");
    const std::string whole = kWholeLineVerb;
    // The character after the verb is tested too, so that a longer word beginning with raw is not
    // taken for it.
    if (verbAt != std::string::npos && line.compare(verbAt, whole.size(), whole) == 0 &&
        (verbAt + whole.size() == line.size() || line[verbAt + whole.size()] == ' ' ||
         line[verbAt + whole.size()] == '\t' || line[verbAt + whole.size()] == '\r')) {
        std::string rest = line.substr(verbAt + whole.size());
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
        // find_first_not_of gives npos when only blanks are left; the minimum turns that into the
        // full length, so the rest becomes empty. Blanks at the end of the text are kept.
        rest.erase(0, std::min(rest.size(), rest.find_first_not_of(" \t")));
        // The form of earlier versions, the whole text in double quotes, is still read.
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' && rest[rest.size() - 2] != '\\')
            rest = rest.substr(1, rest.size() - 2);
        Command c;
        c.verb = whole;
        c.line = lineNumber;
        // Reached for raw alone and also for raw "", whose quotes have just been removed.
        if (rest.empty()) {
            error = "wrong number of arguments for 'raw'";
            return std::nullopt;
        }
        c.args.push_back(rest);
        if (!CheckRaw(c, error)) return std::nullopt;
        return c;
    }
    auto words = SplitWords(line, error);
    if (!words) return std::nullopt;
    if (words->empty()) {
        // The caller's string may still hold an older message, and an empty one is the sign for a
        // line without a command.
        error.clear();
        return std::nullopt;
    }
    Command c;
    c.verb = words->front();
    c.args.assign(words->begin() + 1, words->end());
    c.line = lineNumber;
    const Verb* verb = FindVerb(c.verb);
    if (!verb) {
        error = "unknown command '" + c.verb + "'";
        return std::nullopt;
    }
    // Must come before the verb's own check, which may read arguments without testing that they
    // exist.
    if (c.args.size() < verb->minArgs || c.args.size() > verb->maxArgs) {
        error = "wrong number of arguments for '" + c.verb + "'";
        return std::nullopt;
    }
    // Verbs without a check, such as echo and quit, have a null pointer here.
    if (verb->check && !verb->check(c, error)) return std::nullopt;
    return c;
}

// Stops at the first bad line and returns none of the commands read before it.
std::optional<std::vector<Command>> ParseScenario(const std::string& text, std::string& error) {
    std::vector<Command> commands;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count as well, so the number matches the line in the file.
        ++number;
        // A fresh string for each line, so an earlier line's message cannot make a blank line look
        // like an error.
        std::string why;
        auto c = ParseCommand(line, number, why);
        if (c)
            commands.push_back(*c);
        else if (!why.empty()) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
    }
    return commands;
}

// Built from the verb table, so a verb added there appears in the help without a change here.
std::string CommandHelp() {
    std::string help = "commands (scenario file lines, or lines on standard input with --control):\n";
    for (const Verb& v : Verbs()) help += std::string("  ") + v.help + "\n";
    return help;
}

}  // namespace pbxsim
