// SPDX-License-Identifier: MIT
// The daily trace file: names, line layouts, appending and sharing.
#include "core/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/host.h"
#include "driver/run.h"
#include "support/fake_platform.h"
#include "support/scripted_host.h"

namespace {

// The test platform with a state-line allowance a test can make small, paths that may be UTF-8
// as on Windows, and an append that can be made to fail to open, counting what it is asked.
class SmallFilePlatform : public pbxtest::FakePlatform {
public:
    uint64_t TraceStateAllowance() override { return stateAllowance; }
    bool Utf8Paths() const override { return utf8Paths; }
    pbx::AppendResult AppendLine(const std::string& path, std::string_view bytes, uint64_t limit) override {
        ++appends;
        if (opens) return FakePlatform::AppendLine(path, bytes, limit);
        return pbx::AppendResult::kNotOpened;
    }
    pbx::AppendResult AppendHeld(pbx::HeldFile& held, const std::string& path, std::string_view bytes,
                                 uint64_t limit) override {
        ++appends;
        if (!opens) held.Close();  // a file that cannot be opened now is not held either
        if (opens) return FakePlatform::AppendHeld(held, path, bytes, limit);
        return pbx::AppendResult::kNotOpened;
    }
    uint64_t stateAllowance = pbx::kTraceStateAllowance;
    bool utf8Paths = false;
    bool opens = true;  // false: every open fails, as for a locked file or a folder without rights
    int appends = 0;
};

const std::string kNotOpenedEvent =
    "Neuspjelo otvaranje datoteke pra\xE6"
    "enja: ";

const std::string kTrafficNote =
    "Pra\xE6"
    "enje prometa je obustavljeno do idu\xE6"
    "eg dana: datoteka je dosegla "
    "najve\xE6"
    "u veli\xE8"
    "inu";
const std::string kStateNote =
    "Pra\xE6"
    "enje promjena stanja je obustavljeno do idu\xE6"
    "eg dana: previ\x9A"
    "e "
    "promjena stanja";

// How many descriptors of this process are open on the file at path (none when it is gone).
int OpenDescriptorsOn(const std::string& path) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return 0;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat info {};
        if (stat(entry.path().c_str(), &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino) ++n;
    }
    return n;
}

// How many descriptors of this process are open on any trace file under directory, by the
// names the system gives them (a deleted file's name ends in " (deleted)").
int OpenTraceDescriptors(const std::string& directory) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(directory + "/", 0) == 0 && target.find(".trace") != std::string::npos) ++n;
    }
    return n;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class TraceFile : public ::testing::Test {
protected:
    TraceFile() {
        record.TraceTag = "ab";
        record.TraceNumber = 3;
        os.localTime = {2024, 1, 31, 9, 5, 7};
    }
    std::string Path(const char* stamp = "20240131") const { return os.directory + "/" + stamp + "-ab-3.trace"; }
    void Trace(int32_t kind, std::string_view text) { pbx::TraceLine(record, os, traceState, kind, text); }

    HostInterface record{};
    SmallFilePlatform os;
    pbx::TraceState traceState;  // as the driver keeps it
};

TEST_F(TraceFile, LineLayoutsByKind) {
    struct Case {
        int32_t kind;
        std::string text;
        std::string line;
    } cases[] = {
        {0, "Pokretanje komunikacije", "09:05:07 Pokretanje komunikacije"},
        {1, "<a/>", "09:05:07 RX: <a/> (3C 61 2F 3E )"},
        {2, "ok", "09:05:07 TX: ok (6F 6B )"},
        {7, "other", "09:05:07 other"},
        {-1, "negative", "09:05:07 negative"},
        {0, "", "09:05:07 "},
        {1, "", "09:05:07 RX:  ()"},
        {0,
         "ka\x9A"
         "a",
         "09:05:07 ka\x9A"
         "a"},
        {1, "\x9A", "09:05:07 RX: \x9A (9A )"},
        {1, std::string("a\0b", 3), std::string("09:05:07 RX: a\0b (61 00 62 )", 28)},
    };
    std::string expected;
    for (const auto& c : cases) {
        Trace(c.kind, c.text);
        expected += c.line + "\r\n";
    }
    EXPECT_EQ(os.ReadFile(Path()), expected);
}

