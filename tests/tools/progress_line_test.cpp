// SPDX-License-Identifier: MIT
// The tools' progress line: a few updates a second at most, on the injected clock; none at all
// where the stream is not a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/progress_line.h"

namespace {

// What the line wrote to its stream.
std::string Written(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    return out;
}

TEST(ProgressLine, DrawsAtMostOneUpdateAQuarterOfASecondAndEndsWithALine) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    pbxtools::ProgressLine line(f, true);
    const struct {
        int64_t at;
        bool always;
        bool due, drawn;
    } steps[] = {
        {1000, false, true, true},                               // the first at once
        {1100, false, false, false},                             // too soon
        {1249, false, false, false}, {1250, false, true, true},  // a quarter of a second after the last drawn
        {1260, true, false, true},                               // one that must be seen
        {1400, false, false, false}, {1510, false, true, true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(line.Due(s.at), s.due) << s.at;
        EXPECT_EQ(line.Update(s.at, "at " + std::to_string(s.at), s.always), s.drawn) << s.at;
    }
    line.Clear();
    line.Finish("done");
    const std::string out = Written(f);
    for (const auto& s : steps)
        EXPECT_EQ(out.find("at " + std::to_string(s.at)) != std::string::npos, s.drawn) << s.at << " in " << out;
    EXPECT_EQ(line.Updates(), 4);
    EXPECT_EQ(out.substr(out.size() - 9), "\rdone\x1B[K\n") << out;
    std::fclose(f);
}

TEST(ProgressLine, WritesNothingWhereNobodyWatches) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    pbxtools::ProgressLine line(f, false);
    EXPECT_FALSE(line.Due(0));
    EXPECT_FALSE(line.Update(0, "at 0", true));
    line.Clear();
    line.Finish("done");
    EXPECT_EQ(Written(f), "");
    std::fclose(f);
}

}  // namespace
