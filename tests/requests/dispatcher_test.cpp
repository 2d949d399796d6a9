// SPDX-License-Identifier: MIT
// Request dispatcher with check-in and check-out messages, through the scripted host.
#include "requests/dispatcher.h"

#include "core/datetime.h"
#include "link/composer.h"
#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

// Names in Windows-1250, as the host supplies them. The literal is split after \x8E because a hex
// escape takes in every hex digit that follows, and the "a" of "arko" is one.
const char* const kZarko =
    "\x8E"
    "arko";
// Split after \xC8 for the same reason; \xE8 needs no split, as "i" is not a hex digit.
const char* const kCacic =
    "\xC8"
    "a\xE8i\xE6";

// A scripted exchange around the dispatcher: a test queues requests and sets the clock or the
// answer, Process() serves one request, and the writes, events, statuses and completions recorded
// by the host are then checked. Guest 101 is known from the start.
class Requests : public pbxtest::DriverFixture {
protected:
    Requests() {
        host.guests["101"] = {"7", kZarko, kCacic, "HR"};
        // The exchange answers every check-in and check-out with the given success value.
        host.onWrite = [this](const std::string& text) {
            // Only check-in and check-out texts are answered; an empty answer keeps the exchange
            // silent.
            if (!answer.empty() && text.find("Command=\"Check") != std::string::npos) {
                // 10 is the length of Sequence=" with its quote, so stoi starts at the first digit
                // and stops at the closing quote. The reply is delivered inside the write, so it
                // is already waiting when the driver starts to read.
                const size_t at = text.find("Sequence=\"") + 10;
                host.DeliverFrame(pbxtest::ExchangeAck(std::stoi(text.substr(at)), answer,
                                                       answer == "TRUE" ? "0" : "12",
                                                       answer == "TRUE" ? "OK" : "Room blocked"));
            }
        };
    }
    pbx::Result Process() { return pbxtest::ProcessRequest(facade, state); }

    // Read at each write and not when the callback is set, so a test may change it up to its call
    // of Process().
    std::string answer = "TRUE";
};

// The names go on the wire reduced to plain letters, while the event text keeps the host's
// original bytes.
TEST_F(Requests, CheckInOfAGuestWithCroatianNames) {
    host.queue.push_back({"66", "101", 42});
    os.localTime = {2024, 3, 5, 14, 30, 0};
    EXPECT_EQ(Process(), pbx::kOk);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0],
              "<Msg Command=\"CheckIn\" Sequence=\"0\"><Data Field=\"Room\" Value=\"101\"/>"
              "<Data Field=\"GuestNo\" Value=\"7\"/><Data Field=\"FirstName\" Value=\"Zarko\"/>"
              "<Data Field=\"LastName\" Value=\"Cacic\"/><Data Field=\"Language\" Value=\"HR\"/>"
              "<Data Field=\"Date\" Value=\"05.03.2024\"/><Data Field=\"Time\" Value=\"14:30:00\"/></Msg>\r\n");
    EXPECT_EQ(host.EventTexts(),
              (Texts{std::string("Poslano je: Prijava za  ") + kZarko + " " + kCacic + ", za telefon 101",
                     "Primljen je paket: " + pbxtest::ExchangeAck(0), "Primljen je ACK"}));
    EXPECT_EQ(host.lookups, Texts{"101"});
    ASSERT_EQ(host.completed.size(), 1u);
    EXPECT_EQ(host.completed[0].room, "101");
    // The completion carries the fetch time as an OLE date, which counts days from 30 December
    // 1899 with the time of day as a fraction: 14:30 on this day is about 45356.604.
    double fetchedAt;
    ASSERT_TRUE(pbx::MakeOleDate(2024, 3, 5, 14, 30, 0, fetchedAt));
    EXPECT_DOUBLE_EQ(host.completed[0].fetchedAt.value, fetchedAt);
    EXPECT_TRUE(host.statuses.empty());
    // Check-in took Sequence 0, so the next number out is 1.
    EXPECT_EQ(state.numbering.Next(), 1);
}