// Every byte value, in a received line's dump, against the C library's own formatting.
TEST_F(TraceFile, DumpHoldsEveryByteValueAsTwoUpperCaseDigits) {
    std::string every;
    std::string dump;
    for (int b = 0; b < 256; ++b) {
        every += static_cast<char>(b);
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", b);
        dump += digits;
    }
    EXPECT_EQ(pbx::HexDump(every), dump);
    Trace(1, every);
    EXPECT_EQ(os.ReadFile(Path()), "09:05:07 RX: " + every + " (" + dump + ")\r\n");
}

TEST_F(TraceFile, AppendsToAnExistingFile) {
    { std::ofstream(Path(), std::ios::binary) << "earlier line\r\n"; }
    Trace(0, "next");
    EXPECT_EQ(os.ReadFile(Path()), "earlier line\r\n09:05:07 next\r\n");
}

TEST_F(TraceFile, LinesEitherSideOfMidnightGoToTwoFiles) {
    os.localTime = {2024, 12, 31, 23, 59, 59};
    Trace(0, "before");
    os.localTime = {2025, 1, 1, 0, 0, 0};
    Trace(0, "after");
    EXPECT_EQ(os.ReadFile(Path("20241231")), "23:59:59 before\r\n");
    EXPECT_EQ(os.ReadFile(Path("20250101")), "00:00:00 after\r\n");
}

TEST_F(TraceFile, FileHeldOpenForReadingAndWritingStillReceivesTheLine) {
    Trace(0, "first");
    int held = open(Path().c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    Trace(0, "second");
    char buffer[64] = {};
    ssize_t n = pread(held, buffer, sizeof buffer - 1, 0);
    close(held);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "09:05:07 first\r\n09:05:07 second\r\n");
}

// The lines of one pass share one open of the day's file, and each is in the file (written to the
// system, readable by another program) when TraceLine returns; closing lets the file go.
TEST_F(TraceFile, APassesLinesShareOneOpenAndEachIsInTheFileOnReturn) {
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        Trace(i % 2 ? 1 : 0, "line" + std::to_string(i));
        expected += i % 2 ? "09:05:07 RX: line" + std::to_string(i) + " (" + pbx::HexDump("line" + std::to_string(i)) +
                                ")\r\n"
                          : "09:05:07 line" + std::to_string(i) + "\r\n";
        EXPECT_EQ(os.ReadFile(Path()), expected) << "after line " << i;
        EXPECT_EQ(OpenDescriptorsOn(Path()), 1) << "after line " << i;
    }
    pbx::CloseTraceFile(traceState);
    EXPECT_EQ(OpenDescriptorsOn(Path()), 0);
    Trace(0, "next pass");
    EXPECT_EQ(os.ReadFile(Path()), expected + "09:05:07 next pass\r\n");
    pbx::CloseTraceFile(traceState);
    EXPECT_EQ(OpenTraceDescriptors(os.directory), 0);
}

// A pass that crosses midnight writes the new day's line into the new day's file, and lets the
// old day's file go at once.
TEST_F(TraceFile, APassThatCrossesMidnightWritesEachLineIntoItsDaysFile) {
    os.localTime = {2024, 12, 31, 23, 59, 59};
    Trace(1, "before");
    os.localTime = {2025, 1, 1, 0, 0, 0};
    Trace(2, "after");  // the same pass: nothing closed the file in between
    EXPECT_EQ(os.ReadFile(Path("20241231")), "23:59:59 RX: before (" + pbx::HexDump("before") + ")\r\n");
    EXPECT_EQ(os.ReadFile(Path("20250101")), "00:00:00 TX: after (" + pbx::HexDump("after") + ")\r\n");
    EXPECT_EQ(OpenDescriptorsOn(Path("20241231")), 0);
    EXPECT_EQ(OpenDescriptorsOn(Path("20250101")), 1);
    pbx::CloseTraceFile(traceState);
    EXPECT_EQ(OpenTraceDescriptors(os.directory), 0);
}

