// SPDX-License-Identifier: MIT
// Frame reader and message splitter.
#include "link/receive.h"

#include "core/trace.h"

#include <functional>

#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

// Feeds scripted bytes to the frame reader and checks what each Receive call hands out. A frame is
// STX, two skipped bytes, text and ETX; the text is cut into messages at the Msg markers, and
// these are queued. A call returns 0 with one message, 1 when it has none to give, and -1 after a
// fatal read. The open frame, the pending text and the queue live in state.reader between calls,
// so many tests deliver a part, call, and deliver the rest.
const std::string kRoomStatus = "<Msg Command=\"RoomStatus\" Sequence=\"3\"></Msg>";
// Split after the escapes that are followed by "e", which is a hex digit and would otherwise be
// read as part of the escape.
const std::string kDamaged =
    "Odba\xE8"
    "en je o\x9Ate\xE6"
    "eni paket bez odgovora: ";

// A frame reader of its own, for one case of a table: a fresh line, state and facade.
struct Reader {
    explicit Reader(pbx::Platform& os) : facade(line.Record(), os) {}
    int32_t Call(std::string& out) { return state.reader.Receive(facade, out); }
    // Must stay ahead of facade: members are built in the order declared, and the constructor
    // calls line.Record() to build the facade.
    pbxtest::ScriptedHost line;
    pbx::DriverState state;
    pbx::Host facade;
};

class Receive : public pbxtest::DriverFixture {
protected:
    int32_t Call(std::string& text) { return state.reader.Receive(facade, text); }
    int32_t Call() { return Call(text); }
    // Calls until the line has given all its bytes; the last call's result.
    int32_t CallUntilDrained() {
        // One call reads a bounded number of bytes, so a long delivery takes several. The loop
        // also stops at the first message handed out, even if bytes are left on the line.
        int32_t result;
        do result = Call();
        while (result != 0 && !host.ScriptDrained());
        return result;
    }
    Texts RxTraces() {
        Texts rx;
        for (const auto& t : TraceTexts())
            if (t.rfind("RX: ", 0) == 0) rx.push_back(t);
        return rx;
    }
    // A known starting value, so that a test can see that a call returning 1 or -1 did not write
    // to the caller's string.
    std::string text = "unchanged";
};

