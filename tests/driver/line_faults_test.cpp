// SPDX-License-Identifier: MIT
// Ordinary faults of a real line through Run: pauses inside frames, noise, resets with messages
// already received, late answers, lost acknowledgements, retransmissions, dead lines and a
// stream of traffic during a wait. Each case once lost or doubled a charge, or took a refused
// message for an accepted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <functional>
#include <new>
#include <stdexcept>

#include "driver/run.h"
#include "link/receive.h"
#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

using pbxtest::PostCharge;
using pbxtest::SequenceOf;

// Plays line faults to the driver through a scripted host and checks what was posted, written and
// logged. A test loads the host with bytes to read, requests and answers, and often hooks onWrite
// or onPoll so that the line reacts in the middle of a pass. The driver then runs on the calling
// thread until stopWhen holds, so each test needs a stop condition that its script can reach. Time
// is the clock of the fake platform, which tests move by hand to pass the answer limit without
// really waiting.
class LineFaults : public pbxtest::DriverFixture {
protected:
    // Each call goes on with the same state, so the numbering and the reader's contents carry over
    // when a test runs the driver twice.
    int32_t Run() { return pbx::RunDriver(host.Record(), state, os); }
    // Keeps posting order and duplicates, so comparing with an exact list catches lost, doubled
    // and reordered charges alike.
    Texts PostedRooms() const {
        Texts rooms;
        for (const auto& c : host.charges) rooms.push_back(c.callingNumber);
        return rooms;
    }
    // Compares whole texts, so an acknowledgement that differs in one byte is not counted.
    int Writes(const std::string& text) const {
        return static_cast<int>(std::count(host.writes.begin(), host.writes.end(), text));
    }
    int Events(const std::string& text) const {
        const Texts events = host.EventTexts();
        return static_cast<int>(std::count(events.begin(), events.end(), text));
    }
    // Stops Run once the line has given everything and nothing is left to cut out or handle.
    void StopWhenQuiet() {
        // Leftover noise in the reader does not hold up the stop, but an opened message does. A
        // test that ends with an unterminated "<Msg " would therefore never stop here and needs
        // its own condition.
        host.stopWhen = [&] {
            return host.ScriptDrained() && (state.reader.Queued() == 0) && host.queue.empty() &&
                   pbx::FindNoCase("<Msg ", state.reader.Pending(), 0) == -1;
        };
    }
    // The exchange leaves the message just written unanswered: the clock runs a second a reading
    // until the next pass begins.
    void LeaveUnanswered() {
        // With a second for each reading, the 12 s limit runs out after about a dozen readings.
        // The step must return to 0 at the next poll, or later messages would time out as well.
        // This replaces any onPoll the test has set.
        os.clockStepMs = 1000;
        host.onPoll = [&] { os.clockStepMs = 0; };
    }
};

TEST_F(LineFaults, APauseInsideAFrameLosesNothing) {
    const std::string first = PostCharge(1, "101");
    const std::string second = PostCharge(2, "102");
    // The literal is split after "\x02" because a hex escape takes every hex digit that follows,
    // and both "a" and "b" are hex digits. Joined, they would form one oversized character. The
    // other split literals here have the same reason.
    host.Deliver(
        "\x02"
        "ab" +
        first.substr(0, 50));
    host.NoByte();  // the host's buffer ran dry between bytes
    host.Deliver(first.substr(50) + "\r\n\x03");
    host.DeliverFrame(second);
    StopWhenQuiet();
    Run();
    EXPECT_EQ(PostedRooms(), (Texts{"101", "102"}));
    EXPECT_EQ(host.writes, (Texts{pbxtest::PositiveAck(1), pbxtest::PositiveAck(2)}));
}