// Another program may delete or rename the file while a pass holds it: the rest of that pass's
// lines go to the file the pass opened, and the next pass opens the file by its name again.
TEST_F(TraceFile, AFileDeletedOrRenamedDuringAPassIsOpenedByNameInTheNextPass) {
    struct Case {
        const char* what;
        bool rename;
    } cases[] = {{"deleted", false}, {"renamed", true}};
    for (const auto& c : cases) {
        traceState = {};
        std::filesystem::remove(Path());
        const std::string moved = os.directory + "/moved.trace";
        std::filesystem::remove(moved);
        Trace(0, "first");
        if (c.rename)
            std::filesystem::rename(Path(), moved);
        else
            std::filesystem::remove(Path());
        Trace(0, "same pass");
        EXPECT_FALSE(std::filesystem::exists(Path())) << c.what << ": the pass recreated the name";
        if (c.rename) {
            EXPECT_EQ(os.ReadFile(moved), "09:05:07 first\r\n09:05:07 same pass\r\n") << c.what;
        }
        pbx::CloseTraceFile(traceState);  // the end of the pass
        EXPECT_EQ(OpenTraceDescriptors(os.directory), 0) << c.what << ": the old file is still held";
        Trace(0, "next pass");
        EXPECT_EQ(os.ReadFile(Path()), "09:05:07 next pass\r\n") << c.what;
        pbx::CloseTraceFile(traceState);
    }
}

// The daily limit counts the held file as it is at each line: another writer's lines that come
// in between, during the same pass, count.
TEST_F(TraceFile, TheLimitCountsTheHeldFileWithWhatOthersAppendedMeanwhile) {
    os.traceFileLimit = 200;
    const std::string frame(20, 'x');  // a traffic line of 98 bytes
    const std::string traffic = "09:05:07 RX: " + frame + " (" + pbx::HexDump(frame) + ")\r\n";
    Trace(1, frame);
    {
        std::ofstream other(Path(), std::ios::binary | std::ios::app);
        other << std::string(60, 'o');
    }
    Trace(1, frame);  // 98 + 60 + 98 > 200: the note instead
    EXPECT_EQ(os.ReadFile(Path()), traffic + std::string(60, 'o') + "09:05:07 " + kTrafficNote + "\r\n");
    pbx::CloseTraceFile(traceState);
}

