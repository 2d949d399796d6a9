// SPDX-License-Identifier: MIT
// The chain fixture: processes, their control lines and the files they write.
#include "chain.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/cp1250.h"
#include "host/store.h"

namespace pbxtoolstest {
namespace {

// Reads a JSON string literal starting at s[i] == '"'; i ends after it.
std::string JsonStringAt(const std::string& s, size_t& i) {
    // The caller passes i at the opening quote and gets it back one past the closing quote, so
    // ParseLogLine can look for a colon right there. An unterminated string ends at the end of the
    // input instead of reading on.
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else if (e == 't')
            out += '\t';
        else if (e == 'u' && i + 4 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else
            out += e;
    }
    ++i;
    return out;
}

}  // namespace

// A single pass with a depth counter instead of a JSON tree. It starts at i = 1 and depth 1,
// taking the opening brace as read, and stops when that brace closes or the text ends. The last
// key read stays in `key` until the next one replaces it.
LogLine ParseLogLine(const std::string& json) {
    LogLine line;
    size_t i = 1;
    int depth = 1;
    std::string key;
    bool inFields = false;
    while (i < json.size() && depth > 0) {
        char c = json[i];
        if (c == '"') {
            std::string text = JsonStringAt(json, i);
            while (i < json.size() && json[i] == ' ') ++i;
            // A string followed by a colon is a key; any other string is a value for the key held.
            // For {"dir":"rx"} the first pass sets key to dir, the second stores rx under it.
            if (i < json.size() && json[i] == ':') {
                key = text;
                ++i;
                continue;
            }
            if (inFields)
                line.fields.emplace_back(key, text);
            else if (depth == 1)
                line.values[key] = text;
            continue;
        }
        if (c == '{') {
            ++depth;
            // Only an object directly under the top level and keyed "fields" fills line.fields.
            // Strings in other nested objects match neither branch above and are dropped, so they
            // can't overwrite a top-level value of the same name.
            inFields = depth == 2 && key == "fields";
        } else if (c == '}') {
            --depth;
            inFields = false;
        } else if (depth == 1 && (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f')) {
            // Numbers and booleans are kept as their text up to the next comma or brace. If
            // neither follows, end is npos, the rest of the line is taken and the loop ends.
            size_t end = json.find_first_of(",}", i);
            line.values[key] = json.substr(i, end - i);
            i = end;
            continue;
        }
        ++i;
    }
    return line;
}

// A key that isn't in the summary gives -1, so a test that expects 0 fails on it instead of
// passing by accident. The key goes into the pattern unescaped and must hold no regex characters.
int SummaryCount(const std::string& summary, const std::string& key) {
    std::smatch m;
    if (std::regex_search(summary, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return std::stoi(m[1]);
    return -1;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    // `at` only moves forward, and the ++at after a match uses that entry up. With actual {A, B,
    // A}, expected {A, A} matches entries 0 and 2, while {B, B} fails. An empty expected list
    // succeeds.
    size_t at = 0;
    for (const auto& e : expected) {
        while (at < actual.size() && actual[at] != e) ++at;
        if (at == actual.size()) {
            std::string all;
            for (const auto& a : actual) all += "\n  " + a;
            return ::testing::AssertionFailure() << "missing (in this order): '" << e << "' in:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

void ChainTest::SetUp() {
    ASSERT_FALSE(dir.Path().empty());
    // A copy of the host of its own, so the driver's trace file lands in this test's directory.
    hostExe = dir.File("pbxlink-host");
    std::filesystem::copy_file(PBXLINK_HOST_EXE, hostExe);
    std::filesystem::permissions(hostExe, std::filesystem::perms::owner_all);
}

// Also runs after a failed ASSERT has left a test early. The host goes first, while its line
// partner is still there; a test that has already stopped it skips this, since Running() is then
// false.
void ChainTest::TearDown() {
    if (host && host->Running()) StopHost();
    if (exchange && exchange->Running()) {
        exchange->CloseInput();
        exchange->Wait(std::chrono::seconds(5));
    }
}

// The simulator's first output line tells where it can be reached. Failures are recorded with
// ADD_FAILURE and return an empty string, so the calling test carries on unless it checks the
// result.
std::string ChainTest::StartExchange(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--control", "--log", dir.File("exchange.jsonl")};
    args.insert(args.end(), extra.begin(), extra.end());
    exchange = std::make_unique<Process>(PBXLINK_EXCHANGE_EXE, args, true);
    auto first = exchange->ReadLine(std::chrono::seconds(10));
    if (!first) {
        ADD_FAILURE() << "the simulator did not start: " << exchange->Stderr();
        return "";
    }
    std::smatch m;
    if (std::regex_match(*first, m, std::regex("listening [0-9.]+:([0-9]+)"))) return m[1];
    if (std::regex_match(*first, m, std::regex("pty (.+)"))) return m[1];
    ADD_FAILURE() << "unexpected first line from the simulator: " << *first;
    return "";
}

std::string ChainTest::Control(const std::string& command, std::chrono::seconds timeout) {
    exchange->Write(command + "\n");
    const std::string answer = Reply(command.substr(0, command.find(' ')), timeout);
    // The prefix is 16 characters long, so substr(16) keeps the "; simulator stderr: ..." part and
    // the command is put in between.
    if (answer.rfind("error: no answer", 0) == 0) return "error: no answer to '" + command + "'" + answer.substr(16);
    return answer;
}

// Reads and discards lines until the answer, so replies must be asked for in the order the
// commands were written. The verb is compared as a prefix, which lets "ok wait-message: 3" answer
// wait-message; an error line ends the wait whatever its verb.
std::string ChainTest::Reply(const std::string& verb, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Short reads let the loop notice a simulator that has exited instead of sitting out the
        // whole timeout.
        auto line = exchange->ReadLine(std::chrono::milliseconds(500));
        if (!line) {
            if (!exchange->Running()) break;
            continue;
        }
        // The summary arrives as a line of its own ahead of "ok stats". It has to be kept here,
        // because Summary() gets only the "ok" line back from Control.
        if (line->rfind("summary ", 0) == 0) lastSummary = line->substr(8);
        if (line->rfind("ok " + verb, 0) == 0 || line->rfind("error", 0) == 0) return *line;
    }
    return "error: no answer; simulator stderr: " + exchange->Stderr();
}

std::string ChainTest::Summary() {
    EXPECT_EQ(Control("stats"), "ok stats");
    return lastSummary;
}

void ChainTest::StartHost(const std::string& line, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "--db",        Database(), "run",    "--line", line, "--library", PBXLINK_SHARED_LIBRARY,
        "--trace-tag", "e2e",      "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    host = std::make_unique<Process>(hostExe, args, false, hostEnvironment);
    ASSERT_TRUE(host->Started());
    // Only run creates the database; the desk's commands refuse one that is not there yet.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string error;
            return pbxhost::Store::Open(Database(), pbxhost::Store::Mode::Existing, error) != nullptr;
        },
        // A bound for a loaded machine, not a time limit of run's: it returns as soon as the file is there.
        std::chrono::seconds(30)))
        << "run did not create its database";
}

int ChainTest::StopHost(int signal) {
    host->Signal(signal);
    auto status = host->Wait(std::chrono::seconds(20));
    EXPECT_TRUE(status) << "the host did not stop";
    // -1000 stands for a host that is still running after 20 seconds, so a test comparing the
    // status with 0 fails too.
    return status.value_or(-1000);
}

Finished ChainTest::Cli(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--db", Database()};
    all.insert(all.end(), args.begin(), args.end());
    return RunToEnd(hostExe, all);
}

// Opens the database afresh on each call. A store that can't be opened gives an empty list, which
// the polling callers treat as not there yet. Texts are converted because the tests compare them
// with UTF-8 literals.
std::vector<std::string> ChainTest::EventTexts() {
    std::string error;
    auto store = pbxhost::Store::Open(Database(), pbxhost::Store::Mode::Existing, error);
    std::vector<std::string> texts;
    if (!store) return texts;
    for (const auto& e : store->Events(0, 0)) texts.push_back(pbxtools::Cp1250ToUtf8(e.text));
    return texts;
}

std::vector<int> ChainTest::AlarmHistory() {
    std::string error;
    auto store = pbxhost::Store::Open(Database(), pbxhost::Store::Mode::Existing, error);
    std::vector<int> history;
    if (store)
        for (const auto& a : store->Alarms()) history.push_back(a.failed);
    return history;
}

std::vector<LogLine> ChainTest::ExchangeLog() {
    std::ifstream in(dir.File("exchange.jsonl"));
    std::vector<LogLine> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(ParseLogLine(line));
    return lines;
}

std::vector<LogLine> ChainTest::Received(const std::string& command) {
    std::vector<LogLine> out;
    // Directions are the simulator's: "rx" is what it received, so what the driver sent.
    for (auto& l : ExchangeLog())
        if (l.Get("dir") == "rx" && l.Get("command") == command) out.push_back(l);
    return out;
}

std::string ChainTest::TraceText() {
    std::string all;
    // Directory order is unspecified, so with several trace files only searches within the text
    // are meaningful, not the order between files.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        if (entry.path().extension() != ".trace") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

bool ChainTest::WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more try after the deadline catches a change made during the last sleep, and gives a
    // zero timeout a single check.
    return condition();
}

bool ChainTest::WaitForEvent(const std::string& text, std::chrono::seconds timeout) {
    return WaitFor(
        [&] {
            auto events = EventTexts();
            return std::find(events.begin(), events.end(), text) != events.end();
        },
        timeout);
}

::testing::AssertionResult ChainTest::EventsInOrder(const std::vector<std::string>& expected,
                                                    std::chrono::seconds timeout) {
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    WaitFor(
        [&] {
            last = InOrder(EventTexts(), expected);
            // AssertionResult converts to bool only explicitly. `last` is replaced on each poll,
            // so on a timeout the caller gets the message listing the events of the final attempt.
            return static_cast<bool>(last);
        },
        timeout);
    return last;
}

}  // namespace pbxtoolstest