TEST_F(Receive, OneFrameWithBytesAroundIt) {
    // STX stands in a literal of its own, since the "ab" after it would be taken as more hex
    // digits. The "xy" before STX and the "ab" after it reach neither the message nor the trace.
    host.Deliver(
        "xy\x02"
        "ab" +
        kRoomStatus + "\r\n\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(host.EventTexts(), Texts{"Primljen je paket: " + kRoomStatus});
    EXPECT_EQ(TraceFile(), "10:15:30 RX: " + kRoomStatus + "\r\n (" + pbx::HexDump(kRoomStatus + "\r\n") + ")\r\n");
    EXPECT_EQ(state.reader.Pending(), "") << "nothing of a frame that ended is kept";

    // Nothing more on the line: 1, the caller's text untouched, no new trace line.
    text = "mine";
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(text, "mine");
    // The file still holds the one line: 13 for the time and "RX: ", the text with CR LF, 2 for
    // the blank and bracket, 3 per byte dumped, and 3 for the closing bracket with CR LF. For the
    // 45 characters of kRoomStatus that is 13 + 47 + 2 + 141 + 3 = 206.
    EXPECT_EQ(TraceFile().size(), 13 + kRoomStatus.size() + 2 + 2 + 3 * (kRoomStatus.size() + 2) + 3);

    host.DeliverFrame(kRoomStatus);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(state.reader.Pending(), "");
}

TEST_F(Receive, TwoMessagesInOneFrameAreQueuedTogetherAndHandedOutOneByOne) {
    // The element closes itself and an end marker still follows. That is not well-formed XML, but
    // the splitter looks for markers and does not parse.
    const std::string second = "<Msg Command=\"WakeUpStatus\" Sequence=\"4\"/></Msg>";
    host.DeliverFrame(kRoomStatus + second);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    // Both messages are logged when they are cut out, in the first call, not when they are handed
    // out.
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
    // The four extra reads are STX, the two bytes after it and ETX, so the second frame has not
    // been touched: 45 + 4 = 49.
    EXPECT_EQ(host.readCalls, static_cast<int>(kRoomStatus.size()) + 4);
}

TEST_F(Receive, MarkersMatchInAnyCase) {
    struct Case {
        std::string frame;
        std::vector<std::string> messages;
    } cases[] = {
        {"<MSG Command=\"a\"></msg>", {"<MSG Command=\"a\"></msg>"}},
        {"<mSg x></MsG>", {"<mSg x></MsG>"}},
        {"<Msg></Msg>", {}},  // no blank after the name: not a start marker
        {"<Msg\tx></Msg>", {}},
        {"junk <Msg a></Msg>tail", {"<Msg a></Msg>"}},
        {"<Msg a><Msg b></Msg>", {"<Msg b></Msg>"}},  // a second start: the text before it is damaged
        {"</Msg><Msg a></Msg>", {"<Msg a></Msg>"}},
    };
    for (const auto& c : cases) {
        Reader r(os);
        r.line.DeliverFrame(c.frame);
        std::string out;
        std::vector<std::string> got;
        while (r.Call(out) == 0) got.push_back(out);
        EXPECT_EQ(got, c.messages) << c.frame;
    }
}

TEST_F(Receive, LineFeedAfterTheEndMarkerGoesWithTheMessageButACarriageReturnStays) {
    // The frames stay open (the line runs dry), so what follows the message is still there.
    host.Deliver(
        "\x02"
        "ab" +
        kRoomStatus + "\nrest");
    host.NoByte();
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(state.reader.Pending(), "rest");
    // The "rest" still pending stands before this start marker, so it is discarded and does not
    // become part of the message.
    host.Deliver(kRoomStatus + "\r\nX");
    host.NoByte();
    ASSERT_EQ(Call(), 0);
    // The line feed is taken just when it directly follows the end marker; here a carriage return
    // stands between, so both stay.
    EXPECT_EQ(state.reader.Pending(), "\r\nX");
}

TEST_F(Receive, BytesOutsideFramesAreIgnored) {
    host.Deliver("\x03" + kRoomStatus + "\x03");
    EXPECT_EQ(Call(), 1);  // ETX before any STX, text outside a frame
    EXPECT_EQ(state.reader.Pending(), "");
    EXPECT_TRUE(RxTraces().empty());
    host.Deliver(
        "\x02"
        "ab\x03");
    EXPECT_EQ(Call(), 1);
    EXPECT_TRUE(RxTraces().empty()) << "a frame without text traces nothing";
}

TEST_F(Receive, StxInsideAFrameDropsItselfAndTwoBytes) {
    // The inner STX does not start a new message: it goes together with "XY", and the text before
    // and after it is joined.
    host.Deliver(
        "\x02"
        "ab<Msg a>\x02"
        "XY</Msg>\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg a></Msg>");
}

TEST_F(Receive, FatalReadHalfWayTracesAndDropsTheHalfMessage) {
    host.Deliver(
        "\x02"
        "ab<Msg a>");
    host.FatalRead();
    EXPECT_EQ(Call(), -1);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(state.reader.Pending(), "");
    EXPECT_FALSE(state.reader.InFrame()) << "the frame the line was carrying does not go on";
    // The bytes read before the failure are still traced, although no message came of them.
    EXPECT_EQ(RxTraces(), Texts{"RX: <Msg a> (3C 4D 73 67 20 61 3E )"});
    EXPECT_EQ(host.EventTexts(), Texts{kDamaged + "<Msg a>"});
    // What follows is not joined to it: the rest of the frame lies outside any frame.
    host.Deliver("</Msg>\x03");
    host.DeliverFrame(kRoomStatus);
    ASSERT_EQ(CallUntilDrained(), 0);
    EXPECT_EQ(text, kRoomStatus);
}

TEST_F(Receive, FatalReadInTheTwoBytesAfterStx) {
    host.Deliver(
        "\x02"
        "a");
    host.FatalRead();
    EXPECT_EQ(Call(), -1);
    // A new STX puts the reader back into a frame, but no text follows. The 5 is an ordinary
    // no-byte answer, so the call returns 1 and the earlier -1 is not repeated.
    host.Deliver("\x02");
    host.NoByte(5);
    EXPECT_EQ(Call(), 1);
}

// Every message the frame reader hands out for a line, read call after call until it has
// nothing more.
Texts AllMessages(pbxtest::FakePlatform& os, const std::function<void(pbxtest::ScriptedHost&)>& deliver) {
    Reader r(os);
    deliver(r.line);
    Texts got;
    std::string out;
    // A result of 1 may be a mere pause, so the loop goes on until the script is used up and the
    // queue is empty. The guard ends it if a reader never gets there; the loop after it collects
    // what can still be handed out.
    for (int guard = 0; guard < 100000 && !(r.line.ScriptDrained() && r.state.reader.Queued() == 0); ++guard)
        if (r.Call(out) == 0) got.push_back(out);
    while (r.Call(out) == 0) got.push_back(out);
    return got;
}

// A serial line runs dry between bytes: a pause anywhere in a frame, in the two bytes after
// STX included, changes nothing in what is received.
TEST_F(Receive, PausesInsideFramesGiveTheMessagesOfTheSameFramesDeliveredAtOnce) {
    const std::string charge101 =
        "<Msg Command=\"PostCharge\" Sequence=\"1\"><Data Field=\"CallingNumber\" Value=\"101\"/></Msg>";
    const std::string charge102 =
        "<Msg Command=\"PostCharge\" Sequence=\"2\"><Data Field=\"CallingNumber\" Value=\"102\"/></Msg>";
    const std::string lines[] = {
        "\x02"
        "ab" +
            charge101 +
            "\r\n\x03"
            "\x02"
            "cd" +
            charge102 + "\r\n\x03",
        "noise\x02"
        "\x02"
        "x" +
            kRoomStatus + charge101 + "\x03",  // STX among the two bytes after STX
        "\x02"
        "ab<Msg Command=\"Half\"\x02"
        "XY Sequence=\"4\"></Msg>\x03",  // STX inside a frame
        "\x02"
        "ab" +
            charge101.substr(0, 30) +
            "\x03"
            "\x02"
            "ab" +
            charge101 + "\x03",  // a damaged one first
    };
    for (const std::string& line : lines) {
        const Texts atOnce = AllMessages(os, [&](pbxtest::ScriptedHost& h) { h.Deliver(line); });
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(atOnce.empty()) << line;
        const Texts bytewise = AllMessages(os, [&](pbxtest::ScriptedHost& h) {
            // A pause after each byte makes a call end there, so the frame state has to survive at
            // each position of the line.
            for (char c : line) {
                h.Deliver(std::string(1, c));
                h.NoByte();
            }
        });
        EXPECT_EQ(bytewise, atOnce) << line;
    }
}

TEST_F(Receive, HalfAChargeThenAPauseThenTheRestAndAnotherCharge) {
    const std::string charge =
        "<Msg Command=\"PostCharge\" Sequence=\"1\"><Data Field=\"CallingNumber\" Value=\"101\"/></Msg>";
    const std::string next =
        "<Msg Command=\"PostCharge\" Sequence=\"2\"><Data Field=\"CallingNumber\" Value=\"102\"/></Msg>";
    host.Deliver(
        "\x02"
        "ab" +
        charge.substr(0, 40));
    host.NoByte();
    host.Deliver(charge.substr(40) + "\x03");
    host.DeliverFrame(next);
    EXPECT_EQ(Call(), 1);
    EXPECT_TRUE(state.reader.InFrame());
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, charge);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, next);
    // The first call traces the forty characters, the second the rest of that frame, the third the
    // next frame.
    EXPECT_EQ(RxTraces().size(), 3u) << "each call traces what it read";
}