TEST_F(TraceFile, ANewFileIsOwnerOnly) {
    Trace(2, "<Msg Command=\"CheckIn\"><Data Field=\"LastName\" Value=\"Horvat\"/></Msg>");
    struct stat info {};
    ASSERT_EQ(stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A flood of traffic stops at the day's limit with one line saying so; state changes go on
// being written, and the next day's file takes traffic again.
TEST_F(TraceFile, TrafficStopsAtTheDaysLimitAndStartsAgainTheNextDay) {
    os.traceFileLimit = 200;
    const std::string frame(20, 'x');  // a traffic line of 9 + 4 + 20 + 2 + 60 + 1 + 2 = 98 bytes
    for (int i = 0; i < 5; ++i) Trace(1, frame);
    Trace(0, "Detektiran je prekid komunikacije");
    Trace(2, frame);
    const std::string traffic = "09:05:07 RX: " + frame + " (" + pbx::HexDump(frame) + ")\r\n";
    const std::string note =
        "09:05:07 Pra\xE6"
        "enje prometa je obustavljeno do idu\xE6"
        "eg dana: datoteka je dosegla "
        "najve\xE6"
        "u veli\xE8"
        "inu\r\n";
    EXPECT_EQ(os.ReadFile(Path()), traffic + traffic + note + "09:05:07 Detektiran je prekid komunikacije\r\n");
    os.localTime = {2024, 2, 1, 0, 0, 1};
    Trace(1, frame);
    EXPECT_EQ(os.ReadFile(Path("20240201")), "00:00:01 RX: " + frame + " (" + pbx::HexDump(frame) + ")\r\n");
}

TEST_F(TraceFile, AFileAlreadyPastTheLimitTakesTheNoteOnce) {
    os.traceFileLimit = 10;
    { std::ofstream(Path(), std::ios::binary) << std::string(50, 'e'); }
    Trace(1, "a");
    Trace(1, "b");
    const std::string content = os.ReadFile(Path());
    EXPECT_EQ(content.size(), 50 + 9 + 85 + 2u);
    EXPECT_EQ(content.find("RX"), std::string::npos);
}

TEST_F(TraceFile, TextWithLineBreaksIsWrittenUnchanged) {
    Trace(0, "one\r\ntwo\nthree");
    EXPECT_EQ(os.ReadFile(Path()), "09:05:07 one\r\ntwo\nthree\r\n");
}

TEST_F(TraceFile, NameCarriesTagAndSignedNumber) {
    record.TraceNumber = -12;
    record.TraceTag = "Front";
    std::string name;
    ASSERT_TRUE(pbx::TraceFileName(record, os, os.localTime, name));
    EXPECT_EQ(name, os.directory + "/20240131-Front--12.trace");
    record.TraceTag = nullptr;  // a host without a tag
    ASSERT_TRUE(pbx::TraceFileName(record, os, os.localTime, name));
    EXPECT_EQ(name, os.directory + "/20240131---12.trace");
}

TEST_F(TraceFile, DirectoryIsCutAtTheLastSeparatorAfterTheFirstCharacter) {
    struct Case {
        std::string exe, name;
    } cases[] = {
        {"/srv/front/host", "/srv/front/20240131-ab-3.trace"},
        {"/host", "/20240131-ab-3.trace"},  // no separator after the first character
        {"host", "/20240131-ab-3.trace"},
        {"/a/b/", "/a/b/20240131-ab-3.trace"},
        {std::string(300, 'd') + "/host", std::string(300, 'd') + "/20240131-ab-3.trace"},  // no 255 cut
    };
    for (const auto& c : cases) {
        os.executablePath = c.exe;
        std::string name;
        ASSERT_TRUE(pbx::TraceFileName(record, os, os.localTime, name));
        EXPECT_EQ(name, c.name) << c.exe;
    }
}

TEST_F(TraceFile, LineIsLostWhenTheFileCannotBeOpenedOrThePathIsUnknown) {
    os.executablePath = os.directory + "/missing/host";
    // Must neither throw nor create anything; the caller is told to report the file, not the line.
    EXPECT_EQ(pbx::TraceLine(record, os, traceState, 0, "lost"), pbx::TraceReport::kNotOpened);
    EXPECT_FALSE(std::ifstream(os.directory + "/missing/20240131-ab-3.trace").good());
    os.executablePath.clear();
    traceState = {};  // a process whose path cannot be obtained
    EXPECT_EQ(pbx::TraceLine(record, os, traceState, 0, "lost too"), pbx::TraceReport::kNothing);
    os.executablePath = os.directory + "/host";
    traceState = {};
    Trace(0, "kept");
    EXPECT_EQ(os.ReadFile(Path()), "09:05:07 kept\r\n");
}

// A trace file that cannot be opened costs its lines, and the operator hears of it once a local
// day through the host's event log, naming the file; the next day tells again.
TEST_F(TraceFile, AFileThatCannotBeOpenedIsToldOnceALocalDay) {
    pbxtest::ScriptedHost events;
    events.Record().TraceTag = "ab";
    events.Record().TraceNumber = 3;
    pbx::Host host(events.Record(), os, traceState);
    struct Step {
        pbx::LocalDateTime at;
        bool opens;
        int lines;
        std::vector<std::string> told;  // the events so far, after the directory
    };
    const std::string day1 = "/20240131-ab-3.trace", day2 = "/20240201-ab-3.trace", day3 = "/20240202-ab-3.trace";
    const Step steps[] = {
        {{2024, 1, 31, 9, 5, 7}, false, 1, {day1}},              // the first failure of the day
        {{2024, 1, 31, 9, 5, 8}, false, 3000, {day1}},           // thousands more: nothing
        {{2024, 1, 31, 12, 0, 0}, true, 2, {day1}},              // written again
        {{2024, 1, 31, 12, 0, 1}, false, 5, {day1}},             // a success does not re-arm the day
        {{2024, 1, 31, 23, 59, 59}, false, 1, {day1}},           // the day's last second
        {{2024, 2, 1, 0, 0, 0}, false, 1, {day1, day2}},         // midnight: told again, of that day's file
        {{2024, 2, 1, 8, 0, 0}, false, 100, {day1, day2}},       //
        {{2024, 2, 2, 8, 0, 0}, true, 1, {day1, day2}},          // a day that starts well
        {{2024, 2, 2, 9, 0, 0}, false, 10, {day1, day2, day3}},  // and fails later
    };
    int traced = 0;
    for (const auto& step : steps) {
        os.localTime = step.at;
        os.opens = step.opens;
        for (int i = 0; i < step.lines; ++i) host.Trace(i % 2 ? pbx::kTraceReceived : pbx::kTraceInfo, "x");
        traced += step.lines;
        std::vector<std::string> expected;
        for (const auto& file : step.told) expected.push_back(kNotOpenedEvent + os.directory + file);
        ASSERT_EQ(events.EventTexts(), expected) << "at " << step.at.day << " " << step.at.hour;
        // The event went to the host only: it wrote no line of its own, nor tried to.
        EXPECT_EQ(os.appends, traced);
    }
    EXPECT_EQ(os.ReadFile(Path()), "12:00:00 x\r\n12:00:00 RX: x (78 )\r\n");
    EXPECT_EQ(os.ReadFile(Path("20240202")), "08:00:00 x\r\n");
}

// A day's file that is full was opened: its limits have their own notes and tell the operator
// nothing, whichever kind of line meets them.
TEST_F(TraceFile, AFullFileIsNotToldAsOneThatCannotBeOpened) {
    pbxtest::ScriptedHost events;
    events.Record().TraceTag = "ab";
    events.Record().TraceNumber = 3;
    pbx::Host host(events.Record(), os, traceState);
    os.traceFileLimit = 100;
    os.stateAllowance = 60;
    for (int i = 0; i < 200; ++i) {
        host.Trace(pbx::kTraceReceived, std::string(30, 'r'));
        host.Trace(pbx::kTraceInfo, "Detektiran je prekid komunikacije");
    }
    const std::string content = os.ReadFile(Path());
    EXPECT_EQ(Count(content, kTrafficNote), 1u);
    EXPECT_EQ(Count(content, kStateNote), 1u);
    EXPECT_TRUE(events.EventTexts().empty()) << events.EventTexts().front();
    // The same file without room from the start: still no event.
    traceState = {};
    { std::ofstream(Path("20240201"), std::ios::binary) << std::string(500, 'e'); }
    os.localTime = {2024, 2, 1, 9, 0, 0};
    host.Trace(pbx::kTraceReceived, "a");
    host.Trace(pbx::kTraceInfo, "b");
    EXPECT_TRUE(events.EventTexts().empty()) << events.EventTexts().front();
}

// The path in the event is the one the writer tried, in the host's Windows-1250: where the
// platform's paths are UTF-8 (Windows) the tag, Windows-1250 bytes from the host, goes into the
// name as UTF-8 and back into the event as it was; a letter of the directory that the code
// page lacks becomes '?'.
TEST_F(TraceFile, TheEventNamesThePathInTheHostsCodePage) {
    struct Case {
        bool utf8Paths;
        std::string folder;  // under the test's directory, missing so that the open fails
        std::string tag;
        std::string file;        // the name's last part as the platform gets it
        std::string folderTold;  // the folder in the event
        std::string fileTold;    // the name's last part in the event
    } cases[] = {
        // Windows: "Recepcija Đakovo", a tag "Čakovec"
        {true,
         "Recepcija \xC4\x90"
         "akovo",
         "\xC8"
         "akovec",
         "20240131-\xC4\x8C"
         "akovec-3.trace",
         "Recepcija \xD0"
         "akovo",
         "20240131-\xC8"
         "akovec-3.trace"},
        // Letters outside the code page: Greek, Chinese, and a byte the code page leaves undefined
        {true, "\xCE\xA9-\xE4\xB8\xAD", "t\x81", "20240131-t\xC2\x81-3.trace", "?-?", "20240131-t?-3.trace"},
        // POSIX: the tag's bytes stay as the host gave them, the UTF-8 folder is told in 1250
        {false,
         "Recepcija \xC4\x90"
         "akovo",
         "\xC8"
         "akovec",
         "20240131-\xC8"
         "akovec-3.trace",
         "Recepcija \xD0"
         "akovo",
         "20240131-\xC8"
         "akovec-3.trace"},
        // A folder name that is not UTF-8 at all
        {false, "bad\xFF", "ab", "20240131-ab-3.trace", "bad?", "20240131-ab-3.trace"},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost events;
        events.Record().TraceTag = c.tag.c_str();
        events.Record().TraceNumber = 3;
        pbx::TraceState state;
        pbx::Host host(events.Record(), os, state);
        os.utf8Paths = c.utf8Paths;
        os.executablePath = os.directory + "/" + c.folder + "/host";
        std::string name;
        ASSERT_TRUE(pbx::TraceFileName(events.Record(), os, os.localTime, name));
        EXPECT_EQ(name, os.directory + "/" + c.folder + "/" + c.file) << c.tag;
        host.Trace(pbx::kTraceInfo, "lost");
        EXPECT_EQ(events.EventTexts(),
                  std::vector<std::string>{kNotOpenedEvent + os.directory + "/" + c.folderTold + "/" + c.fileTold})
            << c.tag;
    }
}

// A line flapping between down and up writes two state lines a pass: they stop at their
// allowance with one note, and the day's traffic still has its room.
TEST_F(TraceFile, StateLinesStopAtTheirAllowanceWithOneNote) {
    os.traceFileLimit = 1000;
    os.stateAllowance = 200;  // four state lines of 44 and 47 bytes fit, a fifth does not
    for (int i = 0; i < 50; ++i) {
        Trace(0, "Detektiran je prekid komunikacije");
        Trace(0, "Komunikacija je ponovo uspostavljena");
    }
    const std::string frame(20, 'x');
    Trace(1, frame);
    Trace(0, "Timeout: Komunikacija je prekinuta");
    const std::string pair =
        "09:05:07 Detektiran je prekid komunikacije\r\n09:05:07 Komunikacija je ponovo uspostavljena\r\n";
    EXPECT_EQ(os.ReadFile(Path()), pair + pair + "09:05:07 " + kStateNote + "\r\n09:05:07 RX: " + frame + " (" +
                                       pbx::HexDump(frame) + ")\r\n");
}

// However many times the driver is loaded anew (each load with its own allowance and its own
// notes), a day's file stops at the traffic limit, the state allowance and the notes' room.
TEST_F(TraceFile, ADaysFileHasAHardBoundWhateverTheLoads) {
    os.traceFileLimit = 300;
    os.stateAllowance = 100;
    { std::ofstream(Path(), std::ios::binary) << std::string(250, 'e'); }
    for (int load = 0; load < 1000; ++load) {
        traceState = {};
        Trace(0, "Pokretanje komunikacije");
        Trace(1, "<a/>");
        Trace(0, "Detektiran je prekid komunikacije");
    }
    const std::string content = os.ReadFile(Path());
    EXPECT_LE(content.size(), 300 + 100 + pbx::kTraceNoteRoom);
    EXPECT_GT(content.size(), 300 + 100 + pbx::kTraceNoteRoom - 200) << "the notes fill their room, no more";
    EXPECT_EQ(Count(content, "RX: "), 0u);
    EXPECT_EQ(Count(content, "Pokretanje komunikacije"), 1u) << "only the first load's start fits";
}

// The state survives from one call of Run to the next: the name is built again when the host
// gives another tag or number, and that file has its own allowances.
TEST_F(TraceFile, AnotherTagOrNumberGoesToItsOwnFile) {
    os.traceFileLimit = 10;
    Trace(1, "a");  // the note: no more traffic in 20240131-ab-3
    record.TraceTag = "cd";
    Trace(1, "b");
    record.TraceNumber = 4;
    Trace(0, "c");
    EXPECT_EQ(os.ReadFile(Path()), "09:05:07 " + kTrafficNote + "\r\n");
    EXPECT_EQ(os.ReadFile(os.directory + "/20240131-cd-3.trace"), "09:05:07 " + kTrafficNote + "\r\n");
    EXPECT_EQ(os.ReadFile(os.directory + "/20240131-cd-4.trace"), "09:05:07 c\r\n");
}

// Through the supervision loop: a day's suspensions hold across calls of Run, so neither note
// is written twice and no traffic goes into the full file.
TEST(TraceAcrossRuns, SuspensionsOfTheDaySurviveANewCallOfRun) {
    pbxtest::ScriptedHost host;
    SmallFilePlatform os;
    os.localTime = {2024, 1, 31, 9, 5, 7};
    os.traceFileLimit = 40;  // the start line (34 bytes) fits, no traffic line does
    os.stateAllowance = 40;  // one start line from this load, not two
    pbx::DriverState state;
    host.Record().TraceTag = "test";
    for (int run = 0; run < 3; ++run) {
        host.DeliverFrame("<Msg Command=\"RoomStatus\" Sequence=\"" + std::to_string(run + 1) + "\"></Msg>");
        host.stopWhen = [&] { return host.ScriptDrained(); };
        EXPECT_EQ(pbx::RunDriver(host.Record(), state, os), 0);
    }
    EXPECT_EQ(host.writes.size(), 3u) << "every message was answered";
    EXPECT_EQ(os.ReadFile(os.directory + "/20240131-test-1.trace"),
              "09:05:07 Pokretanje komunikacije\r\n09:05:07 " + kTrafficNote + "\r\n09:05:07 " + kStateNote + "\r\n");
}

// Through the supervision loop and the driver's state: however many calls of Run, one event
// for the day, beside the link's own.
TEST(TraceAcrossRuns, AFileThatCannotBeOpenedIsToldOnceAcrossCallsOfRun) {
    pbxtest::ScriptedHost host;
    SmallFilePlatform os;
    os.localTime = {2024, 1, 31, 9, 5, 7};
    os.opens = false;
    pbx::DriverState state;
    host.Record().TraceTag = "test";
    host.pollAnswers = {-1, 1, -1, 1};  // down and up twice: four state lines more
    for (int run = 0; run < 3; ++run) {
        host.DeliverFrame("<Msg Command=\"RoomStatus\" Sequence=\"" + std::to_string(run + 1) + "\"></Msg>");
        host.stopWhen = [&] { return host.ScriptDrained() && host.pollAnswers.empty(); };
        EXPECT_EQ(pbx::RunDriver(host.Record(), state, os), 0);
    }
    const auto texts = host.EventTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kNotOpenedEvent + os.directory + "/20240131-test-1.trace"), 1);
    EXPECT_EQ(texts.front(), kNotOpenedEvent + os.directory + "/20240131-test-1.trace") << "told at the start line";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Prekinuta je veza sa telefonskom centralom"), 2);
    EXPECT_GE(os.appends, 3 + 4 + 3) << "every start, state change and frame tried its line";
}

