// SPDX-License-Identifier: MIT
// Whole roads through Run: a call charge, a check-in, a silent exchange, a stop, and a day
// at the hotel that mixes them all.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/run.h"
#include "core/trace.h"
#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

using pbxtest::Data;
using pbxtest::PostCharge;
using pbxtest::SequenceOf;

// Drops the last two bytes without looking at them, so the argument must end in CR LF. The trace
// is expected to show a sent acknowledgement without its line end.
std::string WithoutLineEnd(const std::string& text) { return text.substr(0, text.size() - 2); }

class Roads : public pbxtest::DriverFixture {
protected:
    // The loop goes on until the host asks for a stop, so a test sets stopAtCall or stopWhen
    // before calling this.
    int32_t Run() { return pbx::RunDriver(host.Record(), state, os); }
};

TEST_F(Roads, OneCallCharge) {
    const std::string message = PostCharge(7, "101");
    // A frame made by hand: STX, two bytes that are not text, the message with its CR LF, ETX. The
    // value "zz" of the two bytes must not matter, and the event below is expected to begin right
    // at the message.
    host.Deliver(
        "\x02"
        "zz" +
        message + "\r\n\x03");
    host.stopAtCall = 3;  // Run's first look, the request step's look, the end of the first pass
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(7)});
    EXPECT_EQ(host.EventTexts(), (Texts{"Primljen je paket: " + message, "Primljena je poruka PostCharge",
                                        "Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n"}));
    ASSERT_EQ(host.charges.size(), 1u);
    EXPECT_EQ(host.charges[0].kind, 105);
    // The host receives the time of the call in two parameters, and both must be the same pointer,
    // not two equal values.
    EXPECT_TRUE(host.charges[0].sameTimePointer);
    EXPECT_EQ(host.charges[0].impulses, 3);
    EXPECT_DOUBLE_EQ(host.charges[0].charge, 1.5);
    // Durations are counted in days, so a call of 75 seconds is 75 / 86400, about 0.000868.
    EXPECT_DOUBLE_EQ(host.charges[0].duration.value, 75 / 86400.0);
    EXPECT_EQ(host.charges[0].callingNumber, "101");
    EXPECT_EQ(host.charges[0].calledNumber, "0123456");
    const std::string ack = WithoutLineEnd(pbxtest::PositiveAck(7));
    // The received text keeps its CR LF in front of the dump, so the RX entry runs over two lines
    // of the file, while the TX entry stays on one. The event above shows the same message without
    // its line end.
    EXPECT_EQ(TraceFile(),
              "10:15:30 Pokretanje komunikacije\r\n"
              "10:15:30 RX: " +
                  message + "\r\n (" + pbx::HexDump(message + "\r\n") +
                  ")\r\n"
                  "10:15:30 TX: " +
                  ack + " (" + pbx::HexDump(ack) + ")\r\n");
    EXPECT_EQ(state.inbound.LastSequence(), 7);
}

TEST_F(Roads, MessageReceivedSetsTheActivityClockAndOnlyOneIsHandledPerPass) {
    // Both messages arrive in one frame, so the second is already complete when the first is
    // answered. It has to wait in the reader's queue for a later pass.
    host.DeliverFrame(
        "<Msg Command=\"RoomStatus\" Sequence=\"1\"></Msg><Msg Command=\"RoomStatus\" Sequence=\"2\"></Msg>");
    host.stopAtCall = 3;
    os.clockMs = 5000;
    // The clock moves from 5000 to 9000 during the read. A final value of 9000 therefore proves
    // that the activity clock was set when the message came in, not when Run started.
    host.onRead = [&] { os.clockMs = 9000; };
    Run();
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(1)});
    EXPECT_EQ(state.reader.Queued(), 1u);
    EXPECT_EQ(state.activity.LastMs(), 9000);
}

