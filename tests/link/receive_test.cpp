// Frame reader and message splitter.
#include "link/receive.h"

#include "driver/trace.h"

#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

const std::string kRoomStatus = "<Msg Command=\"RoomStatus\" Sequence=\"3\"></Msg>";

class Receive : public pbxtest::DriverFixture {
protected:
    int32_t Call(std::string& text) { return pbx::ReceiveMessage(facade, state, text); }
    int32_t Call() { return Call(text); }
    Texts RxTraces() {
        Texts rx;
        for (const auto& t : TraceTexts())
            if (t.rfind("RX: ", 0) == 0) rx.push_back(t);
        return rx;
    }
    std::string text = "unchanged";
};

TEST_F(Receive, OneFrameWithBytesAroundIt) {
    host.Deliver("xy\x02" "ab" + kRoomStatus + "\r\n\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(host.EventTexts(), Texts{"Primljen je paket: " + kRoomStatus});
    EXPECT_EQ(TraceFile(), "10:15:30 RX: " + kRoomStatus + "\r\n (" + pbx::HexDump(kRoomStatus + "\r\n") + ")\r\n");
    EXPECT_EQ(state.ReceiveBuffer, "\r\n");

    // Nothing more on the line: 1, the caller's text untouched, no new trace line.
    text = "mine";
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(text, "mine");
    EXPECT_EQ(TraceFile().size(), 13 + kRoomStatus.size() + 2 + 2 + 3 * (kRoomStatus.size() + 2) + 3);

    // The leftover line end goes with the next message.
    host.DeliverFrame(kRoomStatus);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(state.ReceiveBuffer, "");
}

TEST_F(Receive, TwoMessagesInOneFrameAreQueuedTogetherAndHandedOutOneByOne) {
    const std::string second = "<Msg Command=\"WakeUpStatus\" Sequence=\"4\"/></Msg>";
    host.DeliverFrame(kRoomStatus + second);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(host.EventTexts().size(), 2u);
    const int reads = host.readCalls;
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, second);
    EXPECT_EQ(host.readCalls, reads) << "a queued message is handed out without reading";
}

TEST_F(Receive, OneCallReadsUpToTheFirstEtxOnly) {
    host.DeliverFrame(kRoomStatus);
    host.DeliverFrame(kRoomStatus);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(host.readCalls, static_cast<int>(kRoomStatus.size()) + 4);
}

TEST_F(Receive, MarkersMatchInAnyCase) {
    struct Case {
        std::string frame;
        std::vector<std::string> messages;
    } cases[] = {
        {"<MSG Command=\"a\"></msg>", {"<MSG Command=\"a\"></msg>"}},
        {"<mSg x></MsG>", {"<mSg x></MsG>"}},
        {"<Msg></Msg>", {}},              // no blank after the name: not a start marker
        {"<Msg\tx></Msg>", {}},
        {"junk <Msg a></Msg>tail", {"<Msg a></Msg>"}},
        {"<Msg a><Msg b></Msg>", {"<Msg a><Msg b></Msg>"}},  // from the first start to the first end
        {"</Msg><Msg a></Msg>", {"<Msg a></Msg>"}},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        h.DeliverFrame(c.frame);
        std::string out;
        std::vector<std::string> got;
        while (pbx::ReceiveMessage(f, s, out) == 0) got.push_back(out);
        EXPECT_EQ(got, c.messages) << c.frame;
    }
}

TEST_F(Receive, LineFeedAfterTheEndMarkerGoesWithTheMessageButACarriageReturnStays) {
    host.DeliverFrame(kRoomStatus + "\nrest");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(state.ReceiveBuffer, "rest");
    host.DeliverFrame(kRoomStatus + "\r\nX");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(state.ReceiveBuffer, "\r\nX");
}

TEST_F(Receive, BytesOutsideFramesAreIgnored) {
    host.Deliver("\x03" + kRoomStatus + "\x03");
    EXPECT_EQ(Call(), 1);  // ETX before any STX, text outside a frame
    EXPECT_EQ(state.ReceiveBuffer, "");
    EXPECT_TRUE(RxTraces().empty());
    host.Deliver("\x02" "ab\x03");
    EXPECT_EQ(Call(), 1);
    EXPECT_TRUE(RxTraces().empty()) << "a frame without text traces nothing";
}

TEST_F(Receive, StxInsideAFrameDropsItselfAndTwoBytes) {
    host.Deliver("\x02" "ab<Msg a>\x02" "XY</Msg>\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg a></Msg>");
}

TEST_F(Receive, FatalReadHalfWayTracesAndKeepsTheHalfFrame) {
    host.Deliver("\x02" "ab<Msg a>");
    host.FatalRead();
    EXPECT_EQ(Call(), -1);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(state.ReceiveBuffer, "<Msg a>");
    EXPECT_EQ(RxTraces(), Texts{"RX: <Msg a> (3C 4D 73 67 20 61 3E )"});
    EXPECT_TRUE(host.events.empty());
    // A later call splits it together with what follows.
    host.DeliverFrame("</Msg>");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg a></Msg>");
}

