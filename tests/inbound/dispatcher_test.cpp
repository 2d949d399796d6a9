// SPDX-License-Identifier: MIT
// Inbound message dispatcher: Sequence watching, command table and results.
#include "inbound/dispatcher.h"

#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

// The texts go in unescaped, so callers must pass only what may stand inside a quoted attribute.
std::string Message(const std::string& command, const std::string& sequence) {
    return "<Msg Command=\"" + command + "\" Sequence=\"" + sequence + "\"></Msg>";
}

class Dispatcher : public pbxtest::DriverFixture {
protected:
    // Works on the fixture's host and state, which last for the whole test: a sequence seen in one
    // call is the starting point of the next. The table tests build their own host and state for
    // each case instead.
    pbx::Result Handle(const std::string& message) {
        return pbx::HandleInboundMessage(facade, state.inbound, state.activity, state.numbering, message);
    }
};

TEST_F(Dispatcher, GapWarningTable) {
    // A warning names the range from last + 1 to sequence - 1, and only if that range is not
    // empty: 9 after 5 gives 6 to 8, while 6 after 5 gives none. A repeated or lower number is
    // accepted silently and becomes the new last one. After -1 even a jump to 900 passes without a
    // warning, whereas -5 to -2 is reported.
    struct Case {
        int32_t last;
        std::string sequence;
        std::vector<std::string> warnings;
        int32_t lastAfter;
    } cases[] = {
        {5, "9", {"Upozorenje - Nisu primljeni paketi od sekvence 6 do 8"}, 9},
        {5, "7", {"Upozorenje - Nisu primljeni paketi od sekvence 6 do 6"}, 7},
        {5, "6", {}, 6},
        {5, "5", {}, 5},
        {5, "3", {}, 3},
        {-1, "900", {}, 900},
        {0, "2147483647", {"Upozorenje - Nisu primljeni paketi od sekvence 1 do 2147483646"}, INT32_MAX},
        {INT32_MAX, "0", {}, 0},
        {INT32_MAX, "99999999999", {}, INT32_MAX},  // saturates: no overflow, no warning
        {-5, "-2", {"Upozorenje - Nisu primljeni paketi od sekvence -4 do -3"}, -2},
        {INT32_MIN, "0", {"Upozorenje - Nisu primljeni paketi od sekvence -2147483647 do -1"}, 0},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        s.inbound.Saw(c.last);
        pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering, Message("RoomStatus", c.sequence));
        Texts expected = c.warnings;
        // The received line is expected for each case and comes after the warning, if there is
        // one.
        expected.push_back("Primljena je poruka RoomStatus");
        EXPECT_EQ(h.EventTexts(), expected) << c.last << " then " << c.sequence;
        EXPECT_EQ(s.inbound.LastSequence(), c.lastAfter) << c.last << " then " << c.sequence;
    }
}

TEST_F(Dispatcher, RoomStatusWithAGapIsWarnedLoggedAndAcknowledged) {
    state.inbound.Saw(5);
    EXPECT_EQ(Handle(Message("RoomStatus", "9")), pbx::kOk);
    EXPECT_EQ(host.EventTexts(),
              (Texts{"Upozorenje - Nisu primljeni paketi od sekvence 6 do 8", "Primljena je poruka RoomStatus"}));
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(9)});
    // Both lines carry the same time, even though they are logged separately.
    EXPECT_EQ(host.events[0].at.value, host.events[1].at.value);
}

// Names are compared whole and without regard to case. A trailing space, a missing last letter or
// an extra one is enough for a refusal, and the accepted spelling is "Deliviered", not the usual
// English one.
TEST_F(Dispatcher, CommandTable) {
    struct Case {
        std::string command;
        bool accepted;
    } cases[] = {
        {"RoomStatus", true},
        {"WakeUpStatus", true},
        {"GuestTextMessageDeliviered", true},
        {"GuestTextMessageDeleted", true},
        {"GuestBillRequest", true},
        {"roomstatus", true},
        {"GUESTBILLREQUEST", true},
        {"GuestTextMessageDelivered", false},  // one letter fewer
        {"GuestTextMessageDeliviereD ", false},
        {"GuestTextMessageDeliviere", false},
        {"GuestTextMessageDelivieredX", false},
        {"GuestTextMessageDeliwiered", false},
        {"Room Status", false},
        {"", false},
        {"CheckIn", false},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        // Refusing a command is still kOk: the message has been dealt with once the negative
        // acknowledgement is written.
        EXPECT_EQ(pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering, Message(c.command, "4")), pbx::kOk)
            << c.command;
        EXPECT_EQ(h.writes,
                  Texts{c.accepted ? pbxtest::PositiveAck(4) : pbxtest::NegativeAck(4, "Unsupported command")})
            << c.command;
        // The command is logged as it was sent, whether it is accepted or refused.
        EXPECT_EQ(h.EventTexts(), Texts{"Primljena je poruka " + c.command});
    }
}

