// SPDX-License-Identifier: MIT
// Acknowledgement wait: answers, other traffic during the wait, the time limit and stops.
#include "link/await_ack.h"

#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

class AwaitAck : public pbxtest::DriverFixture {
protected:
    pbx::Result Wait(int32_t sequence) { return pbxtest::AwaitAcknowledgement(facade, state, sequence); }
};

TEST_F(AwaitAck, AnswersOfTheExchange) {
    struct Case {
        std::string answer;
        pbx::Result result;
        Texts events;
    } cases[] = {
        {pbxtest::ExchangeAck(5), pbx::kOk, {"Primljen je ACK"}},
        {pbxtest::ExchangeAck(5, "true"), pbx::kOk, {"Primljen je ACK"}},
        {pbxtest::ExchangeAck(5, "True"), pbx::kOk, {"Primljen je ACK"}},
        {pbxtest::ExchangeAck(5, "FALSE", "99", "Unsupported command"),
         pbx::kRefused,
         {"Primljen je odgovor gre\x9Ake 99:Unsupported command"}},
        {pbxtest::ExchangeAck(5, "True "), pbx::kRefused, {"Primljen je odgovor gre\x9Ake 0:OK"}},
        {pbxtest::ExchangeAck(5, "yes", "", ""), pbx::kRefused, {"Primljen je odgovor gre\x9Ake :"}},
        {"<msg command=\"acknowledgment\" sequence=\"5\"><data field=\"success\" value=\"TRUE\"/></msg>",
         pbx::kOk,
         {"Primljen je ACK"}},
        {"<MSG COMMAND=\"ACKNOWLEDGMENT\" SEQUENCE=\"5\"><DATA FIELD=\"ERRORCODE\" VALUE=\"7\"/>"
         "<DATA FIELD=\"ERRORMSG\" VALUE=\"busy\"/><DATA FIELD=\"SUCCESS\" VALUE=\"FALSE\"/></MSG>",
         pbx::kRefused,
         {"Primljen je odgovor gre\x9Ake 7:busy"}},
        // The last occurrence of a field counts.
        {"<Msg Command=\"Acknowledgment\" Sequence=\"5\"><Data Field=\"Success\" Value=\"FALSE\"/>"
         "<Data Field=\"Success\" Value=\"TRUE\"/></Msg>",
         pbx::kOk,
         {"Primljen je ACK"}},
        // Without a "Success" element the exchange did not confirm the message.
        {"<Msg Command=\"Acknowledgment\" Sequence=\"5\"><Data Field=\"ErrorCode\" Value=\"3\"/></Msg>",
         pbx::kRefused,
         {"Primljen je odgovor gre\x9Ake 3:"}},
        {"<Msg Command=\"Acknowledgment\" Sequence=\"5\"></Msg>", pbx::kRefused, {"Primljen je odgovor gre\x9Ake :"}},
        // Another Sequence ends the wait at once, with nothing logged or dispatched.
        {pbxtest::ExchangeAck(6), pbx::kNothing, {}},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        h.DeliverFrame(c.answer);
        EXPECT_EQ(pbxtest::AwaitAcknowledgement(f, s, 5), c.result) << c.answer;
        Texts expected = {"Primljen je paket: " + c.answer};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(h.EventTexts(), expected) << c.answer;
        EXPECT_TRUE(h.writes.empty()) << "an acknowledgement is not answered";
    }
}

TEST_F(AwaitAck, EventsCarryTheTimeTheWaitBegan) {
    os.localTime = {2024, 1, 31, 12, 0, 0};
    host.onRead = [&] { os.localTime = {2024, 1, 31, 12, 0, 9}; };
    host.DeliverFrame(pbxtest::ExchangeAck(1));
    EXPECT_EQ(Wait(1), pbx::kOk);
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_DOUBLE_EQ(host.events[1].at.value, 45322.5);
}