TEST_F(LineFaults, LineNoiseCannotHoldRunAwayFromTheStopRequest) {
    host.readIdleAnswer = 0;  // a byte every time, and never one that opens a frame
    // A guard for a reader without a limit: such a reader would never return to the step that sees
    // the stop request, and the test would hang instead of failing.
    host.onRead = [&] {
        if (host.readCalls > 2000000) throw std::runtime_error("the reader never gave the loop back");
    };
    host.stopWhen = [&] { return host.pollCalls >= 3; };  // seen by the third pass's request step
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.pollCalls, 3);
    // The third poll already ends the run, so only the first two passes reach the read, and each
    // takes exactly kMaxBytesPerCall bytes from a line that never runs dry.
    EXPECT_EQ(host.readCalls, 2 * static_cast<int>(pbx::kMaxBytesPerCall)) << "one bounded read in each of two passes";
}

TEST_F(LineFaults, MessagesReceivedBeforeAResetAreStillHandled) {
    struct Case {
        const char* name;
        std::function<void(pbxtest::ScriptedHost&)> script;
        Texts posted;
    } cases[] = {
        {"a stale acknowledgement, then a charge, in the frame that answers a check-in",
         [](pbxtest::ScriptedHost& h) {
             h.queue.push_back({"66", "101"});
             h.onWrite = [&h](const std::string& text) {
                 // The acknowledgement carries the check-in's own Sequence plus 40, so it cannot
                 // match and the wait ends in a timeout. The charge behind it arrived before the
                 // reset and must survive it.
                 if (text.find("CheckIn") != std::string::npos)
                     h.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text) + 40) + PostCharge(3, "103"));
             };
         },
         {"103"}},
        {"three charges, then a check-in whose write meets a dead line",
         [](pbxtest::ScriptedHost& h) {
             h.DeliverFrame(PostCharge(1, "101") + PostCharge(2, "102") + PostCharge(3, "103"));
             // The request is queued from inside the write that acknowledges charge 1, so the
             // check-in goes out while charges 2 and 3 are still waiting to be handled.
             h.onWrite = [&h](const std::string& text) {
                 if (text.find("Sequence=\"1\"><Data Field=\"Success\"") != std::string::npos)
                     h.queue.push_back({"66", "201"});
             };
             // The answers are used up in the order of the writes: 0 lets the acknowledgement of
             // charge 1 out, and -99 fails the check-in that follows it.
             h.writeAnswers = {0, -99};
         },
         {"101", "102", "103"}},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        c.script(h);
        // A number of polls ends the run, not an empty reader, so a message that gets stuck shows
        // up as a failed check below and not as an endless loop.
        h.stopWhen = [&] { return h.pollCalls >= 12; };
        pbx::RunDriver(h.Record(), s, os);
        Texts posted;
        for (const auto& charge : h.charges) posted.push_back(charge.callingNumber);
        EXPECT_EQ(posted, c.posted) << c.name;
        EXPECT_EQ(h.resets, 1) << c.name << ": the timeout procedure ran";
        EXPECT_TRUE((s.reader.Queued() == 0)) << c.name;
    }
}

TEST_F(LineFaults, ALateAnswerIsNeverTakenForTheAnswerToALaterMessage) {
    // The exchange is slow with the first check-in and answers it during the second one's wait,
    // which it refuses.
    host.queue.push_back({"66", "101"});
    host.queue.push_back({"66", "102"});
    int checkIns = 0;
    Texts sequences;
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") == std::string::npos) return;
        sequences.push_back(std::to_string(SequenceOf(text)));
        if (++checkIns == 1) {
            LeaveUnanswered();
        } else {
            // The late answer is positive and the check-in's own answer is a refusal. If the
            // driver matched by arrival and not by Sequence, it would log an acceptance, which the
            // count of zero below would catch.
            host.DeliverFrame(pbxtest::ExchangeAck(std::stoi(sequences[0])));
            host.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text), "FALSE", "7", "Room blocked"));
        }
    };
    // Both requests are completed although neither was accepted: the first had no answer in time
    // and the second was refused.
    host.stopWhen = [&] { return host.completed.size() == 2 && host.ScriptDrained(); };
    Run();
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_NE(sequences[0], sequences[1]) << "a number that may still be answered is not used again";
    EXPECT_EQ(Events("Primljen je ACK"), 0);
    EXPECT_EQ(host.completed.size(), 2u);
}

