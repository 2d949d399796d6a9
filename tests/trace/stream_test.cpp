// SPDX-License-Identifier: MIT
// The trace read day by day: three days whose files leave open at midnight what the next day
// closes (a check-out waiting for its answer, an outage, a frame traced in two parts, the
// exchange's numbering, a charge never acknowledged), printed in every mode exactly as the
// reader that held the whole conversation printed them (its output kept in
// tests/data/trace-days/expected), whatever the number of threads; and the plain form of a
// message read as the XML parser reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/message.h"
#include "trace/traffic_line.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path kDays = fs::path(PBXLINK_TEST_DATA) / "trace-days";
const char* const kFiles[] = {"20261102-front-1.trace", "20261103-front-1.trace", "20261104-front-1.trace"};

// The tool run in `work` on files named as they are there, its standard output.
// Its standard error is expected empty, or handed back in `said`.
std::string RunIn(const fs::path& work, std::vector<std::string> args, int& status,
                  const std::vector<std::string>& files = {std::begin(kFiles), std::end(kFiles)},
                  std::string* said = nullptr) {
    std::vector<std::string> all = {PBXLINK_TRACE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (work / "out.txt").string(), err = (work / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"TZ=Europe/Zagreb"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TZ=", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (said)
        *said = Slurp(err);
    else
        EXPECT_EQ(Slurp(err), "") << args.front();
    return Slurp(out);
}

TEST(TraceDays, EveryModePrintsWhatTheWholeConversationPrinted) {
    const fs::path work = fs::temp_directory_path() / ("pbxtrace-days-" + std::to_string(getpid()));
    fs::create_directories(work);
    for (const char* f : kFiles) fs::copy_file(kDays / f, work / f, fs::copy_options::overwrite_existing);
    const char* const outages = "20261105-outages-1.trace";
    fs::copy_file(kDays / outages, work / outages, fs::copy_options::overwrite_existing);
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } modes[] = {
        {{"--color", "never"}, "text.txt"},
        {{"--color", "always"}, "colour.txt"},
        {{"--json"}, "json.txt"},
        {{"--summary"}, "summary.txt"},
        {{"--summary", "--json"}, "summary-json.txt"},
        {{"--report", "page.html"}, "report.html"},
        {{"--room", "101", "--color", "never"}, "room-101.txt"},
        {{"--room", "104", "--json"}, "room-104-json.txt"},
        {{"--from", "2026-11-03 00:00", "--to", "2026-11-03 07:30", "--summary"}, "span-summary.txt"},
    };
    for (const char* threads : {"0", "1", "3"}) {
        for (const auto& m : modes) {
            std::vector<std::string> args = {"--threads", threads};
            args.insert(args.end(), m.args.begin(), m.args.end());
            int status = -1;
            std::string got = RunIn(work, args, status);
            if (m.args.front() == "--report") got = Slurp(work / "page.html");
            EXPECT_EQ(status, 0);
            EXPECT_EQ(got, Slurp(kDays / "expected" / m.expected)) << m.expected << " with --threads " << threads;
        }
        // A day of twenty outages, many of them a minute long: the five longest are the ones
        // the summary's order of them gives, equal ones included.
        int status = -1;
        RunIn(work, {"--threads", threads, "--report", "outages.html"}, status, {outages});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Slurp(work / "outages.html"), Slurp(kDays / "expected" / "outages-report.html"));
    }
    fs::remove_all(work);
}

// The page carries the conversation around its worst moments, guests' names in it: created its
// owner's alone under the usual umask, and over a page an earlier run left readable by all.
TEST(TraceDays, TheReportIsItsOwnersAlone) {
    const fs::path work = fs::temp_directory_path() / ("pbxtrace-mode-" + std::to_string(getpid()));
    fs::create_directories(work);
    for (const char* f : kFiles) fs::copy_file(kDays / f, work / f, fs::copy_options::overwrite_existing);
    { std::ofstream(work / "loose.html") << "old"; }
    fs::permissions(work / "loose.html", fs::perms(0644));
    const mode_t before = ::umask(022);
    for (const char* page : {"fresh.html", "loose.html"}) {
        int status = -1;
        std::string said;
        RunIn(work, {"--report", page}, status, {std::begin(kFiles), std::end(kFiles)}, &said);
        EXPECT_EQ(status, 0) << page;
        EXPECT_EQ(said.find("readable by others") != std::string::npos, std::string(page) == "loose.html") << said;
        struct stat st {};
        ASSERT_EQ(::stat((work / page).c_str(), &st), 0) << page;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << page << ": " << std::oct << (st.st_mode & 0777);
        EXPECT_NE(Slurp(work / page).find("</html>"), std::string::npos) << page;
    }
    ::umask(before);
    fs::remove_all(work);
}