TEST_F(AwaitAck, OtherMessagesDuringTheWaitAreServed) {
    const std::string roomStatus = "<Msg Command=\"RoomStatus\" Sequence=\"40\"></Msg>";
    host.DeliverFrame(roomStatus);
    host.NoByte();
    host.DeliverFrame(pbxtest::ExchangeAck(2));
    state.activity.Touch(11);
    EXPECT_EQ(Wait(2), pbx::kOk);
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(40)});
    EXPECT_EQ(host.EventTexts(), (Texts{"Primljen je paket: " + roomStatus, "Primljena je poruka RoomStatus",
                                        "Primljen je paket: " + pbxtest::ExchangeAck(2), "Primljen je ACK"}));
    EXPECT_EQ(state.inbound.LastSequence(), 40);
}

TEST_F(AwaitAck, TextWithoutMsgElementEndsTheWaitUnhandled) {
    // The splitter cuts it out, but its start tag never closes, so there is no element at all.
    host.DeliverFrame("<Msg Command=\"RoomStatus\" Sequence=\"3\" x=\"</Msg>");
    host.DeliverFrame(pbxtest::ExchangeAck(1));
    EXPECT_EQ(Wait(1), pbx::kNothing);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(host.events.size(), 1u);
}

TEST_F(AwaitAck, StopBeforeTheFirstReadReadsNothing) {
    host.stopAtCall = 1;
    host.DeliverFrame(pbxtest::ExchangeAck(1));
    EXPECT_EQ(Wait(1), pbx::kNothing);
    EXPECT_EQ(host.readCalls, 0);
    EXPECT_TRUE(facade.StopSeen());
}

// Silence on the line: the clock jumps by the given time at the first read; when the limit has
// not passed, the wait asks the host again, and the host then asks to stop.
TEST_F(AwaitAck, TimeLimitCountsWholeSecondsFromTheStartOfTheWait) {
    struct Case {
        int64_t silenceMs;
        int32_t readAnswer;
        pbx::Result result;
        bool endedAtFirstRead;
    } cases[] = {
        {10999, 1, pbx::kNothing, false},   {11000, 1, pbx::kNothing, true},
        {86400000, 1, pbx::kNothing, true}, {0, -99, pbx::kFatal, true},  // the line is gone: the wait ends at once
        {11000, -99, pbx::kFatal, true},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbxtest::FakePlatform p;
        pbx::DriverState s;
        pbx::Host f(h.Record(), p);
        p.clockMs = 50000;
        h.readIdleAnswer = c.readAnswer;
        h.onRead = [&] { p.clockMs = 50000 + c.silenceMs; };
        h.stopAtCall = 2;
        EXPECT_EQ(pbxtest::AwaitAcknowledgement(f, s, 1), c.result) << c.silenceMs << " " << c.readAnswer;
        EXPECT_EQ(h.stopCalls, c.endedAtFirstRead ? 1 : 2) << c.silenceMs << " " << c.readAnswer;
        // A wait the stop ended says so; one that ended on its limit or the dead line leaves that to the loop.
        EXPECT_EQ(h.EventTexts(), c.endedAtFirstRead ? Texts{}
                                                     : Texts{"Odgovor nije do\xE8"
                                                             "ekan: rad je zaustavljen"})
            << c.silenceMs << " " << c.readAnswer;
    }
}

TEST_F(AwaitAck, TrafficDoesNotExtendTheLimit) {
    // Status messages keep arriving, four seconds apart: they are handled, but the limit is
    // looked at after each one, so the stream cannot hold the wait past it.
    os.clockMs = 0;
    host.onWrite = [&](const std::string&) { os.clockMs += 4000; };
    for (int i = 0; i < 5; ++i)
        host.DeliverFrame("<Msg Command=\"RoomStatus\" Sequence=\"" + std::to_string(i) + "\"></Msg>");
    EXPECT_EQ(Wait(1), pbx::kNothing);
    EXPECT_EQ(host.writes.size(), 3u) << "at 12 s the wait ends";
    EXPECT_EQ(host.stopCalls, 3) << "no further look after the limit";
    EXPECT_FALSE(host.ScriptDrained()) << "the rest waits for the loop";
}

}  // namespace