TEST_F(LineFaults, AfterAnUnansweredMessageTheNumberingDoesNotRestartAtAnOutage) {
    host.queue.push_back({"66", "101"});
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") != std::string::npos) LeaveUnanswered();
    };
    // The first poll is ordinary and its pass sends the check-in that goes unanswered. The second
    // poll starts an outage, the third ends it, and the fourth stops the run, so the numbering
    // meets all three events that might reset it.
    host.pollAnswers = {0, -1, 1, 0};
    host.stopWhen = [&] { return host.pollCalls >= 4; };
    // Starting from 0 makes the numbers below exact: the check-in uses 0, so the next message must
    // carry 1.
    state.numbering = pbx::Numbering(0);
    Run();
    // Reading Next does not use the number up, since the check-out sent further down still carries
    // Sequence 1.
    EXPECT_EQ(state.numbering.Next(), 1) << "neither the timeout, the outage nor the recovery set it back";
    host.queue.push_back({"77", "101"});
    // The old condition must be replaced before the second run, because pollCalls has already
    // reached 4 and would stop it before the check-out is sent.
    host.stopWhen = [&] { return host.completed.size() == 2; };
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckOut") != std::string::npos) host.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text)));
    };
    Run();
    EXPECT_NE(host.writes.back().find("Sequence=\"1\""), std::string::npos);
    EXPECT_EQ(Events("Primljen je ACK"), 1);
}

TEST_F(LineFaults, ARetransmittedChargeIsAcknowledgedAgainButPostedOnce) {
    // For each case, posted plus repeats equals the number of frames, while the acknowledgements
    // always equal the frames. Three copies of one charge give one posting, two repeat events and
    // three acknowledgements.
    struct Case {
        const char* name;
        Texts frames;
        Texts posted;
        int repeats;
    } cases[] = {
        {"the same text twice", {PostCharge(4, "101"), PostCharge(4, "101")}, {"101"}, 1},
        {"another Sequence is another call", {PostCharge(4, "101"), PostCharge(5, "101")}, {"101", "101"}, 0},
        {"another time is another call",
         {PostCharge(4, "101"), PostCharge(4, "101", "1.50", "07:09:13")},
         {"101", "101"},
         0},
        {"three times", {PostCharge(4, "101"), PostCharge(4, "101"), PostCharge(4, "101")}, {"101"}, 2},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        // A new state for each case also empties the memory of posted charges. With a shared one,
        // Sequence 4 from the first case would count as a repeat in the next.
        pbx::DriverState s;
        for (const auto& f : c.frames) h.DeliverFrame(f);
        h.stopWhen = [&] { return h.ScriptDrained() && (s.reader.Queued() == 0); };
        pbx::RunDriver(h.Record(), s, os);
        Texts posted;
        for (const auto& charge : h.charges) posted.push_back(charge.callingNumber);
        EXPECT_EQ(posted, c.posted) << c.name;
        int acks = 0, repeats = 0;
        for (const auto& w : h.writes) acks += w.find("Value=\"TRUE\"") != std::string::npos;
        for (const auto& e : h.EventTexts())
            repeats += e ==
                       "Ponovljeni razgovor nije proknji\x9E"
                       "en dva puta: Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n";
        EXPECT_EQ(acks, static_cast<int>(c.frames.size())) << c.name << ": every copy is acknowledged";
        EXPECT_EQ(repeats, c.repeats) << c.name;
    }
}