// A check-out carries neither names nor language, yet the notice still names the guest, so the
// lookup is needed here too.
TEST_F(Requests, CheckOutSendsRoomGuestDateAndTime) {
    host.queue.push_back({"77", "101"});
    os.localTime = {2024, 3, 5, 14, 30, 0};
    state.numbering = pbx::Numbering(12);
    EXPECT_EQ(Process(), pbx::kOk);
    EXPECT_EQ(host.writes, Texts{"<Msg Command=\"CheckOut\" Sequence=\"12\"><Data Field=\"Room\" Value=\"101\"/>"
                                 "<Data Field=\"GuestNo\" Value=\"7\"/><Data Field=\"Date\" Value=\"05.03.2024\"/>"
                                 "<Data Field=\"Time\" Value=\"14:30:00\"/></Msg>\r\n"});
    EXPECT_EQ(host.EventTexts().front(),
              std::string("Poslano je: Odjava ") + kZarko + " " + kCacic + ", za telefon 101");
}

// Near misses such as "066" or "66 " must not be trimmed or read as numbers. Each case has its own
// host and state, so the counts start from zero.
TEST_F(Requests, RequestCodesAreComparedByteForByte) {
    struct Case {
        std::string code;
        const char* command;  // nullptr: unknown kind
    } cases[] = {
        {"76", "CheckIn"}, {"66", "CheckIn"}, {"77", "CheckOut"}, {"67", "CheckOut"},
        {"066", nullptr},  {" 66", nullptr},  {"66 ", nullptr},   {"6", nullptr},
        {"68", nullptr},   {"7", nullptr},    {"", nullptr},
    };
    for (const auto& c : cases) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        h.queue.push_back({c.code, "205"});
        h.onWrite = [&](const std::string& text) {
            h.DeliverFrame(pbxtest::ExchangeAck(std::stoi(text.substr(text.find("Sequence=\"") + 10))));
        };
        // An unknown code is still kOk: the request is dealt with by status and completion, and
        // the link has not failed.
        EXPECT_EQ(pbxtest::ProcessRequest(f, s), pbx::kOk) << '"' << c.code << '"';
        ASSERT_EQ(h.completed.size(), 1u) << '"' << c.code << '"';
        if (c.command) {
            ASSERT_EQ(h.writes.size(), 1u);
            EXPECT_NE(h.writes[0].find(std::string("Command=\"") + c.command + "\""), std::string::npos) << c.code;
            EXPECT_TRUE(h.statuses.empty());
        } else {
            EXPECT_TRUE(h.writes.empty()) << '"' << c.code << '"';
            ASSERT_EQ(h.statuses.size(), 1u);
            EXPECT_EQ(h.statuses[0].status, "0003");
            // The notice shows only the first byte of the code, so "066" gives "Nepoznata komanda
            // 0 za 205"; an empty code leaves out the room as well.
            const std::string notice = c.code.empty()
                                           ? "Nije poslano: Nepoznata komanda "
                                           : std::string("Nije poslano: Nepoznata komanda ") + c.code[0] + " za 205";
            EXPECT_EQ(h.EventTexts(), Texts{notice});
            // The size is asserted first because size() - 3 is unsigned and would wrap on a
            // shorter journal.
            ASSERT_GE(h.journal.size(), 3u);
            EXPECT_EQ(h.journal[h.journal.size() - 3], "SetRequestStatus 0003") << "status first, then completion";
            EXPECT_EQ(h.journal[h.journal.size() - 2], "CompleteRequest 205");
            // The code is judged before any guest is looked up.
            EXPECT_TRUE(h.lookups.empty());
        }
    }
}

// A guest who is not found does not stop the request; it goes out with empty values, and only the
// language gets a substitute.
TEST_F(Requests, LookupThatFindsNobodySendsEmptyNamesAndEnglishOnCheckIn) {
    host.queue.push_back({"76", "999"});
    host.queue.push_back({"67", "999"});
    EXPECT_EQ(Process(), pbx::kOk);
    EXPECT_EQ(Process(), pbx::kOk);
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_NE(host.writes[0].find("<Data Field=\"GuestNo\" Value=\"\"/><Data Field=\"FirstName\" Value=\"\"/>"
                                  "<Data Field=\"LastName\" Value=\"\"/><Data Field=\"Language\" Value=\"EN\"/>"),
              std::string::npos);
    EXPECT_EQ(host.writes[1].find("Language"), std::string::npos);
    // The blanks around the missing names stay, hence three spaces here and two in the check-out
    // notice. Each served request logs three events, the notice, the received packet and the ACK,
    // so index 3 is the second notice.
    EXPECT_EQ(host.EventTexts()[0], "Poslano je: Prijava za   , za telefon 999");
    EXPECT_EQ(host.EventTexts()[3], "Poslano je: Odjava  , za telefon 999");
}