TEST_F(Receive, NoByteAnswersOtherThanFatalEndTheReading) {
    // The line's own -1 must not be confused with the -1 Receive returns for a fatal read: here it
    // gives 1 like the others, and so does -98, the neighbour of the fatal -99.
    for (int32_t answer : {1, -1, 2, 98, -98, 100}) {
        Reader r(os);
        r.line.NoByte(answer);
        std::string out;
        EXPECT_EQ(r.Call(out), 1) << answer;
    }
}

// Bounded receive state.
TEST_F(Receive, TextWithoutAStartMarkerKeepsOnlyWhatCouldBeginOne) {
    host.Deliver(
        "\x02"
        "ab" +
        std::string(100000, 'z') + "<Msg");
    host.NoByte();
    EXPECT_EQ(CallUntilDrained(), 1);
    // The start marker is five bytes long, with the blank, so the last four bytes are enough to
    // complete one that is cut by a pause. The 100000 others can be dropped without losing a
    // message.
    EXPECT_EQ(state.reader.Pending(), "<Msg");
    host.Deliver(" a></Msg>\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg a></Msg>");
}

TEST_F(Receive, PendingMessageBeyond64KiBIsDropped) {
    host.Deliver(
        "\x02"
        "ab<Msg Command=\"huge\" " +
        std::string(70000, 'x'));
    host.NoByte();
    EXPECT_EQ(CallUntilDrained(), 1);
    // After the drop no start marker is pending, so at most the four bytes that could begin one
    // are kept.
    EXPECT_LE(state.reader.Pending().size(), 4u);
    const Texts events = host.EventTexts();
    // The drop is reported once, with the beginning of the text cut to kMaxDamagedTextShown; the
    // filler read after it has no start marker and passes without an event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              kDamaged + ("<Msg Command=\"huge\" " + std::string(70000, 'x')).substr(0, pbx::kMaxDamagedTextShown));
    // The end marker of the dropped message now has no start before it and is skipped, so the next
    // message comes out clean of it.
    host.Deliver("</Msg>" + kRoomStatus + "\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    EXPECT_EQ(Call(), 1);
}

TEST_F(Receive, DroppedPendingMessageRestartsAtALaterStartMarker) {
    host.Deliver(
        "\x02"
        "ab<Msg Command=\"huge\" " +
        std::string(70000, 'x') + "<Msg Command=\"late\"");
    host.NoByte();
    EXPECT_EQ(CallUntilDrained(), 1);
    // Dropping the oversized message must not take the later one with it: its start is kept and
    // the rest of the frame completes it.
    EXPECT_EQ(state.reader.Pending(), "<Msg Command=\"late\"");
    host.Deliver("></Msg>\x03");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, "<Msg Command=\"late\"></Msg>");
}

