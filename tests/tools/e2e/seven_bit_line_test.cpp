// SPDX-License-Identifier: MIT
// A serial line of 7 data bits end to end: the reference host on a pseudo-terminal set to 7E1,
// the real driver, the simulator on the other side. Linux keeps a pseudo-terminal at 8 data
// bits, so every byte the driver writes arrives whole and can be judged.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "chain.h"

namespace pbxtoolstest {
namespace {

bool Ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The written messages of the trace file ("TX: <text> (<hex>)"), as the driver wrote them.
std::vector<std::string> WrittenLines(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line))
        if (line.find(" TX: ") != std::string::npos) out.push_back(line);
    return out;
}

TEST_F(ChainTest, ASevenBitLineCarriesNamesInPlainAsciiAndTheHostSaysWhatTheDeviceKept) {
    std::string device = StartExchange({"--pty"});
    ASSERT_FALSE(device.empty());
    StartHost("serial:" + device + ":9600:7E1");
    struct Guest {
        const char* room;
        const char* first;
        const char* last;
        const char* sentFirst;
        const char* sentLast;
    } guests[] = {{"101", "Hans", "Müller", "Hans", "Muller"},
                  {"102", "José", "Dvořák", "Jose", "Dvorak"},
                  {"103", "Ťapák", "Śliwa", "Tapak", "Sliwa"},
                  {"104", "Šime", "Đurđević", "Sime", "Djurdjevic"}};
    for (const auto& g : guests) {
        Finished f = Cli({"checkin", g.room, "--guest", "7", "--first", g.first, "--last", g.last});
        ASSERT_EQ(f.status, 0) << f.err;
    }
    ASSERT_EQ(Control("wait-message CheckIn 4 20"), "ok wait-message: 4");
    auto checkIns = Received("CheckIn");
    ASSERT_EQ(checkIns.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(checkIns[i].Field("FirstName"), guests[i].sentFirst);
        EXPECT_EQ(checkIns[i].Field("LastName"), guests[i].sentLast);
    }
    ASSERT_EQ(Control("settle 10"), "ok settle");
    const auto written = WrittenLines(TraceText());
    size_t checkInLines = 0;
    for (const auto& line : written) {
        checkInLines += line.find("CheckIn") != std::string::npos;
        EXPECT_TRUE(Ascii(line)) << line;
    }
    EXPECT_EQ(checkInLines, 4u);

    // The three names outside ASCII were changed, and the event log says so; the Croatian ones
    // the driver would have replaced alike.
    EXPECT_TRUE(EventsInOrder({"Ime gosta prilagođeno je liniji od 7 bitova: Hans Müller -> Hans Muller",
                               "Ime gosta prilagođeno je liniji od 7 bitova: José Dvořák -> Jose Dvorak",
                               "Ime gosta prilagođeno je liniji od 7 bitova: Ťapák Śliwa -> Tapak Sliwa",
                               "Ime gosta prilagođeno je liniji od 7 bitova: Šime Đurđević -> Sime Djurdjevic"}));
    auto events = EventTexts();
    EXPECT_TRUE(InOrder(events, {"Serijski uređaj " + device + " nije prihvatio sve postavke (serial:" + device +
                                 ":9600:7E1): bitova podataka 8 umjesto 7, paritet N umjesto E"}));
    EXPECT_EQ(StopHost(SIGTERM), 0);
    EXPECT_NE(host->Stderr().find("warning: the serial device " + device + " did not take all of serial:" + device +
                                  ":9600:7E1: it kept 8 data bits instead of 7, parity none instead of even"),
              std::string::npos)
        << host->Stderr();
}

}  // namespace
}  // namespace pbxtoolstest