// A page for a ticket: --redact leaves none of the guests' names of the days in it, where the
// page without it has them all; the rooms stay, the names' initials stand in for them.
TEST(TraceDays, ARedactedReportHoldsNoGuestsName) {
    const fs::path work = fs::temp_directory_path() / ("pbxtrace-redact-" + std::to_string(getpid()));
    fs::create_directories(work);
    for (const char* f : kFiles) fs::copy_file(kDays / f, work / f, fs::copy_options::overwrite_existing);
    int status = -1;
    RunIn(work, {"--report", "plain.html"}, status);
    ASSERT_EQ(status, 0);
    RunIn(work, {"--report", "redacted.html", "--redact"}, status);
    ASSERT_EQ(status, 0);
    const std::string plain = Slurp(work / "plain.html"), redacted = Slurp(work / "redacted.html");
    for (const char* name : {"Ana", "Ivan", "Mia", "Horvat"}) {
        EXPECT_NE(plain.find(name), std::string::npos) << name;
        EXPECT_EQ(redacted.find(name), std::string::npos) << name;
    }
    EXPECT_NE(redacted.find("Room=102 GuestNo=1001 FirstName=I. LastName=H."), std::string::npos) << redacted;
    std::string said;
    RunIn(work, {"--redact"}, status, {std::begin(kFiles), std::end(kFiles)}, &said);
    EXPECT_EQ(status, 2) << "--redact goes with --report";
    EXPECT_NE(said.find("--redact goes with --report"), std::string::npos) << said;
    fs::remove_all(work);
}

// --json writes the site's local times with their offset from UTC (the tool runs in the site's
// zone here): on the autumn change the trace's line order tells the first 02:30 (summer time)
// from the second (winter time); on the spring change the hour after 01:59:59 is 03:00.
TEST(TraceDays, JsonTimesCarryTheirOffsetAcrossTheClockChanges) {
    const fs::path work = fs::temp_directory_path() / ("pbxtrace-offsets-" + std::to_string(getpid()));
    fs::create_directories(work);
    const struct {
        const char* file;
        std::vector<std::string> times;
        std::vector<std::string> json;
    } days[] = {
        {"20261025-site-1.trace",
         {"01:30:00", "02:30:00", "02:59:59", "02:10:00", "02:30:00", "03:30:00"},
         {"2026-10-25T01:30:00+02:00", "2026-10-25T02:30:00+02:00", "2026-10-25T02:59:59+02:00",
          "2026-10-25T02:10:00+01:00", "2026-10-25T02:30:00+01:00", "2026-10-25T03:30:00+01:00"}},
        {"20260329-site-1.trace",
         {"01:00:00", "01:59:59", "03:00:00", "04:00:00"},
         {"2026-03-29T01:00:00+01:00", "2026-03-29T01:59:59+01:00", "2026-03-29T03:00:00+02:00",
          "2026-03-29T04:00:00+02:00"}},
    };
    for (const auto& d : days) {
        std::string text;
        for (size_t i = 0; i < d.times.size(); ++i)
            text += pbxtracetest::Traffic(d.times[i], "RX",
                                          "<Msg Command=\"RoomStatus\" Sequence=\"" + std::to_string(i) +
                                              "\"><Data Field=\"Room\" Value=\"101\"/></Msg>");
        std::ofstream(work / d.file, std::ios::binary) << text;
        int status = -1;
        std::string said;
        const std::string out = RunIn(work, {"--json"}, status, {d.file}, &said);
        EXPECT_EQ(status, 0) << said;
        std::vector<std::string> times;
        for (size_t at = out.find("{\"time\":\""); at != std::string::npos; at = out.find("{\"time\":\"", at + 1))
            times.push_back(out.substr(at + 9, out.find('"', at + 9) - at - 9));
        EXPECT_EQ(times, d.json) << d.file << "\n" << out;
    }
    fs::remove_all(work);
}

