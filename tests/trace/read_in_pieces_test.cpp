// SPDX-License-Identifier: MIT
// A trace file on disk read piece by piece, never held whole: the same conversation and the same
// notes as its bytes given at once, and a file given twice still known by its content.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/render.h"
#include "traffic_line.h"

namespace {

namespace fs = std::filesystem;

using pbxtracetest::Traffic;

// Some 3 MB of a day: charges whose frames end in CR LF, so that the pieces' ends fall inside
// texts, dumps and line ends; a damaged line, a line without a time and a cut-off last line.
std::string Day(int seed) {
    std::string bytes = "06:00:00 Pokretanje komunikacije\r\n06:00:01 Komunikacija je ponovo uspostavljena\r\n";
    for (int i = 0; bytes.size() < (size_t{3} << 20); ++i) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", 6 + i / 3600 % 18, i / 60 % 60, i % 60);
        const std::string sequence = std::to_string(i + seed);
        bytes += Traffic(time, "RX",
                         "<Msg Command=\"PostCharge\" Sequence=\"" + sequence +
                             "\"><Data Field=\"CallingNumber\" Value=\"" + std::to_string(100 + i % 300) +
                             "\"/></Msg>\r\n");
        bytes += Traffic(time, "TX",
                         "<Msg Command=\"Acknowledgment\" Sequence=\"" + sequence +
                             "\"><Data Field=\"Success\" Value=\"TRUE\"/></Msg>");
        if (i == 1000) bytes += std::string(time) + " RX: ab (61 63 )\r\n";
        if (i == 2500) bytes += "not a line of the driver\r\n";
    }
    return bytes + Traffic("23:59:59", "RX", "<Msg Command=\"RoomStatus\" Sequence=\"1\"/>").substr(0, 70);
}

class ReadInPieces : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pbxtrace-pieces-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Write(const std::string& directory, const std::string& bytes) {
        fs::create_directories(root_ / directory);
        const std::string path = (root_ / directory / "20261223-front-1.trace").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path root_;
};

TEST_F(ReadInPieces, AFileOnDiskGivesTheConversationOfItsBytesGivenWhole) {
    const std::string bytes = Day(0);
    const std::string path = Write("site", bytes);
    const pbxtrace::Conversation fromDisk = pbxtrace::ReadConversation({{path, std::nullopt}});
    const pbxtrace::Conversation whole = pbxtrace::ReadConversation({{path, bytes}});
    ASSERT_EQ(fromDisk.files.size(), 1u);
    EXPECT_EQ(fromDisk.files[0].bytes, bytes.size());
    EXPECT_EQ(pbxtrace::NoteLines(fromDisk.notes), pbxtrace::NoteLines(whole.notes));
    // The damaged line, the one without a time, the cut-off end, then the time going back from
    // the second line to the first charge's.
    EXPECT_EQ(pbxtrace::NoteLines(whole.notes).size(), 4u);
    ASSERT_EQ(fromDisk.events.size(), whole.events.size());
    EXPECT_GT(whole.events.size(), 8000u);
    for (size_t i = 0; i < whole.events.size(); ++i) {
        const pbxtrace::Event &a = fromDisk.events[i], &b = whole.events[i];
        ASSERT_EQ(pbxtrace::EventLine(fromDisk, i, {}), pbxtrace::EventLine(whole, i, {})) << "event " << i;
        ASSERT_EQ(a.line, b.line) << "event " << i;
        ASSERT_EQ(a.message.text, b.message.text) << "event " << i;
    }
}

TEST_F(ReadInPieces, AFileGivenTwiceIsReadOnceAndAnotherOfTheSameNameIsRead) {
    const std::string first = Write("a", Day(0)), again = Write("b", Day(0)), other = Write("c", Day(7));
    const pbxtrace::Conversation c = pbxtrace::ReadConversation(
        {{first, std::nullopt}, {again, std::nullopt}, {other, std::nullopt}});
    ASSERT_EQ(c.files.size(), 2u);
    EXPECT_EQ(c.files[0].path, first);
    EXPECT_EQ(c.files[1].path, other);
    size_t twice = 0;
    for (const auto& line : pbxtrace::NoteLines(c.notes))
        twice += line.find("the same file was given twice") != std::string::npos;
    EXPECT_EQ(twice, 1u);
}

}  // namespace
