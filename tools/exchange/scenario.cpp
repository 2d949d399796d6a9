// Parsing of scenario lines. Every command is checked before the simulator starts, so a typo in
// a scenario fails at once instead of in the middle of a run.
#include "exchange/scenario.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace pbxsim {
namespace {

bool IsNumber(const std::string& s, bool allowFraction) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || v < 0) return false;
    return allowFraction || s.find_first_not_of("0123456789") == std::string::npos;
}

struct Shape {
    size_t minArgs;
    size_t maxArgs;  // SIZE_MAX: any
};

const std::map<std::string, Shape>& Shapes() {
    static const std::map<std::string, Shape> shapes = {
        {"send", {1, SIZE_MAX}},    {"charge", {5, 7}},      {"charges", {1, 2}},    {"raw", {1, 1}},
        {"sleep", {1, 1}},          {"wait-connect", {0, 1}}, {"wait-message", {2, 3}}, {"settle", {0, 1}},
        {"ack", {1, 2}},            {"drop", {0, 1}},        {"fault", {2, 2}},      {"stats", {0, 0}},
        {"echo", {0, SIZE_MAX}},    {"quit", {0, 0}},
    };
    return shapes;
}

}  // namespace

std::string Command::Text() const {
    std::string t = verb;
    for (const auto& a : args) t += " " + (a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
    return t;
}

std::optional<std::vector<std::string>> SplitWords(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else word += c;
            continue;
        }
        if (c == '#' && !inWord) break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') quoted = true;
        else word += c;
    }
    if (quoted) {
        error = "unclosed quote";
        return std::nullopt;
    }
    if (inWord) words.push_back(word);
    return words;
}

std::optional<AckMode> ParseAckMode(const std::string& text) {
    AckMode m;
    if (text == "positive") m.kind = AckMode::Kind::Positive;
    else if (text == "negative") m.kind = AckMode::Kind::Negative;
    else if (text == "none") m.kind = AckMode::Kind::None;
    else if (text == "wrong-sequence") m.kind = AckMode::Kind::WrongSequence;
    else if (text.rfind("late:", 0) == 0 && IsNumber(text.substr(5), true)) {
        m.kind = AckMode::Kind::Late;
        m.lateSeconds = std::strtod(text.c_str() + 5, nullptr);
    } else return std::nullopt;
    return m;
}

std::string AckMode::Text() const {
    switch (kind) {
        case Kind::Positive: return "positive";
        case Kind::Negative: return "negative";
        case Kind::None: return "none";
        case Kind::WrongSequence: return "wrong-sequence";
        case Kind::Late: {
            std::ostringstream s;
            s << "late:" << lateSeconds;
            return s.str();
        }
    }
    return "?";
}

std::optional<Command> ParseCommand(const std::string& line, int lineNumber, std::string& error) {
    auto words = SplitWords(line, error);
    if (!words) return std::nullopt;
    if (words->empty()) {
        error.clear();
        return std::nullopt;
    }
    Command c;
    c.verb = words->front();
    c.args.assign(words->begin() + 1, words->end());
    c.line = lineNumber;
    auto shape = Shapes().find(c.verb);
    if (shape == Shapes().end()) {
        error = "unknown command '" + c.verb + "'";
        return std::nullopt;
    }
    if (c.args.size() < shape->second.minArgs || c.args.size() > shape->second.maxArgs) {
        error = "wrong number of arguments for '" + c.verb + "'";
        return std::nullopt;
    }
    auto need = [&](size_t i, bool fraction, const char* what) {
        if (i < c.args.size() && !IsNumber(c.args[i], fraction)) {
            error = std::string("'") + c.verb + "' needs " + what + ", not '" + c.args[i] + "'";
            return false;
        }
        return true;
    };
    if (c.verb == "send") {
        for (size_t i = 1; i < c.args.size(); ++i)
            if (c.args[i].find('=') == std::string::npos) {
                error = "'send' takes Field=Value pairs after the command, not '" + c.args[i] + "'";
                return std::nullopt;
            }
    } else if (c.verb == "charge") {
        // charge ROOM CALLED DURATION CHARGE IMPULSES [DATE TIME]
        if (!need(2, false, "a duration in seconds") || !need(4, false, "a count of impulses")) return std::nullopt;
        if (c.args.size() == 6) {
            error = "'charge' takes a date and a time together";
            return std::nullopt;
        }
    } else if (c.verb == "charges") {
        if (!need(0, false, "a count") || !need(1, true, "a rate per second")) return std::nullopt;
    } else if (c.verb == "sleep" || c.verb == "wait-connect" || c.verb == "settle" || c.verb == "drop") {
        if (!need(0, true, "seconds")) return std::nullopt;
    } else if (c.verb == "wait-message") {
        if (!need(1, false, "a count") || !need(2, true, "seconds")) return std::nullopt;
    } else if (c.verb == "ack") {
        if (!ParseAckMode(c.args[0])) {
            error = "'ack' takes positive, negative, none, late:SECONDS or wrong-sequence";
            return std::nullopt;
        }
        if (!need(1, false, "a count")) return std::nullopt;
    } else if (c.verb == "fault") {
        const std::string& f = c.args[0];
        const std::string& v = c.args[1];
        bool onOff = v == "on" || v == "off";
        if ((f == "garbage" || f == "split") && !onOff) {
            error = "'fault " + f + "' takes on or off";
            return std::nullopt;
        }
        if ((f == "batch" || f == "drop-after") && !IsNumber(v, false)) {
            error = "'fault " + f + "' takes a count";
            return std::nullopt;
        }
        if (f != "garbage" && f != "split" && f != "batch" && f != "drop-after") {
            error = "unknown fault '" + f + "' (garbage, split, batch, drop-after)";
            return std::nullopt;
        }
    }
    return c;
}

std::optional<std::vector<Command>> ParseScenario(const std::string& text, std::string& error) {
    std::vector<Command> commands;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string why;
        auto c = ParseCommand(line, number, why);
        if (c) commands.push_back(*c);
        else if (!why.empty()) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
    }
    return commands;
}

std::string CommandHelp() {
    return "commands (scenario file lines, or lines on standard input with --control):\n"
           "  send COMMAND [Field=Value ...]     send any message with the next Sequence\n"
           "  charge ROOM CALLED SECONDS CHARGE IMPULSES [YYYY-MM-DD HH:MM:SS]   a PostCharge (default: now)\n"
           "  charges COUNT [PER_SECOND]         random PostCharges for the rooms of --rooms\n"
           "  raw TEXT                           send TEXT framed, as it is\n"
           "  sleep SECONDS\n"
           "  wait-connect [TIMEOUT]             until the host is connected\n"
           "  wait-message COMMAND COUNT [TIMEOUT]  until COUNT messages COMMAND came from the driver\n"
           "  settle [TIMEOUT]                   until every sent message has its answers\n"
           "  ack positive|negative|none|late:SECONDS|wrong-sequence [COUNT]   answer to CheckIn/CheckOut\n"
           "  drop [OUTAGE_SECONDS]              close the connection; refuse new ones for the outage\n"
           "  fault garbage|split on|off, fault batch N, fault drop-after N\n"
           "  stats                              print the summary line\n"
           "  echo TEXT                          print TEXT\n"
           "  quit\n";
}

}  // namespace pbxsim
