// SPDX-License-Identifier: MIT
// Replays of real trace files, written by the real library: the transcripts played against the
// shared library as a host loads it, and a day between the simulator and the reference host over
// loopback. Each is played again by pbxlink-exchange --replay against pbxlink-host run on a fresh
// database: the driver that wrote the trace shows no difference, a copy of the library with one
// text changed shows that change, at the time the trace recorded it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/process.h"
#include "e2e/transcript.h"
#include "exchange/trace_reader.h"
#include "tools_temp_dir.h"

namespace {

using pbxtoolstest::Finished;
using pbxtoolstest::Process;
using pbxtoolstest::TempDir;

const std::string kTranscripts = PBXLINK_TEST_DATA "/transcripts";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Traces(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".trace") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A copy of the driver with one text changed byte for byte: the driver built with one deliberate
// change. The compiler keeps "Unsupported command" as its first 16 bytes and the rest in code, so
// those 16 are the ones changed, into "Unsupported Comm".
std::string ChangedDriver(const TempDir& dir) {
    std::string bytes = ReadAll(PBXLINK_SHARED_LIBRARY);
    const std::string from = "Unsupported comm", to = "Unsupported Comm";
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << "the driver no longer holds the text this test changes";
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << "the text is in the driver more than once";
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    const std::string path = dir.File("libpbxlink-changed.so");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct ReplayRun {
    int status = -1;
    std::string out, err, hostErr;
};

// How the replay is run: over TCP or a pseudo-terminal, its standard error a pipe or a terminal.
struct ReplayWay {
    bool pty = false;
    bool terminal = false;
};

// pbxlink-exchange --replay, then pbxlink-host run (a copy beside its own fresh database and trace
// files) connecting to it, until the replay ends.
ReplayRun Replay(const std::vector<std::string>& traces, const std::string& library, const std::string& speed,
                 ReplayWay way = {}) {
    TempDir site;
    const std::string host = site.File("pbxlink-host"), db = site.File("hotel.db");
    std::filesystem::copy_file(PBXLINK_HOST_EXE, host);
    std::vector<std::string> args = {"--replay"};
    args.insert(args.end(), traces.begin(), traces.end());
    args.insert(args.end(), {"--host-db", db, "--speed", speed});
    if (way.pty) args.push_back("--pty");
    pbxtoolstest::ChildEnvironment environment;
    environment.stderrIsTerminal = way.terminal;
    Process replay(PBXLINK_EXCHANGE_EXE, args, false, environment);
    ReplayRun r;
    auto first = replay.ReadLine(std::chrono::seconds(10));
    std::smatch m;
    std::string line;
    if (first && std::regex_match(*first, m, std::regex("listening [0-9.]+:([0-9]+)")))
        line = "tcp:127.0.0.1:" + m[1].str();
    else if (first && std::regex_match(*first, m, std::regex("pty (/dev/.+)")))
        line = "serial:" + m[1].str() + ":9600";
    if (line.empty()) {
        ADD_FAILURE() << "the replay did not start: " << first.value_or("") << replay.Stderr();
        return r;
    }
    Process run(host, {"--db", db, "run", "--line", line, "--library", library, "--trace-tag", "replayed", "--quiet"});
    auto status = replay.Wait(std::chrono::seconds(90));
    EXPECT_TRUE(status) << "the replay did not end";
    if (!status) {
        replay.Signal(SIGTERM);
        status = replay.Wait(std::chrono::seconds(5));
    }
    r.status = status.value_or(-1);
    r.out = *first + "\n" + replay.Stdout();
    r.err = replay.Stderr();
    run.Signal(SIGTERM);
    run.Wait(std::chrono::seconds(20));
    r.hostErr = run.Stderr();
    return r;
}

// The recorded time of the first TX line holding text, as the replay names it.
std::string RecordedAt(const std::vector<std::string>& traces, const std::string& text) {
    std::vector<pbxsim::TraceLine> lines;
    std::vector<std::string> problems;
    std::string error;
    EXPECT_TRUE(pbxsim::ReadTraceFiles(traces, lines, problems, error)) << error;
    for (const auto& l : lines)
        if (l.kind == pbxsim::TraceLine::Kind::Sent && l.text.find(text) != std::string::npos)
            return pbxsim::RecordedTimeText(l.at);
    ADD_FAILURE() << "no TX line with " << text;
    return "";
}

// The transcript played against the shared library, its trace file moved into dir.
std::vector<std::string> TranscriptTrace(const std::string& file, const std::string& tagSuffix, const TempDir& dir) {
    pbxe2e::Transcript t;
    std::string source, error;
    EXPECT_TRUE(pbxe2e::ReadWholeFile(file, source));
    EXPECT_TRUE(pbxe2e::ParseTranscript(file.substr(file.rfind('/') + 1), source, t, error)) << error;
    // A tag of this test's own: the file lands beside this binary, where other tests write theirs.
    t.traceTag = "replay-" + t.traceTag + "-" + tagSuffix;
    void* handle = dlopen(PBXLINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle) return {};
    auto run = reinterpret_cast<PbxRunFn>(dlsym(handle, PBXLINK_RUN_SYMBOL));
    auto failures = pbxe2e::PlayTranscript(t, run);
    dlclose(handle);
    EXPECT_TRUE(failures.empty()) << failures[0];
    const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::vector<std::string> moved;
    for (const auto& trace : Traces(here)) {
        const std::string name = std::filesystem::path(trace).filename().string();
        if (name.find("-" + t.traceTag + "-") == std::string::npos) continue;
        std::filesystem::rename(trace, dir.File(name));
        moved.push_back(dir.File(name));
    }
    EXPECT_FALSE(moved.empty()) << "the transcript left no trace file";
    return moved;
}

class TranscriptReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(TranscriptReplay, TheDriverThatWroteTheTraceShowsNoDifference) {
    TempDir dir;
    const auto traces = TranscriptTrace(GetParam(), "same", dir);
    ASSERT_FALSE(traces.empty());
    const ReplayRun r = Replay(traces, PBXLINK_SHARED_LIBRARY, "max");
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.hostErr;
    EXPECT_NE(r.out.find(", 0 difference(s)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\ndifference "), std::string::npos) << r.out;
    // Standard error is a pipe here: no progress on it.
    EXPECT_EQ(r.err.find("recorded lines played"), std::string::npos) << r.err;
}

// The same trace over a serial line (a pseudo-terminal the host opens), with the replay's
// standard error on a terminal: no difference, and its progress drawn there with a final line.
TEST_P(TranscriptReplay, PlaysOverAPseudoTerminalShowingItsProgress) {
    TempDir dir;
    const auto traces = TranscriptTrace(GetParam(), "pty", dir);
    ASSERT_FALSE(traces.empty());
    const ReplayRun r = Replay(traces, PBXLINK_SHARED_LIBRARY, "max", {true, true});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.hostErr;
    EXPECT_NE(r.out.find(", 0 difference(s)"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m,
                                  std::regex("\rreplay done: ([0-9]+) of ([0-9]+) recorded lines played, at "
                                             "[0-9-]+ [0-9:]+, 0 difference\\(s\\)\x1B\\[K\r?\n")))
        << r.err;
    EXPECT_EQ(m[1], m[2]) << "the final line says every line was played";
    EXPECT_GE(std::count(r.err.begin(), r.err.end(), '\r'), 2) << "an update before the final line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Recorded, TranscriptReplay, ::testing::ValuesIn(pbxe2e::ListTranscripts(kTranscripts)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             name = name.substr(0, name.rfind('.'));
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(TranscriptReplayChanged, ADriverWithAnotherRefusalTextShowsItAtTheRecordedTime) {
    TempDir dir;
    const auto traces = TranscriptTrace(kTranscripts + "/unknown_command.txt", "changed", dir);
    ASSERT_FALSE(traces.empty());
    const ReplayRun r = Replay(traces, ChangedDriver(dir), "max");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char* seq : {"3", "4"}) {
        const std::string line = "difference at " + RecordedAt(traces, std::string("Sequence=\"") + seq + "\"") +
                                 ": TX Acknowledgment Sequence " + seq +
                                 ": ErrorMsg \"Unsupported command\" recorded, \"Unsupported Command\" sent\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << "no line\n" << line << "in\n" << r.out;
    }
    EXPECT_NE(r.out.find(", 2 difference(s)"), std::string::npos) << r.out;
}

// A day over the real line: check-ins from the front desk, charges, a status message, a command the
// driver refuses, an outage, a check-in the exchange leaves unanswered (the driver's timeout and
// the host's new connection), a check-out.
TEST(DayReplay, ADayOverTheLineIsPlayedAgainWithItsOutageAndTimeout) {
    TempDir day;
    const std::string host = day.File("pbxlink-host"), db = day.File("hotel.db");
    std::filesystem::copy_file(PBXLINK_HOST_EXE, host);
    const std::string scenario = day.File("day.scenario");
    std::ofstream(scenario) << "wait-connect 30\n"
                               "wait-message CheckIn 1 30\n"
                               "charge 101 0913456789 245 3.20 5\n"
                               "send RoomStatus Room=102 Status=2\n"
                               "send ConferenceBridge Room=103\n"
                               "settle 15\n"
                               "drop 2\n"
                               "wait-connect 30\n"
                               "ack none 1\n"
                               "echo back\n"
                               "wait-message CheckIn 2 30\n"
                               "charge 102 021334455 120 1.40 2\n"
                               "settle 15\n"
                               "sleep 13\n"
                               "echo timed-out\n"
                               "wait-message CheckOut 1 30\n"
                               "settle 15\n"
                               "echo day-over\n"
                               "sleep 30\n";
    Process exchange(PBXLINK_EXCHANGE_EXE, {"--scenario", scenario});
    auto first = exchange.ReadLine(std::chrono::seconds(10));
    std::smatch m;
    ASSERT_TRUE(first && std::regex_match(*first, m, std::regex("listening [0-9.]+:([0-9]+)"))) << exchange.Stderr();
    Process run(host, {"--db", db, "run", "--line", "tcp:127.0.0.1:" + m[1].str(), "--library", PBXLINK_SHARED_LIBRARY,
                       "--trace-tag", "day", "--quiet"});
    auto until = [&](const std::string& text) {
        for (auto line = exchange.ReadLine(std::chrono::seconds(60)); line;
             line = exchange.ReadLine(std::chrono::seconds(60)))
            if (*line == text) return true;
        return false;
    };
    // The front desk's commands need the database, which run has made once it is connected.
    for (int i = 0; i < 400 && run.Stderr().find("connected to the exchange") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(run.Stderr().find("connected to the exchange"), std::string::npos) << run.Stderr();
    auto desk = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        Finished f = pbxtoolstest::RunToEnd(host, args);
        EXPECT_EQ(f.status, 0) << f.err;
    };
    desk({"checkin", "101", "--guest", "1001", "--first", "Šime", "--last", "Đurđević", "--lang", "HR"});
    ASSERT_TRUE(until("back")) << exchange.Stderr();
    desk({"checkin", "102", "--guest", "1002", "--first", "Ana", "--last", "Horvat"});
    ASSERT_TRUE(until("timed-out")) << exchange.Stderr();
    desk({"checkout", "101"});
    ASSERT_TRUE(until("day-over")) << exchange.Stderr();
    run.Signal(SIGTERM);
    ASSERT_EQ(run.Wait(std::chrono::seconds(20)).value_or(-1), 0) << run.Stderr();
    exchange.Signal(SIGTERM);
    exchange.Wait(std::chrono::seconds(10));

    const auto traces = Traces(day.Path());
    ASSERT_FALSE(traces.empty());
    const std::string text = ReadAll(traces[0]);
    for (const char* state : {"Detektiran je prekid komunikacije", "Timeout: Komunikacija je prekinuta"})
        ASSERT_NE(text.find(state), std::string::npos) << "the day was meant to have it: " << state;

    const ReplayRun same = Replay(traces, PBXLINK_SHARED_LIBRARY, "3", {false, true});
    EXPECT_EQ(same.status, 0) << same.out << same.err << same.hostErr;
    // A day played at three times its speed draws its progress a few times a second, no more.
    const std::regex update(
        "\rreplay: ([0-9]+) of ([0-9]+) recorded lines played, at [0-9-]+ [0-9:]+, [0-9]+ "
        "difference\\(s\\)\x1B\\[K");
    const auto updates = std::distance(std::sregex_iterator(same.err.begin(), same.err.end(), update),
                                       std::sregex_iterator());
    EXPECT_GE(updates, 3) << same.err;
    EXPECT_NE(same.out.find(", 3 requests queued, "), std::string::npos) << same.out;
    EXPECT_NE(same.out.find(", 0 difference(s)"), std::string::npos) << same.out;

    // The same day's file from the recovery after the timeout on: it begins in the middle of the
    // driver's numbering (the check-out is the driver's Sequence 2: the numbering goes on through
    // the outage and the timeout), where a driver loaded for the replay starts at 0.
    TempDir later;
    const std::string cut = later.File(std::filesystem::path(traces[0]).filename().string());
    const size_t from = text.find("\r\n", text.find("Timeout: Komunikacija je prekinuta")) + 2;
    std::ofstream(cut, std::ios::binary) << text.substr(from);
    const ReplayRun midday = Replay({cut}, PBXLINK_SHARED_LIBRARY, "max");
    EXPECT_EQ(midday.status, 0) << midday.out << midday.err << midday.hostErr;
    EXPECT_NE(midday.out.find("is 2 ahead of the driver's here (Sequence 2 recorded, 0 sent)"), std::string::npos)
        << midday.out;
    EXPECT_NE(midday.out.find(", 1 requests queued, "), std::string::npos) << midday.out;
    EXPECT_NE(midday.out.find(", 0 difference(s)"), std::string::npos) << midday.out;

    const ReplayRun changed = Replay(traces, ChangedDriver(day), "max");
    EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
    const std::string line = "difference at " + RecordedAt(traces, "Unsupported command") +
                             ": TX Acknowledgment Sequence 2: ErrorMsg \"Unsupported command\" recorded, "
                             "\"Unsupported Command\" sent\n";
    EXPECT_NE(changed.out.find(line), std::string::npos) << "no line\n" << line << "in\n" << changed.out;
    EXPECT_NE(changed.out.find(", 1 difference(s)"), std::string::npos) << changed.out;
}

TEST(ReplayCommandLine, ATraceThatCannotBeUsedEndsWithStatus2NamingIt) {
    TempDir dir;
    const std::string renamed = dir.File("front.trace");
    std::ofstream(renamed) << "10:00:00 Pokretanje komunikacije\r\n";
    const std::string notOurs = dir.File("other.db");
    std::ofstream(notOurs) << "not a database";
    std::ofstream(dir.File("20261223-a-1.trace")) << "10:00:00 Pokretanje komunikacije\r\n";
    std::ofstream(dir.File("20261225-a-1.trace")) << "";
    std::filesystem::create_directory(dir.File("20261226-a-1.trace"));
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--replay", dir.File("20261224-a-1.trace")},
         "cannot read " + dir.File("20261224-a-1.trace") + ": No such file or directory"},
        {{"--replay", dir.File("20261226-a-1.trace")},
         "cannot read " + dir.File("20261226-a-1.trace") + ": Is a directory"},
        {{"--replay", renamed}, renamed + ": the name does not begin with the trace file's date"},
        {{"--replay", dir.File("20261223-a-1.trace"), "--host-db", notOurs}, notOurs},
        {{"--replay", dir.File("20261225-a-1.trace")}, "the trace files hold no line to play"},
    };
    for (const auto& c : cases) {
        Finished f = pbxtoolstest::RunToEnd(PBXLINK_EXCHANGE_EXE, c.args);
        EXPECT_EQ(f.status, 2) << f.err;
        EXPECT_NE(f.err.find(c.error), std::string::npos) << f.err;
    }
}

}  // namespace