// Each event is handed on once it is final, not at the end: the first day's events before the
// last day is read, and those held behind the charge that is never answered only at the end.
TEST(TraceDays, EventsAreHandedOnDayByDay) {
    struct Sink : pbxtrace::EventSink {
        size_t* filesRead = nullptr;
        std::vector<std::pair<std::string, size_t>> taken;  // time, files read by then
        void Take(long, pbxtrace::Event& e, const pbxtrace::Event*) override {
            taken.emplace_back(std::to_string(e.local.day) + " " + std::to_string(e.local.hour), *filesRead);
        }
    } sink;
    size_t filesRead = 0;
    sink.filesRead = &filesRead;
    std::vector<pbxtrace::InputFile> inputs;
    for (const char* f : kFiles) inputs.push_back({(kDays / f).string(), std::nullopt});
    pbxtrace::StreamOptions options;
    options.threads = 0;
    options.context = &filesRead;
    options.progress = [](void* context, size_t files, size_t) { *static_cast<size_t*>(context) = files; };
    pbxtrace::Conversation read;
    pbxtrace::StreamConversation(inputs, sink, read, options);
    ASSERT_EQ(read.files.size(), 3u);
    ASSERT_FALSE(sink.taken.empty());
    EXPECT_EQ(sink.taken.front(), std::make_pair(std::string("2 8"), size_t{1}));
    // The check-out of 23:59:50 waits for the second day's timeout; the events after it with it.
    for (const auto& [when, files] : sink.taken) {
        if (when.rfind("2 ", 0) == 0 && when != "2 23") {
            EXPECT_EQ(files, 1u) << when;
        }
    }
    // The charge of the second day's 23:59:58 is never answered: it and all after it come last.
    EXPECT_EQ(sink.taken.back().second, 3u);
    size_t third = 0;
    for (const auto& [when, files] : sink.taken) third += when.rfind("4 ", 0) == 0;
    EXPECT_EQ(third, 6u);
}

// The plain form is read without the parser; what it gives must be what the parser gives, and
// every text just outside it must be left to the parser.
TEST(MessagePlainForm, ReadsAsTheParserReads) {
    const char* const texts[] = {
        "<Msg Command=\"PostCharge\" Sequence=\"12\"><Data Field=\"CallingNumber\" Value=\"101\"/>"
        "<Data Field=\"Charge\" Value=\"3.20\"/></Msg>",
        "<Msg Command=\"RoomStatus\" Sequence=\" 7x\"></Msg>",
        "<Msg command=\"a\" SEQUENCE=\"-3\" Other=\"b\"><Data FIELD=\"Room\" value=\"1\" extra=\"q\"/></Msg>",
        "<Msg Command=\"a\" Command=\"b\" Sequence=\"1\"></Msg>",  // a name twice
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"x\" Field=\"y\"/></Msg>",
        "<Msg Command=\"a&amp;b\" Sequence=\"1\"></Msg>",  // a reference
        "<Msg Command=\"&#352;\" Sequence=\"1\"></Msg>",
        "<Msg Command=\"a\tb\" Sequence=\"1\"></Msg>",  // a tab, normalized
        "<Msg Command=\"a>b\" Sequence=\"1\"><Data Field=\"k\" Value=\"v>w\"/></Msg>",
        "<Msg Command=\"a\"  Sequence=\"1\"></Msg>",  // two blanks
        "<Msg Command='a' Sequence='1'></Msg>",       // single quotes
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"v\" /></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"v\"></Data></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\"> <Data Field=\"k\" Value=\"v\"/></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"v\"/></msg>",  // another end tag
        "<Msg Command=\"a\" Sequence=\"1\"></Msg>x",
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"v\"/>",
        "<Msg Command=\"\x8A"
        "ime\" Sequence=\"1\"></Msg>",  // Windows-1250
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"\x81\"/></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\"><Data1 Field=\"k\" Value=\"v\"/></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"v\"/><Data Field=\"k\" Value=\"w\"/></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\" x1=\"\" x2=\"\" x3=\"\" x4=\"\" x5=\"\" x6=\"\" x7=\"\" x8=\"\" x9=\"\" "
        "y1=\"\" y2=\"\" y3=\"\" y4=\"\" y5=\"\" y6=\"\" y7=\"\"></Msg>",  // more names than the plain form takes
        "<Msg Command=\"a\" Sequence=\"1\" 9x=\"\"></Msg>",
        "<Msg Command=\"a\" Sequence=\"99999999999999999999\"></Msg>",
        "<Msg Command=\"a\" Sequence=\"1\"><Data Field=\"k\" Value=\"v\x01\"/></Msg>",
    };
    pbxtrace::MessageDecoder decoder;
    for (const char* t : texts) {
        const pbxtrace::Message fast = decoder.Decode(t), parsed = decoder.DecodeByParser(t);
        EXPECT_EQ(fast.command, parsed.command) << t;
        EXPECT_EQ(fast.hasSequence, parsed.hasSequence) << t;
        EXPECT_EQ(fast.sequence, parsed.sequence) << t;
        EXPECT_EQ(fast.fields, parsed.fields) << t;
        EXPECT_EQ(fast.error, parsed.error) << t;
        EXPECT_EQ(fast.text, parsed.text) << t;
    }
    // The parser's refusals are the parser's own words.
    EXPECT_NE(decoder.Decode(texts[3]).error.find("duplicate attribute"), std::string::npos);
}

}  // namespace