// Only an empty language is replaced by "EN"; "de" is not even put in capitals.
TEST_F(Requests, LanguageTheHostFilledIsSentUnchanged) {
    host.guests["102"] = {"8", "Ana", "Horvat", "de"};
    host.queue.push_back({"66", "102"});
    Process();
    EXPECT_NE(host.writes[0].find("<Data Field=\"Language\" Value=\"de\"/>"), std::string::npos);
}

// An empty queue costs one fetch and counts as success, with nothing logged.
TEST_F(Requests, NothingPending) {
    EXPECT_EQ(Process(), pbx::kOk);
    EXPECT_EQ(host.fetchCalls, 1);
    EXPECT_TRUE(host.completed.empty());
    EXPECT_TRUE(host.events.empty());
}

// A write result of 5 is an ordinary failure: it is logged and returned as kWriteFailed. The
// request is completed all the same, so it is not kept for another try.
TEST_F(Requests, FailedWriteIsReportedAndTheRequestCompleted) {
    host.queue.push_back({"66", "101"});
    host.writeDefault = 5;
    os.clockMs = 3000;
    EXPECT_EQ(Process(), pbx::kWriteFailed);
    EXPECT_EQ(host.EventTexts().back(), "Neuspjelo slanje paketa");
    EXPECT_EQ(host.completed.size(), 1u);
    EXPECT_EQ(state.numbering.Next(), 1) << "the Sequence is used up";
    // Activity is stamped even though the write failed.
    EXPECT_EQ(state.activity.LastMs(), 3000);
    EXPECT_EQ(host.readCalls, 0) << "no answer is awaited";
}

// -99 is the fatal result, told apart from other failures: it comes back as kFatal with no failure
// event. The sending notice is logged regardless of how the write ends.
TEST_F(Requests, FatalWriteIsPassedOnWithoutAnEvent) {
    host.queue.push_back({"77", "101"});
    host.writeDefault = -99;
    EXPECT_EQ(Process(), pbx::kFatal);
    EXPECT_EQ(host.EventTexts().size(), 1u);  // the notice only
    EXPECT_EQ(host.completed.size(), 1u);
}

// A refusal makes the fixture reply with code 12 and "Room blocked", which the event joins with a
// colon.
TEST_F(Requests, RefusalIsReportedAndTheRequestCompleted) {
    host.queue.push_back({"66", "101"});
    answer = "FALSE";
    EXPECT_EQ(Process(), pbx::kRefused);
    EXPECT_EQ(host.EventTexts().back(), "Primljen je odgovor gre\x9Ake 12:Room blocked");
    EXPECT_EQ(host.completed.size(), 1u);
}

// With stopAtCall at 1 the request gets no status, completion or event, so it remains the host's
// to hand out again. The result is kFatal whether or not something was pending.
TEST_F(Requests, StopRightAfterTheFetchLeavesTheRequestWithTheHost) {
    for (bool pending : {true, false}) {
        pbxtest::ScriptedHost h;
        pbx::DriverState s;
        pbx::Host f(h.Record(), os);
        if (pending) h.queue.push_back({"66", "101"});
        h.stopAtCall = 1;
        EXPECT_EQ(pbxtest::ProcessRequest(f, s), pbx::kFatal) << pending;
        EXPECT_TRUE(h.completed.empty());
        EXPECT_TRUE(h.statuses.empty());
        EXPECT_TRUE(h.events.empty());
        EXPECT_TRUE(f.StopSeen());
    }
}

// With stopAtCall at 2 the request is past the check after the fetch; from there its status and
// completion are both carried out before kFatal is returned.
TEST_F(Requests, UnknownRequestIsStillCompletedWhenTheHostAsksToStop) {
    host.queue.push_back({"12", "101"});
    host.stopAtCall = 2;
    EXPECT_EQ(Process(), pbx::kFatal);
    EXPECT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.completed.size(), 1u);
}

// 32767 is the highest Sequence, the largest signed 16-bit value, and 0 follows it.
TEST_F(Requests, SequenceWrapsAcrossCheckIns) {
    state.numbering = pbx::Numbering(32767);
    host.queue.push_back({"66", "101"});
    host.queue.push_back({"66", "101"});
    Process();
    Process();
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_NE(host.writes[0].find("Sequence=\"32767\""), std::string::npos);
    EXPECT_NE(host.writes[1].find("Sequence=\"0\""), std::string::npos);
}

}  // namespace