TEST_F(Dispatcher, AcknowledgmentInAnyCaseIsIgnored) {
    // The acknowledgements below carry sequence 10. Had they been watched like other messages,
    // they would give a warning for 4 to 9 and leave 10 as the last sequence; it has to stay 3.
    state.inbound.Saw(3);
    for (const char* command : {"Acknowledgment", "ACKNOWLEDGMENT", "acknowledgment", "aCkNoWlEdGmEnT"}) {
        EXPECT_EQ(Handle(Message(command, "10")), pbx::kOk);
    }
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(state.inbound.LastSequence(), 3);
}

TEST_F(Dispatcher, LowerCaseNamesEverywhere) {
    // Element, attribute and field names are all matched without regard to case. The charge of 1
    // alone makes the call postable, as neither duration nor impulses are given.
    EXPECT_EQ(Handle("<msg command=\"postcharge\" sequence=\"2\"><data field=\"callingnumber\" value=\"7\"/>"
                     "<data field=\"charge\" value=\"1\"/><data field=\"date\" value=\"2020-01-01\"/></msg>"),
              pbx::kOk);
    EXPECT_EQ(host.EventTexts().front(), "Primljena je poruka postcharge");
    EXPECT_EQ(host.charges.size(), 1u);
}

TEST_F(Dispatcher, SequenceConversion) {
    // Leading blanks and a sign are accepted, then digits up to the first other character: "  12a"
    // gives 12. No digits or no attribute gives 0, and a number too large stops at INT32_MAX.
    struct Case {
        std::string attribute;
        int32_t sequence;
    } cases[] = {{"Sequence=\"  12a\"", 12},
                 {"Sequence=\"x\"", 0},
                 {"", 0},
                 {"Sequence=\"-7\"", -7},
                 {"Sequence=\"99999999999\"", INT32_MAX},
                 {"Sequence=\"+3\"", 3}};
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering,
                                  "<Msg Command=\"WakeUpStatus\" " + c.attribute + "></Msg>");
        EXPECT_EQ(s.inbound.LastSequence(), c.sequence) << c.attribute;
        // The reply repeats the converted number, not the text that was received.
        EXPECT_EQ(h.writes, Texts{pbxtest::PositiveAck(c.sequence)}) << c.attribute;
    }
}

TEST_F(Dispatcher, TextWithoutMsgIsRefusedWithSequenceZero) {
    state.inbound.Saw(8);
    for (const std::string& text :
         {std::string("<Other Command=\"RoomStatus\" Sequence=\"4\"/>"), std::string("garbage"), std::string("")}) {
        // The fixture's host keeps adding to its lists, so they are emptied for each text.
        host.writes.clear();
        host.events.clear();
        EXPECT_EQ(Handle(text), pbx::kOk);
        EXPECT_EQ(host.EventTexts(), Texts{"Primljena je poruka "}) << text;
        // The first text has Sequence 4, but on an element other than Msg, so its attributes do
        // not count and the reply carries 0.
        EXPECT_EQ(host.writes, Texts{pbxtest::NegativeAck(0, "Unsupported command")}) << text;
        EXPECT_EQ(state.inbound.LastSequence(), 0);
    }
}

TEST_F(Dispatcher, BrokenTextIsReadAsFarAsItGoes) {
    // The Data element is left open and the end tag lacks its bracket, but the attributes of Msg
    // come before the damage and are enough for an answer.
    EXPECT_EQ(Handle("<Msg Command=\"RoomStatus\" Sequence=\"6\"><Data Field=\"x\"></Msg"), pbx::kOk);
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(6)});
}

TEST_F(Dispatcher, ReplyWriteFailuresBecomeTheResult) {
    struct Case {
        // Only -99 is fatal; other non-zero answers, positive or negative, are a failed write.
        // Both commands are tried because one is answered positively and the other negatively.
        int32_t answer;
        pbx::Result result;
    } cases[] = {{-99, pbx::kFatal}, {1, pbx::kWriteFailed}, {-1, pbx::kWriteFailed}};
    for (const auto& c : cases) {
        for (const char* command : {"RoomStatus", "Nonsense"}) {
            pbxtest::ScriptedHost h;
            pbx::DriverState s;
            pbx::Host f(h.Record(), os);
            h.writeDefault = c.answer;
            EXPECT_EQ(pbx::HandleInboundMessage(f, s.inbound, s.activity, s.numbering, Message(command, "1")), c.result)
                << command << " " << c.answer;
        }
    }
}

}  // namespace