TEST_F(Roads, OneCheckInAndThePassGoesOnToRead) {
    // The literals are split after a hex escape because an escape takes in all the hex digits that
    // follow: "\x8Earko" would be read as \x8EA and not as \x8E and an "a". The empty last field
    // is the language.
    host.guests["101"] = {"7",
                          "\x8E"
                          "arko",
                          "\xC8"
                          "a\xE8i\xE6",
                          ""};
    host.queue.push_back({"66", "101"});
    // The answer is put on the line inside the write itself, so it is there before the driver
    // starts to wait. SequenceOf copies the number from the message just sent, and the test for
    // CheckIn keeps the later acknowledgement, which also comes through here, from delivering the
    // frames again.
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") != std::string::npos) {
            host.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text)));
            host.DeliverFrame("<Msg Command=\"RoomStatus\" Sequence=\"3\"></Msg>");
        }
    };
    host.stopWhen = [&] { return host.writes.size() >= 2; };  // at the end of the first pass
    Run();
    ASSERT_EQ(host.writes.size(), 2u);
    // Accented letters go out as plain ones, and a guest without a language is announced with EN.
    EXPECT_NE(
        host.writes[0].find("<Data Field=\"FirstName\" Value=\"Zarko\"/><Data Field=\"LastName\" Value=\"Cacic\"/>"
                            "<Data Field=\"Language\" Value=\"EN\"/>"),
        std::string::npos);
    EXPECT_EQ(host.writes[1], pbxtest::PositiveAck(3)) << "the same pass reads the next message";
    const Texts events = host.EventTexts();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0],
              "Poslano je: Prijava za  \x8E"
              "arko \xC8"
              "a\xE8i\xE6, za telefon 101");
    EXPECT_EQ(events[2], "Primljen je ACK");
    EXPECT_EQ(host.completed.size(), 1u);
    // Completed after the answer, before the next read.
    const auto complete = std::find(host.journal.begin(), host.journal.end(), "CompleteRequest 101");
    // The journal holds the calls in order, so comparing positions compares times. Completion is
    // checked above, so its entry exists, and a missing ACK entry would give end() and fail the
    // comparison.
    const auto ack = std::find(host.journal.begin(), host.journal.end(), "LogEvent Primljen je ACK");
    EXPECT_LT(ack, complete);
}

TEST_F(Roads, SilentExchangeRunsTheTimeoutProcedure) {
    host.queue.push_back({"66", "101"});
    // A last sequence of 30 before the run makes the reset to -1 visible afterwards.
    state.inbound.Saw(30);
    state.numbering = pbx::Numbering(4);
    // Each read moves the clock on by a second, so the wait reaches its time limit without any
    // real waiting.
    host.onRead = [&] { os.clockMs += 1000; };
    host.stopWhen = [&] { return host.pollCalls >= 2; };
    Run();
    EXPECT_EQ(host.EventTexts().back(), "Istek vremena za odgovor: Telefonska Centrala se ne odaziva");
    EXPECT_EQ(host.alarms, std::vector<int32_t>{1});
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(TraceTexts().back(), "Timeout: Komunikacija je prekinuta");
    // The numbering goes on: Sequence 4 may still be answered late and must not be used again.
    EXPECT_EQ(state.numbering.Next(), 5);
    EXPECT_TRUE(state.numbering.Unanswered(4));
    EXPECT_EQ(state.inbound.LastSequence(), -1);
    // A request that got no answer is completed all the same, so it does not stay with the host.
    EXPECT_EQ(host.completed.size(), 1u);
    // The timeout ends the pass: no read after the wait in that pass.
    const auto timeout = std::find(host.journal.begin(), host.journal.end(),
                                   "LogEvent Istek vremena za odgovor: Telefonska Centrala se ne odaziva");
    // The alarm and the reset must follow the event directly, in this order, with no other call
    // between them.
    EXPECT_EQ(*(timeout + 1), "SetLinkAlarm 1");
    EXPECT_EQ(*(timeout + 2), "ResetLink");
}

TEST_F(Roads, FatalWriteOfACheckInRunsTheTimeoutProcedure) {
    host.queue.push_back({"77", "101"});
    // Here no hook moves the clock, so the alarm and the reset come from the failed write and not
    // from a wait that ran out.
    host.writeDefault = -99;
    host.stopWhen = [&] { return host.pollCalls >= 2; };
    Run();
    EXPECT_EQ(host.alarms, std::vector<int32_t>{1});
    EXPECT_EQ(host.resets, 1);
}

