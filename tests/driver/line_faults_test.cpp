// Ordinary faults of a real line through Run: pauses inside frames, noise, resets with messages
// already received, late answers, lost acknowledgements, retransmissions, dead lines and a
// stream of traffic during a wait. Each case once lost or doubled a charge, or took a refused
// message for an accepted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "driver/run.h"
#include "link/receive.h"
#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

using pbxtest::PostCharge;
using pbxtest::SequenceOf;

class LineFaults : public pbxtest::DriverFixture {
protected:
    int32_t Run() { return pbx::RunDriver(host.Record(), state, os); }
    Texts PostedRooms() const {
        Texts rooms;
        for (const auto& c : host.charges) rooms.push_back(c.callingNumber);
        return rooms;
    }
    int Writes(const std::string& text) const {
        return static_cast<int>(std::count(host.writes.begin(), host.writes.end(), text));
    }
    int Events(const std::string& text) const {
        const Texts events = host.EventTexts();
        return static_cast<int>(std::count(events.begin(), events.end(), text));
    }
    // Stops Run once the line has given everything and nothing is left to cut out or handle.
    void StopWhenQuiet() {
        host.stopWhen = [&] {
            return host.ScriptDrained() && state.MessageQueue.empty() && host.queue.empty() &&
                   pbx::FindNoCase("<Msg ", state.ReceiveBuffer, 0) == -1;
        };
    }
    // The exchange leaves the message just written unanswered: the clock runs a second a reading
    // until the next pass begins.
    void LeaveUnanswered() {
        os.clockStepMs = 1000;
        host.onPoll = [&] { os.clockStepMs = 0; };
    }
};

TEST_F(LineFaults, APauseInsideAFrameLosesNothing) {
    const std::string first = PostCharge(1, "101");
    const std::string second = PostCharge(2, "102");
    host.Deliver("\x02" "ab" + first.substr(0, 50));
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
    host.onRead = [&] {
        if (host.readCalls > 2000000) throw std::runtime_error("the reader never gave the loop back");
    };
    host.stopWhen = [&] { return host.pollCalls >= 3; };  // seen by the third pass's request step
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.pollCalls, 3);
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
                 if (text.find("CheckIn") != std::string::npos)
                     h.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text) + 40) + PostCharge(3, "103"));
             };
         },
         {"103"}},
        {"three charges, then a check-in whose write meets a dead line",
         [](pbxtest::ScriptedHost& h) {
             h.DeliverFrame(PostCharge(1, "101") + PostCharge(2, "102") + PostCharge(3, "103"));
             h.onWrite = [&h](const std::string& text) {
                 if (text.find("Sequence=\"1\"><Data Field=\"Success\"") != std::string::npos)
                     h.queue.push_back({"66", "201"});
             };
             h.writeAnswers = {0, -99};
         },
         {"101", "102", "103"}},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        c.script(h);
        h.stopWhen = [&] { return h.pollCalls >= 12; };
        pbx::RunDriver(h.Record(), s, os);
        Texts posted;
        for (const auto& charge : h.charges) posted.push_back(charge.callingNumber);
        EXPECT_EQ(posted, c.posted) << c.name;
        EXPECT_EQ(h.resets, 1) << c.name << ": the timeout procedure ran";
        EXPECT_TRUE(s.MessageQueue.empty()) << c.name;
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
            host.DeliverFrame(pbxtest::ExchangeAck(std::stoi(sequences[0])));
            host.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text), "FALSE", "7", "Room blocked"));
        }
    };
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
    host.pollAnswers = {0, -1, 1, 0};
    host.stopWhen = [&] { return host.pollCalls >= 4; };
    state.SequenceCounter = 0;
    Run();
    EXPECT_EQ(state.SequenceCounter, 1) << "neither the timeout, the outage nor the recovery set it back";
    host.queue.push_back({"77", "101"});
    host.stopWhen = [&] { return host.completed.size() == 2; };
    host.onWrite = [&](const std::string& text) {
        if (text.find("CheckOut") != std::string::npos) host.DeliverFrame(pbxtest::ExchangeAck(SequenceOf(text)));
    };
    Run();
    EXPECT_NE(host.writes.back().find("Sequence=\"1\""), std::string::npos);
    EXPECT_EQ(Events("Primljen je ACK"), 1);
}