TEST_F(Receive, FatalReadInTheTwoBytesAfterStx) {
    host.Deliver("\x02" "a");
    host.FatalRead();
    EXPECT_EQ(Call(), -1);
    host.Deliver("\x02");
    host.NoByte(5);
    EXPECT_EQ(Call(), 1);
}

TEST_F(Receive, FrameCutShortIsJoinedWithTheNextCompleteMessage) {
    host.Deliver("\x02" "ab<Msg Command=\"half\"");
    host.NoByte();
    host.Deliver(" more\x03" "\x02" "ab" + kRoomStatus + "\x03");
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(state.ReceiveBuffer, "<Msg Command=\"half\"");
    ASSERT_EQ(Call(), 0);  // " more" and the ETX are skipped: no frame was open
    EXPECT_EQ(text, "<Msg Command=\"half\"" + kRoomStatus);
}

TEST_F(Receive, NoByteAnswersOtherThanFatalEndTheReading) {
    for (int32_t answer : {1, -1, 2, 98, -98, 100}) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        h.NoByte(answer);
        std::string out;
        EXPECT_EQ(pbx::ReceiveMessage(f, s, out), 1) << answer;
    }
}

// Bounded receive state.
TEST_F(Receive, TextWithoutAStartMarkerKeepsOnlyWhatCouldBeginOne) {
    host.DeliverFrame(std::string(100000, 'z') + "<Msg");
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(state.ReceiveBuffer, "<Msg");
    host.DeliverFrame(" a></Msg>");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg a></Msg>");
}

TEST_F(Receive, PendingMessageBeyond64KiBIsDropped) {
    host.DeliverFrame("<Msg Command=\"huge\" " + std::string(70000, 'x'));
    EXPECT_EQ(Call(), 1);
    EXPECT_LE(state.ReceiveBuffer.size(), 4u);
    host.DeliverFrame("</Msg>" + kRoomStatus);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(Call(), 1);
}

TEST_F(Receive, DroppedPendingMessageRestartsAtALaterStartMarker) {
    host.DeliverFrame("<Msg Command=\"huge\" " + std::string(70000, 'x') + "<Msg Command=\"late\"");
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(state.ReceiveBuffer, "<Msg Command=\"late\"");
    host.DeliverFrame("></Msg>");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg Command=\"late\"></Msg>");
}

TEST_F(Receive, MessageArrivingInManyFramesBelowTheLimitIsCutWhole) {
    std::string body = "<Msg Command=\"RoomStatus\" Sequence=\"1\">";
    host.DeliverFrame(body);
    EXPECT_EQ(Call(), 1);
    std::string expected = body;
    for (int i = 0; i < 200; ++i) {
        const std::string piece = "<Data Field=\"F" + std::to_string(i) + "\" Value=\"v\"/></Ms";
        expected += piece;
        host.DeliverFrame(piece);
        EXPECT_EQ(Call(), 1);
    }
    host.DeliverFrame("g></Msg>");
    expected += "g></Msg>";
    ASSERT_EQ(Call(), 0);
    // The first end marker closes the message: the pieces end with "</Ms" + "g>" only at the end.
    EXPECT_EQ(text, expected.substr(0, expected.find("</Msg>") + 6));
}

TEST_F(Receive, FrameLongerThanOneMebibyteIsCutShort) {
    std::string huge = "<Msg a>" + std::string(pbx::kMaxFrameTextPerCall + 10, 'q') + "</Msg>";
    host.DeliverFrame(huge);
    host.DeliverFrame(kRoomStatus);
    EXPECT_EQ(Call(), 1);
    ASSERT_EQ(RxTraces().size(), 1u);
    EXPECT_EQ(RxTraces()[0].size(), 4 + pbx::kMaxFrameTextPerCall + 2 + 3 * pbx::kMaxFrameTextPerCall + 1);
    ASSERT_EQ(Call(), 0) << "the rest of the long frame is skipped up to the next STX";
    EXPECT_EQ(text, kRoomStatus);
}

TEST(FindNoCase, Table) {
    struct Case {
        const char* pattern;
        std::string text;
        int32_t start, offset;
    } cases[] = {
        {"<msg ", "ab<MSG x", 0, 2}, {"<msg ", "ab<MSG x", 3, -1}, {"</Msg>", "</MSG></msg>", 1, 6},
        {"a", "", 0, -1},            {"a", "a", 2, -1},            {"a", "a", -1, -1},
        {"\x9A", "X\x8A", 0, 1},      {"", "abc", 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx::FindNoCase(c.pattern, c.text, c.start), c.offset) << c.pattern << " in " << c.text;
}

}  // namespace