TEST_F(Roads, StopIsNotATimeout) {
    struct Case {
        const char* when;
        std::function<void(pbxtest::ScriptedHost&)> arrange;
    } cases[] = {
        {"before the request step", [](pbxtest::ScriptedHost& h) { h.stopAtCall = 2; }},
        {"during the wait",
         [](pbxtest::ScriptedHost& h) {
             // The request is sent and the stop comes up right after that write, so the wait has
             // to end without an answer and without being taken for a timeout.
             h.queue.push_back({"66", "101"});
             h.stopWhen = [&h] { return !h.writes.empty(); };
         }},
        {"after an unknown request",
         [](pbxtest::ScriptedHost& h) {
             h.queue.push_back({"99", "101"});
             h.stopWhen = [&h] { return !h.completed.empty(); };
         }},
    };
    // Each case gets a host and a state of its own, because counters, queues and alarms left by
    // one case would falsify the next.
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        s.numbering = pbx::Numbering(9);
        c.arrange(h);
        EXPECT_EQ(pbx::RunDriver(h.Record(), s, os), 0) << c.when;
        EXPECT_TRUE(h.alarms.empty()) << c.when;
        EXPECT_EQ(h.resets, 0) << c.when;
        for (const auto& e : h.EventTexts()) EXPECT_EQ(e.find("Istek vremena"), std::string::npos) << c.when;
        // One poll means that the stop took effect within the first pass and no second pass began.
        EXPECT_EQ(h.pollCalls, 1) << c.when;
    }
}