TEST_F(LineFaults, ARetransmittedChargeIsAcknowledgedAgainButPostedOnce) {
    struct Case {
        const char* name;
        Texts frames;
        Texts posted;
        int repeats;
    } cases[] = {
        {"the same text twice", {PostCharge(4, "101"), PostCharge(4, "101")}, {"101"}, 1},
        {"another Sequence is another call", {PostCharge(4, "101"), PostCharge(5, "101")}, {"101", "101"}, 0},
        {"another time is another call", {PostCharge(4, "101"), PostCharge(4, "101", "1.50", "07:09:13")}, {"101", "101"}, 0},
        {"three times", {PostCharge(4, "101"), PostCharge(4, "101"), PostCharge(4, "101")}, {"101"}, 2},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        for (const auto& f : c.frames) h.DeliverFrame(f);
        h.stopWhen = [&] { return h.ScriptDrained() && s.MessageQueue.empty(); };
        pbx::RunDriver(h.Record(), s, os);
        Texts posted;
        for (const auto& charge : h.charges) posted.push_back(charge.callingNumber);
        EXPECT_EQ(posted, c.posted) << c.name;
        int acks = 0, repeats = 0;
        for (const auto& w : h.writes) acks += w.find("Value=\"TRUE\"") != std::string::npos;
        for (const auto& e : h.EventTexts())
            repeats += e == "Ponovljeni razgovor nije proknji\x9E" "en dva puta: Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n";
        EXPECT_EQ(acks, static_cast<int>(c.frames.size())) << c.name << ": every copy is acknowledged";
        EXPECT_EQ(repeats, c.repeats) << c.name;
    }
}

TEST_F(LineFaults, AChargeWhoseAcknowledgementWasLostIsNotPostedTwice) {
    const std::string charge = PostCharge(9, "101");
    host.DeliverFrame(charge);
    host.writeAnswers = {5};  // the positive acknowledgement does not get out
    host.onWrite = [&](const std::string&) {
        if (host.writes.size() == 1) host.DeliverFrame(charge);  // the exchange sends it again
    };
    StopWhenQuiet();
    Run();
    EXPECT_EQ(PostedRooms(), Texts{"101"});
    EXPECT_EQ(Writes(pbxtest::PositiveAck(9)), 2);
    EXPECT_EQ(Events("Neuspjelo slanje paketa"), 1);
}

TEST_F(LineFaults, OnlyTheLast256ChargesAreRemembered) {
    for (int i = 0; i < 257; ++i) host.DeliverFrame(PostCharge(i, "101"));
    host.DeliverFrame(PostCharge(1, "101"));  // 256 charges ago: still known
    host.DeliverFrame(PostCharge(0, "101"));  // 257 charges ago: forgotten, a new call
    StopWhenQuiet();
    Run();
    EXPECT_EQ(host.charges.size(), 258u);
}

TEST_F(LineFaults, AFailureWhileSplittingNeverHandsAMessageOutTwice) {
    // The host's event log fails once, at the receipt of the second message of a frame.
    std::string frame;
    for (int i = 1; i <= 3; ++i) frame += PostCharge(i, std::to_string(100 + i));
    host.DeliverFrame(frame);
    int receipts = 0;
    host.onEvent = [&](const std::string& text) {
        if (text.rfind("Primljen je paket: ", 0) == 0 && ++receipts == 2) throw std::bad_alloc();
    };
    StopWhenQuiet();
    Run();
    EXPECT_EQ(PostedRooms(), (Texts{"101", "102", "103"}));
}

TEST_F(LineFaults, AStreamOfChargesCannotHoldACheckInPastItsLimit) {
    host.queue.push_back({"66", "101"});
    int charges = 0;
    host.onWrite = [&](const std::string& text) {
        // The exchange never answers the check-in, but sends a charge every two seconds.
        if (text.find("CheckIn") != std::string::npos || (text.find("Acknowledgment") != std::string::npos && charges < 20)) {
            ++charges;
            host.DeliverFrame(PostCharge(charges, std::to_string(100 + charges)));
            os.clockMs += 2000;
        }
    };
    host.stopWhen = [&] { return host.resets == 1 && host.ScriptDrained() && state.MessageQueue.empty(); };
    Run();
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(Events("Istek vremena za odgovor: Telefonska Centrala se ne odaziva"), 1);
    // The wait ended once 12 s had passed; the charges still on the line were handled by the loop.
    EXPECT_EQ(static_cast<int>(host.charges.size()), charges);
    const auto timeout = std::find(host.journal.begin(), host.journal.end(),
                                   "LogEvent Istek vremena za odgovor: Telefonska Centrala se ne odaziva");
    const auto charged = std::count_if(host.journal.begin(), timeout,
                                       [](const std::string& e) { return e.rfind("PostCallCharge", 0) == 0; });
    EXPECT_EQ(charged, 6);
}

TEST_F(LineFaults, ADeadLineEndsTheWaitAtOnce) {
    host.queue.push_back({"77", "101"});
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
    EXPECT_EQ(sent.find("\r\n"), sent.size() - 2) << sent;
    EXPECT_NE(sent.find("Value=\"Ana  Marija\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("Value=\"Horvat  \""), std::string::npos) << sent;
}

}  // namespace
