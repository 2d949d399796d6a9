// SPDX-License-Identifier: MIT
// The recorded transcripts played against the real shared library, loaded as a host loads it,
// and the trace files it wrote read back as a conversation: every message decoded, every
// acknowledgement paired with what it answers, and the marks where they belong.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/transcript.h"
#include "trace/conversation.h"
#include "trace/render.h"

namespace {

namespace fs = std::filesystem;

// "rx Command #seq", "tx ...", or the state text; then "-> Command #seq" for an answer and the
// marks in brackets.
std::string Describe(const pbxtrace::Conversation& c, const pbxtrace::Event& e) {
    std::string d;
    if (e.direction == pbxtrace::Direction::State) {
        d = "state " + pbxtrace::ToUtf8(e.state);
    } else {
        d = e.direction == pbxtrace::Direction::FromExchange ? "rx " : "tx ";
        d += e.isMessage ? pbxtrace::ToUtf8(e.message.command) + " #" + std::to_string(e.message.sequence) : "(text)";
        if (e.answers >= 0) {
            const auto& q = c.events[static_cast<size_t>(e.answers)].message;
            d += " -> " + pbxtrace::ToUtf8(q.command) + " #" + std::to_string(q.sequence);
        }
    }
    for (const auto& w : pbxtrace::MarkWords(e)) d += " [" + w + "]";
    return d;
}

class LoadedLibrary {
public:
    LoadedLibrary() : handle_(dlopen(PBXLINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (handle_) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    PbxRunFn Run() const { return handle_ ? reinterpret_cast<PbxRunFn>(dlsym(handle_, PBXLINK_RUN_SYMBOL)) : nullptr; }

private:
    void* handle_;
};

fs::path ExecutableDirectory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The trace files of one tag and number beside the test's executable, where the driver writes.
std::vector<std::string> TraceFiles(const std::string& tag, int32_t number) {
    std::vector<std::string> files;
    const std::string suffix = "-" + tag + "-" + std::to_string(number) + ".trace";
    for (const auto& entry : fs::directory_iterator(ExecutableDirectory())) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 8 + suffix.size() && name.compare(8, suffix.size(), suffix) == 0)
            files.push_back(entry.path().string());
    }
    return files;
}

// Plays a transcript with a trace tag of this test's own, so that no other test writes the file.
pbxtrace::Conversation PlayAndRead(const std::string& transcriptFile, const std::string& tag) {
    std::string source, error;
    EXPECT_TRUE(pbxe2e::ReadWholeFile(std::string(PBXLINK_TEST_DATA) + "/transcripts/" + transcriptFile, source));
    pbxe2e::Transcript transcript;
    EXPECT_TRUE(pbxe2e::ParseTranscript(transcriptFile, source, transcript, error)) << error;
    transcript.traceTag = tag;
    for (const auto& old : TraceFiles(tag, transcript.traceNumber)) fs::remove(old);
    LoadedLibrary library;
    EXPECT_NE(library.Run(), nullptr);
    if (!library.Run()) return {};
    const auto failures = pbxe2e::PlayTranscript(transcript, library.Run());
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::vector<pbxtrace::InputFile> inputs;
    for (const auto& f : TraceFiles(tag, transcript.traceNumber)) inputs.push_back({f, std::nullopt});
    EXPECT_FALSE(inputs.empty()) << "no trace file with the tag " << tag;
    return pbxtrace::ReadConversation(inputs);
}

struct Case {
    const char* transcript;
    std::vector<std::string> conversation;
};

class DriverTraces : public ::testing::TestWithParam<Case> {};

TEST_P(DriverTraces, ReadBackAsTheConversationTheDriverHad) {
    const Case& c = GetParam();
    const std::string tag = std::string("decode-") +
                            std::string(c.transcript).substr(0, std::string(c.transcript).find('.'));
    const pbxtrace::Conversation conversation = PlayAndRead(c.transcript, tag);
    std::vector<std::string> described;
    for (const auto& e : conversation.events) described.push_back(Describe(conversation, e));
    EXPECT_EQ(described, c.conversation);
    std::string notes;
    for (const auto& n : pbxtrace::NoteLines(conversation.notes)) notes += n + "\n";
    EXPECT_TRUE(conversation.notes.Empty()) << notes;
    for (const auto& e : conversation.events) {
        if (e.answers >= 0) {
            EXPECT_GE(e.roundTripMs, 0) << Describe(conversation, e);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, DriverTraces,
    ::testing::Values(
        Case{"check_in_acknowledged.txt",
             {"state Pokretanje komunikacije [START]", "tx CheckIn #0", "rx RoomStatus #1",
              "tx Acknowledgment #1 -> RoomStatus #1", "rx Acknowledgment #0 -> CheckIn #0", "tx CheckIn #1",
              "rx Acknowledgment #1 -> CheckIn #1"}},
        Case{"check_out_refused.txt",
             {"state Pokretanje komunikacije [START]", "tx CheckOut #0",
              "rx Acknowledgment #0 -> CheckOut #0 [NAK 12 Room not occupied]", "tx CheckOut #1",
              "rx acknowledgment #1 -> CheckOut #1"}},
        Case{"post_charge.txt",
             {"state Pokretanje komunikacije [START]", "rx PostCharge #5", "tx Acknowledgment #5 -> PostCharge #5",
              "rx postcharge #8 [GAP 6-7 missing]", "tx Acknowledgment #8 -> postcharge #8", "rx PostCharge #9",
              "tx Acknowledgment #9 -> PostCharge #9 [NAK 99 Room number missing]", "rx PostCharge #10",
              "tx Acknowledgment #10 -> PostCharge #10 [NAK 99 Date and/or time is wrong or missing]"}},
        Case{"unknown_command.txt",
             {"state Pokretanje komunikacije [START]", "rx Fa\xC5\xA1 #3",
              "tx Acknowledgment #3 -> Fa\xC5\xA1 #3 [NAK 99 Unsupported command]", "rx GuestTextMessageDelivered #4",
              "tx Acknowledgment #4 -> GuestTextMessageDelivered #4 [NAK 99 Unsupported command]",
              "rx GuestTextMessageDeliviered #5", "tx Acknowledgment #5 -> GuestTextMessageDeliviered #5"}},
        Case{"outage_recovery_stop.txt",
             {"state Pokretanje komunikacije [START]", "state Detektiran je prekid komunikacije [OUTAGE]",
              "state Komunikacija je ponovo uspostavljena [RECOVERY]"}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.transcript;
        name = name.substr(0, name.find('.'));
        return name;
    });

// The decoded fields are the driver's bytes: the check-in's names as the driver replaced their
// letters, the charge's values as the exchange sent them, each with its field name.
TEST(DriverTraceFields, CarryTheValuesAsTheyWentOverTheLine) {
    const pbxtrace::Conversation c = PlayAndRead("post_charge.txt", "decode-fields");
    ASSERT_GE(c.events.size(), 4u);
    const pbxtrace::Message& charge = c.events[3].message;
    EXPECT_EQ(charge.Field("CallingNumber"), "102");  // written "callingnumber": names in any letter case
    EXPECT_EQ(charge.Field("Charge"), "2,75");
    EXPECT_EQ(charge.Field("Duration"), "90061");
    EXPECT_TRUE(charge.error.empty()) << charge.error;

    const pbxtrace::Conversation in = PlayAndRead("check_in_acknowledged.txt", "decode-names");
    ASSERT_GE(in.events.size(), 2u);
    EXPECT_EQ(in.events[1].message.Field("FirstName"), "Zarko");
    EXPECT_EQ(in.events[1].message.Field("LastName"), "Cacic");
}

}  // namespace