// Through the supervision loop: the trace file is held only within a pass. No pass begins (the
// host's PollLink) with a trace file open, none is open when Run has returned, and a pass that
// crosses midnight between its received line and its answer writes the answer's line into the
// new day's file.
TEST(TraceAcrossRuns, TheFileIsHeldWithinAPassOnlyAndAPassMayCrossMidnight) {
    pbxtest::ScriptedHost host;
    pbxtest::FakePlatform os;
    os.localTime = {2024, 1, 31, 23, 59, 59};
    pbx::DriverState state;
    host.Record().TraceTag = "test";
    host.pollAnswers = {0, -1, 1, 0};
    std::vector<int> heldAtPoll;
    host.onPoll = [&] { heldAtPoll.push_back(OpenTraceDescriptors(os.directory)); };
    int heldAtWrite = -1;
    host.onWrite = [&](const std::string&) {
        heldAtWrite = OpenTraceDescriptors(os.directory);  // within the pass: the received line's file
        os.localTime = {2024, 2, 1, 0, 0, 0};
    };
    host.DeliverFrame("<Msg Command=\"RoomStatus\" Sequence=\"1\"></Msg>");
    host.stopWhen = [&] { return host.ScriptDrained() && host.pollAnswers.empty() && host.pollCalls > 6; };
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(pbx::RunDriver(host.Record(), state, os), 0);
        EXPECT_EQ(OpenTraceDescriptors(os.directory), 0) << "after Run " << run;
    }
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(heldAtWrite, 1);
    ASSERT_FALSE(heldAtPoll.empty());
    EXPECT_EQ(std::count(heldAtPoll.begin(), heldAtPoll.end(), 0), static_cast<long>(heldAtPoll.size()))
        << "a pass began with a trace file open";
    const auto before = os.TraceLines("20240131");
    const auto after = os.TraceLines("20240201");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0], "23:59:59 Pokretanje komunikacije");
    EXPECT_EQ(before[1].rfind("23:59:59 RX: <Msg Command=\"RoomStatus\"", 0), 0u) << before[1];
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(after[0].rfind("00:00:00 TX: <Msg Command=\"Acknowledgment\" Sequence=\"1\"", 0), 0u) << after[0];
    EXPECT_EQ(after[1], "00:00:00 Detektiran je prekid komunikacije");
    EXPECT_EQ(after[2], "00:00:00 Komunikacija je ponovo uspostavljena");
    EXPECT_EQ(after[3], "00:00:00 Pokretanje komunikacije");
}

}  // namespace