// A day at the hotel: check-ins and check-outs, charges during waits and between them, a
// refused check-out, an outage and recovery, a silent exchange, a refused charge, a gap, a stop.
TEST_F(Roads, ADayAtTheHotel) {
    const std::string sime = "\x8Aime", djurdjevic =
                                            "\xD0ur\xF0"
                                            "evi\xE6";
    host.guests["101"] = {"7",
                          "\x8E"
                          "arko",
                          "\xC8"
                          "a\xE8i\xE6",
                          "HR"};
    host.guests["102"] = {"8", "Ana", "Horvat", ""};
    host.guests["103"] = {"9", sime, djurdjevic, ""};
    host.queue = {{"66", "101"}, {"77", "102"}};
    // One answer per pass: 1 and 2 serve the two queued requests, 3 brings a charge, 4 to 6 are
    // the outage, 7 is the recovery, 8 has the silent exchange, 9 the refused charge, 10 the gap,
    // and 11 the stop. The cases in onPoll count the same passes, so the two must be changed
    // together.
    host.pollAnswers = {0, 0, 0, -1, -1, -1, 1, 0, 0, 0, 0};
    const std::string chargeDuringWait = PostCharge(1, "101");
    // The amount has a decimal comma here and a point in the charge after the gap. Both must be
    // read as fractions, this one as 2.25.
    const std::string chargeBetween = PostCharge(2, "102", "2,25");
    // Put together by hand because it has to lack the room number, which is what the negative
    // acknowledgement names.
    const std::string refusedCharge = "<Msg Command=\"PostCharge\" Sequence=\"3\">" + Data("Charge", "1") + "</Msg>";
    const std::string chargeAfterGap = PostCharge(5, "103", "0.99");
    // The answers are built before anything is sent, so they rely on a fresh state numbering its
    // messages from 0: the check-in is 0 and the check-out 1.
    const std::string acceptIn = pbxtest::ExchangeAck(0);
    const std::string refuseOut = pbxtest::ExchangeAck(1, "FALSE", "12", "Room blocked");

    host.onWrite = [&](const std::string& text) {
        if (text.find("Command=\"CheckIn\"") != std::string::npos && text.find("\"101\"") != std::string::npos) {
            // The charge goes in ahead of the answer, so the driver must post and acknowledge it
            // while it is still waiting for the check-in's own answer.
            host.DeliverFrame(chargeDuringWait);
            host.DeliverFrame(acceptIn);
        } else if (text.find("Command=\"CheckOut\"") != std::string::npos) {
            host.DeliverFrame(refuseOut);
        }
        // Room 103's check-in is never answered.
    };
    host.onPoll = [&] {
        switch (host.pollCalls) {
            case 3: host.DeliverFrame(chargeBetween); break;
            case 8:
                host.queue.push_back({"76", "103"});
                // From here each read costs a second, which lets the unanswered check-in run out
                // of time. The next pass removes the hook so that the clock stands still again.
                host.onRead = [&] { os.clockMs += 1000; };
                break;
            case 9:
                host.onRead = nullptr;
                host.DeliverFrame(refusedCharge);
                break;
            case 10: host.DeliverFrame(chargeAfterGap); break;
            default: break;
        }
    };
    host.stopWhen = [&] { return host.pollCalls >= 11; };

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(host.EventTexts(), (Texts{
                                     "Poslano je: Prijava za  \x8E"
                                     "arko \xC8"
                                     "a\xE8i\xE6, za telefon 101",
                                     "Primljen je paket: " + chargeDuringWait,
                                     "Primljena je poruka PostCharge",
                                     "Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n",
                                     "Primljen je paket: " + acceptIn,
                                     "Primljen je ACK",
                                     "Poslano je: Odjava Ana Horvat, za telefon 102",
                                     "Primljen je paket: " + refuseOut,
                                     "Primljen je odgovor gre\x9Ake 12:Room blocked",
                                     "Primljen je paket: " + chargeBetween,
                                     "Primljena je poruka PostCharge",
                                     "Razgovor 102: 0123456 22.05.2017 07:09:12       2.25\n",
                                     "Prekinuta je veza sa telefonskom centralom",
                                     "Ponovo je uspostavljena veza sa telefonskom centralom",
                                     "Poslano je: Prijava za  " + sime + " " + djurdjevic + ", za telefon 103",
                                     "Istek vremena za odgovor: Telefonska Centrala se ne odaziva",
                                     "Primljen je paket: " + refusedCharge,
                                     "Primljena je poruka PostCharge",
                                     "Primljen je paket: " + chargeAfterGap,
                                     "Upozorenje - Nisu primljeni paketi od sekvence 4 do 4",
                                     "Primljena je poruka PostCharge",
                                     "Razgovor 103: 0123456 22.05.2017 07:09:12       0.99\n",
                                 }));
    // The outage raises the alarm, the recovery clears it, and the silent exchange raises it
    // again. The link is reset for the outage and for the timeout, but not for the recovery.
    EXPECT_EQ(host.alarms, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(host.resets, 2);

    // Every request completed exactly once, every valid charge posted exactly once.
    ASSERT_EQ(host.completed.size(), 3u);
    // The refused check-out of 102 and the unanswered check-in of 103 count as completed too, just
    // like the accepted request.
    EXPECT_EQ(host.completed[0].room, "101");
    EXPECT_EQ(host.completed[1].room, "102");
    EXPECT_EQ(host.completed[2].room, "103");
    ASSERT_EQ(host.charges.size(), 3u);
    EXPECT_EQ(host.charges[0].callingNumber, "101");
    EXPECT_EQ(host.charges[1].callingNumber, "102");
    EXPECT_DOUBLE_EQ(host.charges[1].charge, 2.25);
    EXPECT_EQ(host.charges[2].callingNumber, "103");

    // Two numberings run side by side: the driver's own messages are 0, 1 and 2, while the
    // acknowledgements repeat the exchange's 1, 2, 3 and 5.
    ASSERT_EQ(host.writes.size(), 7u);
    EXPECT_EQ(SequenceOf(host.writes[0]), 0);
    EXPECT_EQ(host.writes[1], pbxtest::PositiveAck(1));
    EXPECT_EQ(SequenceOf(host.writes[2]), 1);
    EXPECT_EQ(host.writes[3], pbxtest::PositiveAck(2));
    EXPECT_NE(host.writes[4].find("Command=\"CheckIn\" Sequence=\"2\""), std::string::npos)
        << "the numbering goes on after the outage";
    // One accented letter may become two plain ones: 0xD0 turns into "Dj" and 0xF0 into "dj",
    // while 0x8A is a single "S".
    EXPECT_NE(host.writes[4].find("Value=\"Sime\"/><Data Field=\"LastName\" Value=\"Djurdjevic\""), std::string::npos);
    EXPECT_EQ(host.writes[5], pbxtest::NegativeAck(3, "Room number missing"));
    EXPECT_EQ(host.writes[6], pbxtest::PositiveAck(5));
    // The warning names only sequence 4, so the refused message 3 counted as received even though
    // it posted nothing.
    EXPECT_EQ(state.inbound.LastSequence(), 5);
}

}  // namespace