TEST_F(LineFaults, AChargeWhoseAcknowledgementWasLostIsNotPostedTwice) {
    const std::string charge = PostCharge(9, "101");
    host.DeliverFrame(charge);
    host.writeAnswers = {5};  // the positive acknowledgement does not get out
    // The text is already in host.writes when the hook runs, even if the write fails. The size
    // check sends the copy once only; without it, every acknowledgement would bring another copy
    // and the run would not end.
    host.onWrite = [&](const std::string&) {
        if (host.writes.size() == 1) host.DeliverFrame(charge);  // the exchange sends it again
    };
    StopWhenQuiet();
    Run();
    EXPECT_EQ(PostedRooms(), Texts{"101"});
    // Both attempts count here, the failed one and the one that answers the copy. The exchange has
    // to get its acknowledgement even though nothing is posted the second time.
    EXPECT_EQ(Writes(pbxtest::PositiveAck(9)), 2);
    EXPECT_EQ(Events("Neuspjelo slanje paketa"), 1);
}

TEST_F(LineFaults, OnlyTheLast256ChargesAreRemembered) {
    // Charges 0 to 256 are one more than the memory holds, so the last one pushes out charge 0 and
    // leaves 1 to 256.
    for (int i = 0; i < 257; ++i) host.DeliverFrame(PostCharge(i, "101"));
    // The order of these two matters. Charge 0 is remembered anew when it is posted, which would
    // push out charge 1 and make that look new as well if it came second.
    host.DeliverFrame(PostCharge(1, "101"));  // 256 charges ago: still known
    host.DeliverFrame(PostCharge(0, "101"));  // 257 charges ago: forgotten, a new call
    StopWhenQuiet();
    Run();
    // 257 first postings, none for the known charge 1 and one for the forgotten charge 0 make 258.
    EXPECT_EQ(host.charges.size(), 258u);
}

TEST_F(LineFaults, AFailureWhileSplittingNeverHandsAMessageOutTwice) {
    // The host's event log fails once, at the receipt of the second message of a frame.
    std::string frame;
    for (int i = 1; i <= 3; ++i) frame += PostCharge(i, std::to_string(100 + i));
    host.DeliverFrame(frame);
    int receipts = 0;
    host.onEvent = [&](const std::string& text) {
        // The count passes 2 only once, so the failure does not come back when the driver goes on
        // with the rest of the frame.
        if (text.rfind("Primljen je paket: ", 0) == 0 && ++receipts == 2) throw std::bad_alloc();
    };
    StopWhenQuiet();
    Run();
    EXPECT_EQ(PostedRooms(), (Texts{"101", "102", "103"}));
    // Not absorbed by the memory of posted charges: each message was cut out and answered once.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Events("Primljen je paket: " + PostCharge(i, std::to_string(100 + i))), 1) << i;
        EXPECT_EQ(Writes(pbxtest::PositiveAck(i)), 1) << i;
    }
    for (const auto& e : host.EventTexts()) EXPECT_EQ(e.find("Ponovljeni razgovor"), std::string::npos) << e;
}

TEST_F(LineFaults, AStreamOfChargesCannotHoldACheckInPastItsLimit) {
    host.queue.push_back({"66", "101"});
    int charges = 0;
    host.onWrite = [&](const std::string& text) {
        // The exchange never answers the check-in, but sends a charge every two seconds.
        if (text.find("CheckIn") != std::string::npos ||
            (text.find("Acknowledgment") != std::string::npos && charges < 20)) {
            // Each acknowledgement brings the next charge, so there is always a message to handle
            // during the wait. The cap of 20 lets the traffic dry up, without which the stop
            // condition could not be met.
            ++charges;
            host.DeliverFrame(PostCharge(charges, std::to_string(100 + charges)));
            os.clockMs += 2000;
        }
    };
    host.stopWhen = [&] { return host.resets == 1 && host.ScriptDrained() && (state.reader.Queued() == 0); };
    Run();
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(Events("Istek vremena za odgovor: Telefonska Centrala se ne odaziva"), 1);
    // The wait ended once 12 s had passed; the charges still on the line were handled by the loop.
    EXPECT_EQ(static_cast<int>(host.charges.size()), charges);
    const auto timeout = std::find(host.journal.begin(), host.journal.end(),
                                   "LogEvent Istek vremena za odgovor: Telefonska Centrala se ne odaziva");
    // If the timeout event were missing, find would return the end and this would count every
    // charge, so the check below would still fail.
    const auto charged = std::count_if(host.journal.begin(), timeout,
                                       [](const std::string& e) { return e.rfind("PostCallCharge", 0) == 0; });
    // Each acknowledgement moves the clock by 2 s, so six of them use up the 12 s. The other
    // charges are posted after the timeout.
    EXPECT_EQ(charged, 6);
}

