// SPDX-License-Identifier: MIT
// The real shared library, loaded with dlopen as a host loads it, held to the recorded
// transcripts that the Windows DLL is held to under Wine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "e2e/transcript.h"

namespace {

const std::string kTranscripts = PBXLINK_TEST_DATA "/transcripts";

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

bool Load(const std::string& path, pbxe2e::Transcript& transcript, std::string& error) {
    std::string source;
    if (!pbxe2e::ReadWholeFile(path, source)) {
        error = "cannot read " + path;
        return false;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    return pbxe2e::ParseTranscript(name, source, transcript, error);
}

// Each play gets a freshly loaded library, so every transcript starts from the load-time state.
class LoadedLibrary {
public:
    LoadedLibrary() : handle_(dlopen(PBXLINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (handle_) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    PbxRunFn Run() const { return handle_ ? reinterpret_cast<PbxRunFn>(dlsym(handle_, PBXLINK_RUN_SYMBOL)) : nullptr; }
    std::string Error() const { return handle_ ? "" : dlerror(); }

private:
    void* handle_;
};

// Local time half a day and a half hour away from UTC, as under Wine: a driver that took UTC
// for local time would write the wrong times, dates and trace file names.
class Transcripts : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadZone_ = tz != nullptr;
        if (hadZone_) savedZone_ = tz;
        setenv("TZ", "ACST-9:30", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone_)
            setenv("TZ", savedZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string savedZone_;
};

TEST_P(Transcripts, DriverDoesWhatTheTranscriptSays) {
    pbxe2e::Transcript transcript;
    std::string error;
    ASSERT_TRUE(Load(GetParam(), transcript, error)) << error;
    std::setlocale(LC_ALL, "C");  // the host's choice; the summary's charge follows it
    LoadedLibrary library;
    ASSERT_NE(library.Run(), nullptr) << library.Error();
    const auto failures = pbxe2e::PlayTranscript(transcript, library.Run());
    EXPECT_TRUE(failures.empty()) << Joined(failures);
}

INSTANTIATE_TEST_SUITE_P(Recorded, Transcripts, ::testing::ValuesIn(pbxe2e::ListTranscripts(kTranscripts)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             name = name.substr(0, name.rfind('.'));
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A player that lets a deviation pass would make every transcript above worthless.
TEST(TranscriptPlayer, NoticesEveryKindOfDeviation) {
    pbxe2e::Transcript transcript;
    std::string error;
    ASSERT_TRUE(Load(kTranscripts + "/outage_recovery_stop.txt", transcript, error)) << error;
    const auto deviations = pbxe2e::Deviations(transcript);
    ASSERT_EQ(deviations.size(), 4u);
    for (const auto& deviation : deviations) {
        LoadedLibrary library;
        ASSERT_NE(library.Run(), nullptr) << library.Error();
        EXPECT_FALSE(pbxe2e::PlayTranscript(deviation, library.Run()).empty()) << deviation.name;
    }
}

TEST(TranscriptParser, NamesTheLineOfAMalformedDirective) {
    const struct {
        const char* source;
        const char* line;
    } cases[] = {
        {"trace-file t 1\nexpect-alarm\n", ":2: wrong words"},
        {"trace-file t 1\n\npasses 0\n", ":3: wrong words"},
        {"trace-file t 1\nframe <Msg \\x4>\n", ":2: bad escape"},
        {"trace-file t 1\nexpect-charge 105 2017-05-22 07:09:12 75 101 3 one 0123456\n", ":2: wrong words"},
        {"trace-file t 1\nsend x\n", ":2: unknown directive"},
        {"line 0\n", "no trace-file line"},
    };
    for (const auto& c : cases) {
        pbxe2e::Transcript transcript;
        std::string error;
        EXPECT_FALSE(pbxe2e::ParseTranscript("t.txt", c.source, transcript, error)) << c.source;
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
    }
}

}  // namespace