TEST_F(Receive, MessageArrivingInManyPiecesBelowTheLimitIsCutWhole) {
    std::string body = "<Msg Command=\"RoomStatus\" Sequence=\"1\">";
    host.Deliver(
        "\x02"
        "ab" +
        body);
    host.NoByte();
    EXPECT_EQ(Call(), 1);
    std::string expected = body;
    for (int i = 0; i < 200; ++i) {
        // Each piece ends in half an end marker that the next piece does not complete, so the
        // reader must hold the half without cutting there. The 200 pieces come to 6690 bytes, well
        // below the limit.
        const std::string piece = "<Data Field=\"F" + std::to_string(i) + "\" Value=\"v\"/></Ms";
        expected += piece;
        host.Deliver(piece);
        host.NoByte();
        EXPECT_EQ(Call(), 1);
    }
    host.Deliver("g></Msg>\x03");
    expected += "g></Msg>";
    // The "g>" completes the half marker of the last piece and ends the message there; the further
    // end marker delivered with it belongs to no message. The 6 below is the length of the marker.
    ASSERT_EQ(Call(), 0);
    // The first end marker closes the message: the pieces end with "</Ms" + "g>" only at the end.
    EXPECT_EQ(text, expected.substr(0, expected.find("</Msg>") + 6));
}