TEST_F(LineFaults, ADeadLineEndsTheWaitAtOnce) {
    host.queue.push_back({"77", "101"});
    // The read fails for good right after the check-out is written, so no answer can come and
    // waiting out the limit would only block the loop.
    host.onWrite = [&](const std::string&) { host.FatalRead(); };
    host.stopWhen = [&] { return host.resets == 1; };
    const int64_t start = os.clockMs;
    Run();
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(os.clockMs, start) << "no time passed: the timeout procedure did not wait for the limit";
    EXPECT_EQ(Events("Istek vremena za odgovor: Telefonska Centrala se ne odaziva"), 1);
}

TEST_F(LineFaults, ControlBytesInAGuestsNameKeepTheMessageOneLine) {
    host.guests["101"] = {"7", "Ana\r\nMarija", "Horvat\x01\t", "HR"};
    host.queue.push_back({"66", "101"});
    host.stopWhen = [&] { return host.completed.size() == 1; };
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") != std::string::npos) LeaveUnanswered();
    };
    Run();
    ASSERT_FALSE(host.writes.empty());
    const std::string& sent = host.writes[0];
    // The first line break found must be the one that ends the message. A break let through from
    // the name would be found earlier and would split the message in two.
    EXPECT_EQ(sent.find("\r\n"), sent.size() - 2) << sent;
    // Each control byte becomes one space, so "\r\n" leaves two spaces between the names, and the
    // \x01 and tab after the surname leave two at its end.
    EXPECT_NE(sent.find("Value=\"Ana  Marija\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("Value=\"Horvat  \""), std::string::npos) << sent;
}

// A message damaged on the line is dropped unanswered, so that the exchange sends it again; the
// complete message after it is handled as if the damage were not there. A negative answer would
// have been a definitive refusal of the damaged charge.
TEST_F(LineFaults, ADamagedMessageIsDroppedUnansweredAndTheNextOneHandled) {
    const std::string first = PostCharge(1, "101");
    const std::string second = PostCharge(2, "102");
    // The cut falls before the last "<Data", so the text has whole elements but no closing tag,
    // which is what makes it damaged and not merely invalid.
    const std::string cutBeforeLastElement = first.substr(0, first.rfind("<Data"));
    const std::string unterminated = "<Msg Command=\"PostCharge\" Sequence=\"1\"";
    // This one is complete but names no room. It marks the border of the rule: a message that
    // arrived whole gets a negative answer under its own Sequence 3, while a damaged one gets
    // none.
    const std::string invalid = "<Msg Command=\"PostCharge\" Sequence=\"3\">" + pbxtest::Data("Charge", "1") + "</Msg>";
    struct Case {
        const char* name;
        std::function<void(pbxtest::ScriptedHost&)> line;
        std::deque<int32_t> polls;
        Texts posted;
        Texts writes;
        Texts damaged;  // the damaged texts the events name
    } cases[] = {
        {"a charge cut by an ETX before its last element, then a complete charge",
         [&](pbxtest::ScriptedHost& h) {
             h.Deliver(
                 "\x02"
                 "ab" +
                 cutBeforeLastElement + "\x03");
             h.DeliverFrame(second);
         },
         {},
         {"102"},
         {pbxtest::PositiveAck(2)},
         {cutBeforeLastElement}},
        {"an unterminated start and a charge in one frame",
         [&](pbxtest::ScriptedHost& h) { h.DeliverFrame(unterminated + second); },
         {},
         {"102"},
         {pbxtest::PositiveAck(2)},
         {unterminated}},
        {"an unterminated start and a charge across two reads",
         [&](pbxtest::ScriptedHost& h) {
             h.Deliver(
                 "\x02"
                 "ab" +
                 unterminated);
             // The gap makes the reader keep the unterminated start from one read to the next, so
             // the damage has to be recognised when the second "<Msg " joins text that is already
             // pending.
             h.NoByte();
             h.Deliver(second + "\x03");
         },
         {},
         {"102"},
         {pbxtest::PositiveAck(2)},
         {unterminated}},
        {"an outage in mid-frame, then the charge sent again",
         [&](pbxtest::ScriptedHost& h) {
             h.Deliver(
                 "\x02"
                 "ab" +
                 first.substr(0, 60));
             // The first pass stops reading here with 60 bytes of the charge pending. The second
             // poll then reports the outage, which must drop them, or the charge sent again would
             // be joined to its own torn beginning.
             h.NoByte();
             h.DeliverFrame(first);
         },
         {0, -1, 1},
         {"101"},
         {pbxtest::PositiveAck(1)},
         {first.substr(0, 60)}},
        {"a dead line in mid-frame, then the charge sent again",
         [&](pbxtest::ScriptedHost& h) {
             h.Deliver(
                 "\x02"
                 "ab" +
                 first.substr(0, 60));
             // Here the failed read itself has to drop the pending bytes; the polls report no
             // outage in this case.
             h.FatalRead();
             h.DeliverFrame(first);
         },
         {},
         {"101"},
         {pbxtest::PositiveAck(1)},
         {first.substr(0, 60)}},
        {"a complete invalid charge is still refused",
         [&](pbxtest::ScriptedHost& h) { h.DeliverFrame(invalid + second); },
         {},
         {"102"},
         {pbxtest::NegativeAck(3, "Room number missing"), pbxtest::PositiveAck(2)},
         {}},
    };
    const std::string prefix =
        "Odba\xE8"
        "en je o\x9Ate\xE6"
        "eni paket bez odgovora: ";
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        // Each case has its own platform because its trace lines are counted below, and a shared
        // one would add up the lines of earlier cases.
        pbxtest::FakePlatform p;
        pbx::DriverState s;
        c.line(h);
        h.pollAnswers = c.polls;
        // More than three polls are needed so that the longest list of poll answers, {0, -1, 1},
        // is used up before the run may stop.
        h.stopWhen = [&] { return h.ScriptDrained() && (s.reader.Queued() == 0) && h.pollCalls > 3; };
        pbx::RunDriver(h.Record(), s, p);
        Texts posted, damaged;
        for (const auto& charge : h.charges) posted.push_back(charge.callingNumber);
        for (const auto& e : h.EventTexts())
            if (e.rfind(prefix, 0) == 0) damaged.push_back(e.substr(prefix.size()));
        int traced = 0;
        for (const auto& line : p.TraceLines(pbxtest::Stamp(p.localTime)))
            traced += line.substr(9) ==
                      "O\x9Ate\xE6"
                      "eni paket je odba\xE8"
                      "en bez odgovora";
        EXPECT_EQ(posted, c.posted) << c.name;
        EXPECT_EQ(h.writes, c.writes) << c.name;
        Texts shown;  // an event names the first 256 bytes of the damaged text
        for (const auto& d : c.damaged) shown.push_back(d.substr(0, 256));
        EXPECT_EQ(damaged, shown) << c.name;
        EXPECT_EQ(traced, static_cast<int>(c.damaged.size())) << c.name;
    }
}