TEST_F(Receive, OneCallReadsAtMostItsBoundOfBytesWhateverTheyAre) {
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"noise outside frames", std::string(3 * pbx::kMaxBytesPerCall, '\xFF')},
        {"a run of STX", std::string(3 * pbx::kMaxBytesPerCall, '\x02')},
        {"one long frame",
         "\x02"
         "ab" +
             std::string(3 * pbx::kMaxBytesPerCall, 'q')},
    };
    for (const auto& c : cases) {
        Reader r(os);
        r.line.Deliver(c.line);
        std::string out;
        EXPECT_EQ(r.Call(out), 1) << c.name;
        // Noise and STX bytes count towards the bound like text does, one read each, so a line
        // that never falls silent cannot keep a call from returning.
        EXPECT_EQ(r.line.readCalls, static_cast<int>(pbx::kMaxBytesPerCall)) << c.name;
        EXPECT_LE(r.state.reader.Pending().size(), pbx::kMaxBytesPerCall) << c.name;
    }
}

TEST_F(Receive, MessagesOfAFrameLongerThanOneCallsBoundAllComeOut) {
    Texts sent;
    std::string frame;
    // More than three calls' worth of text, so a call can stop in the middle of a message and the
    // next must go on from there. The CR LF between messages is text before a start marker and is
    // dropped.
    for (int i = 0; frame.size() < 3 * pbx::kMaxBytesPerCall; ++i) {
        sent.push_back("<Msg Command=\"RoomStatus\" Sequence=\"" + std::to_string(i) + "\"></Msg>");
        frame += sent.back() + "\r\n";
    }
    const Texts got = AllMessages(os, [&](pbxtest::ScriptedHost& h) { h.DeliverFrame(frame); });
    EXPECT_EQ(got, sent);
}

TEST_F(Receive, PendingTextStaysBoundedWhenEveryReadEndsInAFatalError) {
    host.Deliver(
        "\x02"
        "ab<Msg Command=\"PostCharge\" ");
    // The 200 rounds deliver 200000 bytes, far more than the limit. The first fatal read closes
    // the frame, so the later bytes lie outside any frame and must not pile up.
    for (int i = 0; i < 200; ++i) {
        host.Deliver(std::string(1000, 'x'));
        host.FatalRead();
        EXPECT_EQ(Call(), -1);
        ASSERT_LE(state.reader.Pending().size(), pbx::kMaxPendingMessage + 1000) << "after " << i + 1 << " reads";
    }
}

TEST_F(Receive, MessagesCutOutBeforeAFatalReadAreHandedOutByTheNextCalls) {
    host.Deliver(
        "\x02"
        "ab" +
        kRoomStatus + kRoomStatus);
    host.FatalRead();
    // The fatal result comes before the messages already queued. They are kept, unlike a half
    // message, and the next two calls return them.
    EXPECT_EQ(Call(), -1);
    EXPECT_EQ(text, "unchanged");
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(text, kRoomStatus);
    ASSERT_EQ(Call(), 0);
    EXPECT_EQ(Call(), 1);
}

TEST(FindNoCase, Table) {
    struct Case {
        const char* pattern;
        std::string text;
        // The offset counts from the beginning of the text, not from start: searching from 1 finds
        // the second end marker at 6. A start below zero or past the end gives -1, an empty
        // pattern matches at start itself, and the accented pair 0x9A and 0x8A counts as one
        // letter in two cases.
        int32_t start, offset;
    } cases[] = {
        {"<msg ", "ab<MSG x", 0, 2}, {"<msg ", "ab<MSG x", 3, -1}, {"</Msg>", "</MSG></msg>", 1, 6}, {"a", "", 0, -1},
        {"a", "a", 2, -1},           {"a", "a", -1, -1},           {"\x9A", "X\x8A", 0, 1},          {"", "abc", 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx::FindNoCase(c.pattern, c.text, c.start), c.offset) << c.pattern << " in " << c.text;
}

}  // namespace