// The driver confirms only what the exchange answered, and finds every answer it received.
class Answers : public LineFaults {
protected:
    static constexpr const char* kTimeout = "Istek vremena za odgovor: Telefonska Centrala se ne odaziva";
    // The text names Sequence 0, so it fits only tests where the late answer belongs to the first
    // message of a fresh numbering.
    static constexpr const char* kLate0 = "Zaka\x9Anjeli odgovor za sekvencu 0 je zanemaren";
    // A check-in for room 101 (and more rooms, served one after another).
    void CheckIn(std::initializer_list<const char*> rooms) {
        for (const char* room : rooms) host.queue.push_back({"66", room});
    }
    // The check-ins written so far, in order.
    Texts CheckInsWritten() const {
        Texts sent;
        for (const auto& w : host.writes)
            if (w.find("Command=\"CheckIn\"") != std::string::npos) sent.push_back(w);
        return sent;
    }
};

TEST_F(Answers, ASecondCopyOfAnAnswerDoesNotConfirmTheNextMessage) {
    // The exchange answers the first check-in twice; the second copy is still on the line after
    // an outage and a recovery, when the second check-in goes out. It never answers that one.
    CheckIn({"101"});
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") == std::string::npos) return;
        host.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text)));
        if (CheckInsWritten().size() == 1) {
            // The outage is scripted only now, after the first check-in has been written, so that
            // it cannot come before the first answer.
            host.pollAnswers = {-1, 1};
            host.onPoll = [&] {
                // The second request has to wait until both poll answers are used, so that it is
                // sent after the recovery. The other two conditions keep it from being queued
                // twice.
                if (host.pollAnswers.empty() && host.queue.empty() && CheckInsWritten().size() == 1) {
                    host.queue.push_back({"66", "102"});
                    host.onWrite = [&](const std::string& t) {
                        if (t.find("CheckIn") != std::string::npos) {
                            // The second copy carries 0 while the check-in being sent carries 1.
                            // Had the numbering gone back to 0 at the outage, this copy would
                            // match and confirm a check-in that nobody answered.
                            host.DeliverFrame(pbxtest::ExchangeAck(0));
                            LeaveUnanswered();
                        }
                    };
                }
            };
        }
    };
    host.stopWhen = [&] { return host.completed.size() == 2 && host.ScriptDrained(); };
    Run();
    const Texts sent = CheckInsWritten();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(SequenceOf(sent[0]), 0);
    EXPECT_EQ(SequenceOf(sent[1]), 1) << "the numbering does not go back to 0 after the outage";
    EXPECT_EQ(Events("Primljen je ACK"), 1) << "only the first check-in was answered";
}

TEST_F(Answers, AnAnswerReceivedJustBeforeTheLineDiesCounts) {
    CheckIn({"101"});
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") == std::string::npos) return;
        // No \x03 closes the frame before the line fails, yet the message itself is complete. The
        // driver has to look through what it has received before it treats the failed read as the
        // end of the wait.
        host.Deliver(
            "\x02"
            "ab" +
            pbxtest::ExchangeAck(SequenceOf(text)) + "\r\n");
        host.FatalRead();
    };
    host.stopWhen = [&] { return host.completed.size() == 1; };
    Run();
    EXPECT_EQ(Events("Primljen je ACK"), 1);
    EXPECT_EQ(Events(kTimeout), 0);
    EXPECT_TRUE(host.alarms.empty());
    EXPECT_EQ(host.resets, 0);
}

TEST_F(Answers, AnAnswerReceivedInTimeCountsBehindABacklogOfCharges) {
    // The exchange replays 60 kept charges ahead of the answer, in one frame; the host takes
    // 200 ms to store each, so the limit passes while the answer waits in the queue.
    CheckIn({"101"});
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") != std::string::npos) {
            std::string frame;
            // All 60 charges stand ahead of the answer in the same frame, so the driver reaches
            // the answer only after handling every one of them.
            for (int i = 1; i <= 60; ++i) frame += PostCharge(i, std::to_string(100 + i)) + "\r\n";
            host.DeliverFrame(frame + pbxtest::ExchangeAck(SequenceOf(text)));
        } else {
            // Sixty acknowledgements at 200 ms make 12 s, the whole limit. What counts is that the
            // answer had been received in time, not when its turn came.
            os.clockMs += 200;  // each charge stored, then acknowledged
        }
    };
    host.stopWhen = [&] { return host.completed.size() == 1 && host.ScriptDrained() && (state.reader.Queued() == 0); };
    Run();
    EXPECT_EQ(Events("Primljen je ACK"), 1);
    EXPECT_EQ(Events(kTimeout), 0);
    EXPECT_EQ(host.charges.size(), 60u) << "every charge still posted, in order";
    for (int i = 1; i <= 60; ++i) EXPECT_EQ(Writes(pbxtest::PositiveAck(i)), 1) << i;
    // Repeated as an assertion because back() on an empty list would be undefined behaviour.
    ASSERT_EQ(host.charges.size(), 60u);
    EXPECT_EQ(host.charges.back().callingNumber, "160");
}

TEST_F(Answers, ALateAnswerIsSkippedAndTheNextMessagesOwnAnswerBehindItCounts) {
    // A (Sequence 0) goes unanswered; its late answer reaches B's wait in one frame with B's own.
    CheckIn({"101", "102"});
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckIn") == std::string::npos) return;
        // The first check-in has Sequence 0 and times out. The second has 1, so the frame written
        // for it holds answers 0 and 1, and the driver must pass over the first without ending the
        // wait.
        if (SequenceOf(text) == 0)
            LeaveUnanswered();
        else
            host.DeliverFrame(pbxtest::ExchangeAck(0) + "\r\n" + pbxtest::ExchangeAck(SequenceOf(text)));
    };
    host.stopWhen = [&] { return host.completed.size() == 2 && host.ScriptDrained() && (state.reader.Queued() == 0); };
    Run();
    EXPECT_EQ(Events(kTimeout), 1) << "A's own";
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(Events(kLate0), 1);
    EXPECT_EQ(Events("Primljen je ACK"), 1) << "B accepted";
}

TEST_F(Answers, ALateAnswerOutsideAWaitIsLogged) {
    CheckIn({"101"});
    host.onWrite = [&](const std::string& text) {
        // LeaveUnanswered is not used here, because it would replace the onPoll that delivers the
        // late answer; that hook sets the clock step back itself.
        if (text.find("CheckIn") != std::string::npos) os.clockStepMs = 1000;  // unanswered
    };
    host.onPoll = [&] {
        os.clockStepMs = 0;
        // By the second poll the wait has timed out and no message is pending, so the answer
        // arrives in the ordinary loop. Stopping only after a later poll gives that pass time to
        // read and log it.
        if (host.resets == 1 && host.pollCalls == 2) host.DeliverFrame(pbxtest::ExchangeAck(0));
    };
    host.stopWhen = [&] { return host.resets == 1 && host.ScriptDrained() && host.pollCalls > 2; };
    Run();
    EXPECT_EQ(Events(kLate0), 1);
    EXPECT_EQ(Events("Primljen je ACK"), 0);
    EXPECT_EQ(host.writes.size(), 1u) << "an acknowledgement is not answered";
}

TEST_F(Answers, AStopDuringTheWaitIsLogged) {
    CheckIn({"101"});
    // The condition becomes true as soon as the check-in is written, so the stop request is met
    // inside the wait and not between passes.
    host.stopWhen = [&] { return !host.writes.empty(); };
    Run();
    // The request is completed even though its answer never came, and the stop is logged in place
    // of the timeout.
    ASSERT_EQ(host.completed.size(), 1u);
    const Texts events = host.EventTexts();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              "Odgovor nije do\xE8"
              "ekan: rad je zaustavljen");
    EXPECT_EQ(Events(kTimeout), 0);
}

}  // namespace
