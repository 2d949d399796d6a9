// SPDX-License-Identifier: MIT
// The whole chain end to end: simulator, reference host and real driver over loopback TCP and a
// pseudo-terminal, judged by the simulator's log, the host's database and the trace file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <set>

#include "chain.h"
#include "common/cp1250.h"
#include "host/store.h"

namespace pbxtoolstest {
namespace {

// The driver's Croatian event texts, compared whole: the connection to the telephone exchange is
// broken, the connection is restored, and the wait for an answer ran out because the exchange does
// not respond.
const char* kOutage = "Prekinuta je veza sa telefonskom centralom";
const char* kRecovery = "Ponovo je uspostavljena veza sa telefonskom centralom";
const char* kTimeout = "Istek vremena za odgovor: Telefonska Centrala se ne odaziva";

// Opens the store for each call, so a polling test sees the host's latest commits. A failed open
// looks like an empty queue.
std::vector<pbxhost::StoredRequest> Requests(const std::string& db) {
    std::string error;
    auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Existing, error);
    return store ? store->Requests() : std::vector<pbxhost::StoredRequest>{};
}

std::vector<pbxhost::StoredCharge> Charges(const std::string& db) {
    std::string error;
    auto store = pbxhost::Store::Open(db, pbxhost::Store::Mode::Existing, error);
    return store ? store->Charges() : std::vector<pbxhost::StoredCharge>{};
}

// The exact count matters: all_of is true for an empty list, so without it a queue not yet filled
// would pass as completed.
bool AllCompleted(const std::string& db, size_t count) {
    auto requests = Requests(db);
    return requests.size() == count &&
           std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r.completed; });
}

size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

std::string Tcp(const std::string& port) { return "tcp:127.0.0.1:" + port; }

// SummaryCount gives -1 for an absent key, so these checks also fail on an empty or malformed
// summary. The summary is attached to each check to show the other counters. Call it after settle,
// when no answer is outstanding.
void ExpectAllAnsweredRight(const std::string& summary) {
    EXPECT_EQ(SummaryCount(summary, "answered_wrong"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "unanswered"), 0) << summary;
    EXPECT_EQ(SummaryCount(summary, "stray_acks"), 0) << summary;
    EXPECT_NE(summary.find("\"problems\":[]"), std::string::npos) << summary;
}

// Follows six requests along the whole path: the command line queues them in the database, the
// running host's driver sends them, the simulator logs them, and the acknowledgement completes
// them. Each stage is then checked from its own record.
TEST_F(ChainTest, CheckInsAndCheckOutsReachTheExchangeOnceAndLeaveTheQueueOnce) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");

    // The first five members are what the desk enters, the sent ones what the exchange must
    // receive. Đurđević goes out as Djurdjevic, with each đ becoming two letters, and a null lang
    // leaves out --lang, for which EN is sent.
    struct Guest {
        const char* room;
        const char* number;
        const char* first;
        const char* last;
        const char* lang;
        const char* sentFirst;
        const char* sentLast;
        const char* sentLang;
    } guests[] = {{"101", "7", "Šime", "Đurđević", "HR", "Sime", "Djurdjevic", "HR"},
                  {"102", "8", "Ivo", "Čačić", "HR", "Ivo", "Cacic", "HR"},
                  {"103", "9", "Ana", "Horvat", nullptr, "Ana", "Horvat", "EN"}};
    for (const auto& g : guests) {
        std::vector<std::string> args = {"checkin", g.room, "--guest", g.number, "--first", g.first, "--last", g.last};
        if (g.lang) args.insert(args.end(), {"--lang", g.lang});
        Finished f = Cli(args);
        ASSERT_EQ(f.status, 0) << f.err;
    }
    // All check-ins must have reached the exchange before the first check-out is queued. The
    // index-based checks below rely on messages arriving in the order of guests.
    ASSERT_EQ(Control("wait-message CheckIn 3 20"), "ok wait-message: 3");
    for (const auto& g : guests) ASSERT_EQ(Cli({"checkout", g.room}).status, 0);
    ASSERT_EQ(Control("wait-message CheckOut 3 20"), "ok wait-message: 3");
    ASSERT_TRUE(WaitFor([&] { return AllCompleted(Database(), 6); })) << "requests left in the queue";

    // The completed flag alone would hide a request finished twice; the completions counter shows
    // it.
    for (const auto& r : Requests(Database())) EXPECT_EQ(r.completions, 1) << "request " << r.id;
    auto checkIns = Received("CheckIn");
    auto checkOuts = Received("CheckOut");
    ASSERT_EQ(checkIns.size(), 3u);
    ASSERT_EQ(checkOuts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(checkIns[i].Field("Room"), guests[i].room);
        EXPECT_EQ(checkIns[i].Field("GuestNo"), guests[i].number);
        EXPECT_EQ(checkIns[i].Field("FirstName"), guests[i].sentFirst);
        EXPECT_EQ(checkIns[i].Field("LastName"), guests[i].sentLast);
        EXPECT_EQ(checkIns[i].Field("Language"), guests[i].sentLang);
        EXPECT_EQ(checkOuts[i].Field("Room"), guests[i].room);
        EXPECT_EQ(checkOuts[i].Field("GuestNo"), guests[i].number) << "the leaving guest, though the room is free";
    }
    // The set drops duplicates, so six messages leave six entries only if no check-in or check-out
    // shares its Sequence with another.
    std::set<std::string> sequences;
    for (const auto* list : {&checkIns, &checkOuts})
        for (const auto& m : *list) sequences.insert(m.Get("sequence"));
    EXPECT_EQ(sequences.size(), 6u) << "every message has a Sequence of its own";

    // The last acknowledgement's events are committed as the driver's pass ends, just after the
    // request is completed.
    ASSERT_TRUE(WaitFor([&] {
        const auto events = EventTexts();
        return std::count(events.begin(), events.end(), "Primljen je ACK") >= 6;
    }));
    // The events keep the names as the desk typed them, Šime Đurđević, while the exchange got
    // plain letters. Each "Poslano je" (sent) needs an acknowledgement of its own after it, since
    // InOrder uses up an entry per match.
    EXPECT_TRUE(InOrder(EventTexts(), {"Poslano je: Prijava za  Šime Đurđević, za telefon 101", "Primljen je ACK",
                                       "Poslano je: Prijava za  Ivo Čačić, za telefon 102", "Primljen je ACK",
                                       "Poslano je: Prijava za  Ana Horvat, za telefon 103", "Primljen je ACK",
                                       "Poslano je: Odjava Šime Đurđević, za telefon 101", "Primljen je ACK",
                                       "Poslano je: Odjava Ivo Čačić, za telefon 102", "Primljen je ACK",
                                       "Poslano je: Odjava Ana Horvat, za telefon 103", "Primljen je ACK"}));
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// The exchange's own letters for a name: every Croatian letter keeps its case in plain Latin.
TEST_F(ChainTest, TheExchangeHearsCroatianNamesInItsPlainLetters) {
    // No wait-connect is needed here: the check-in waits in the database until the line is up, and
    // wait-message covers both the connection and the sending.
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Cli({"checkin", "102", "--guest", "8", "--first", "Žarko", "--last", "Čačić", "--lang", "HR"}).status, 0);
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    auto checkIn = Received("CheckIn");
    ASSERT_EQ(checkIn.size(), 1u);
    EXPECT_EQ(checkIn[0].Field("FirstName"), "Zarko");
    EXPECT_EQ(checkIn[0].Field("LastName"), "Cacic");
    // The message is in the simulator's log before the host commits the event about it, so the
    // event has to be waited for.
    ASSERT_TRUE(WaitForEvent("Poslano je: Prijava za  Žarko Čačić, za telefon 102"));
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// One way of disturbing the line. The options are handed to the simulator's command line, and the
// name becomes the last part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct FaultCase {
    const char* name;
    std::vector<std::string> options;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ChainTest already has.
class ChargeChainTest : public ChainTest, public ::testing::WithParamInterface<FaultCase> {};

// The same traffic runs under each fault, and the totals must come out identical: whatever the
// line does to the bytes, no charge may be lost, doubled or altered.
TEST_P(ChargeChainTest, EveryAcceptedChargeIsPostedExactlyOnce) {
    std::string port = StartExchange(GetParam().options);
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");

    ASSERT_EQ(Control("charge 101 0123456 75 1.50 3 2017-05-22 07:09:12"), "ok charge");
    ASSERT_EQ(Control("charges 30 200"), "ok charges");
    // Refused charges, status messages and an unknown command in between.
    ASSERT_EQ(Control("send PostCharge CalledNumber=0999 Duration=10 Charge=1.00 Impulses=1 Date=2024-01-02 "
                      "Time=10:00:00"),
              "ok send");
    // 2017 is no leap year, so 29 February does not exist and the driver has to refuse this
    // charge. "ok charge" only says that the simulator took the command.
    ASSERT_EQ(Control("charge 102 0555 60 0.80 1 2017-02-29 10:00:00"), "ok charge");
    for (const char* status :
         {"send RoomStatus Room=101 Status=1", "send WakeUpStatus Room=102", "send GuestTextMessageDeliviered Room=101",
          "send GuestTextMessageDeleted Room=101", "send GuestBillRequest Room=103", "send ConferenceCall Room=101"})
        ASSERT_EQ(Control(status), "ok send");
    ASSERT_EQ(Control("charges 10 200"), "ok charges");
    ASSERT_EQ(Control("settle 30"), "ok settle");
    std::string summary = Summary();
    ExpectAllAnsweredRight(summary);
    // 1 + 30 charges, 2 to be refused, 6 status messages and 10 more charges make 49. A refusal
    // counts as answered right where the simulator expected one.
    EXPECT_EQ(SummaryCount(summary, "answered_right"), 49) << summary;

    // What the simulator sent and expected to be accepted, against what the host stored.
    std::multiset<std::string> sent, posted;
    // Both sides are reduced to one string per charge. Multisets keep duplicates, so a charge
    // posted twice makes the sides differ, which plain sets would hide.
    for (const auto& l : ExchangeLog()) {
        if (l.Get("dir") != "tx" || l.Get("command") != "PostCharge" || l.Get("expect") != "positive") continue;
        sent.insert(l.Field("CallingNumber") + "|" + l.Field("CalledNumber") + "|" + l.Field("Duration") + "|" +
                    l.Field("Charge") + "|" + l.Field("Impulses") + "|" + l.Field("Date") + " " + l.Field("Time"));
    }
    // Waits for at least as many charges as were sent, not exactly as many: surplus ones end the
    // wait too and are then caught by the comparison.
    ASSERT_TRUE(WaitFor([&] { return Charges(Database()).size() >= sent.size(); }, std::chrono::seconds(10)));
    for (const auto& c : Charges(Database())) {
        char money[32];
        // The store holds numbers and the log holds text, so each value is brought to the log's
        // form: 1.5 becomes "1.50".
        std::snprintf(money, sizeof money, "%.2f", c.charge);
        EXPECT_EQ(c.kind, 105);
        // Durations are stored as fractions of a day: 75 seconds is about 0.000868. Multiplying
        // back may give slightly under 75, and rounding keeps it from becoming 74.
        posted.insert(c.callingNumber + "|" + c.calledNumber + "|" +
                      std::to_string(std::llround(c.durationDays * 86400)) + "|" + money + "|" +
                      std::to_string(c.impulses) + "|" + pbxhost::FormatOleDate(c.callTime));
    }
    // 1 + 30 + 10 accepted charges. The fixed number also keeps the comparison below from passing
    // with two empty sides.
    EXPECT_EQ(sent.size(), 41u);
    EXPECT_EQ(posted, sent);

    // Two separate waits, so that neither event has to precede the other. Both must be in before
    // the snapshot below is taken, or the counts of 1 could fail on a late commit.
    EXPECT_TRUE(EventsInOrder({"Primljena je poruka ConferenceCall"}));
    EXPECT_TRUE(EventsInOrder({"Primljena je poruka GuestBillRequest"}));
    auto events = EventTexts();
    // The host writes the summary's decimal comma itself, whatever locales are installed.
    EXPECT_EQ(Count(events, "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"), 1u);
    EXPECT_EQ(Count(events, "Primljena je poruka ConferenceCall"), 1u);
    EXPECT_EQ(Count(events, "Primljena je poruka GuestBillRequest"), 1u);
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// "clean" is the undisturbed baseline, the next three take one fault each, and "all" combines
// them, with batches of 3 instead of 4.
INSTANTIATE_TEST_SUITE_P(Faults, ChargeChainTest,
                         ::testing::Values(FaultCase{"clean", {}}, FaultCase{"garbage", {"--garbage"}},
                                           FaultCase{"split", {"--split"}}, FaultCase{"batched", {"--batch", "4"}},
                                           FaultCase{"all", {"--garbage", "--split", "--batch", "3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChainTest, ADroppedConnectionGivesOneOutageAndOneRecovery) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Control("charge 101 0123456 75 1.50 3"), "ok charge");
    // The first charge must be answered before the line is dropped; otherwise the outage could cut
    // its exchange short and blur the count of charges below.
    ASSERT_EQ(Control("settle 10"), "ok settle");

    ASSERT_EQ(Control("drop 1.5"), "ok drop");
    // Queued during the outage, sent once the line is back.
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Šime", "--last", "Đurđević"}).status, 0);
    ASSERT_EQ(Control("wait-connect 20"), "ok wait-connect");
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    ASSERT_EQ(Control("charge 102 0555 60 0.80 1"), "ok charge");
    ASSERT_EQ(Control("settle 10"), "ok settle");
    ExpectAllAnsweredRight(Summary());
    // One charge from before the outage and one from after it: the drop neither loses the first
    // nor posts it again.
    ASSERT_TRUE(WaitFor([&] { return Charges(Database()).size() == 2; }, std::chrono::seconds(10)));

    EXPECT_TRUE(EventsInOrder(
        {kRecovery, kOutage, kRecovery, "Poslano je: Prijava za  Šime Đurđević, za telefon 101", "Primljen je ACK"}));
    auto events = EventTexts();
    EXPECT_EQ(Count(events, kOutage), 1u);
    // Every connection is announced to the driver as the line coming back: the first one too,
    // so that an alarm a previous run left on is cleared.
    EXPECT_EQ(Count(events, kRecovery), 2u);
    // One alarm raised and then cleared. There are two recovery events but only one 0 here, so the
    // first connection, with no alarm standing, adds no entry to the history.
    EXPECT_EQ(AlarmHistory(), (std::vector<int>{1, 0}));
    std::string trace = TraceText();
    // The trace must tell the same story in its own words: communication started, a break
    // detected, communication restored.
    EXPECT_NE(trace.find("Pokretanje komunikacije"), std::string::npos);
    EXPECT_NE(trace.find("Detektiran je prekid komunikacije"), std::string::npos);
    EXPECT_NE(trace.find("Komunikacija je ponovo uspostavljena"), std::string::npos);
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

TEST_F(ChainTest, ARefusedCheckInIsLoggedWithTheExchangesReasonAndStillCompleted) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    // Only the next message is refused. The second check-in then shows that the queue goes on
    // normally after a refusal.
    ASSERT_EQ(Control("ack negative 1"), "ok ack");
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    ASSERT_EQ(Cli({"checkin", "102", "--guest", "8", "--first", "Ivo", "--last", "Kos"}).status, 0);
    // Both requests count as completed, the refused one included: a refusal is an answer, so the
    // check-in is not sent again. The completions check below confirms it happened once.
    ASSERT_TRUE(WaitFor([&] { return AllCompleted(Database(), 2); }));
    EXPECT_TRUE(EventsInOrder({"Poslano je: Prijava za  Ana Horvat, za telefon 101",
                               "Primljen je odgovor greške 1:Refused by the exchange",
                               "Poslano je: Prijava za  Ivo Kos, za telefon 102", "Primljen je ACK"}));
    for (const auto& r : Requests(Database())) EXPECT_EQ(r.completions, 1);
    // SIGINT here where the other tests use SIGTERM: both must end the host in order, with status
    // 0.
    EXPECT_EQ(StopHost(SIGINT), 0);
}

TEST_F(ChainTest, AnAcknowledgementForAnotherSequenceRunsTheTimeoutAtOnce) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Control("ack wrong-sequence 1"), "ok ack");
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    // The 20 seconds leave room for the driver's full 11-second limit. Should it wait that long,
    // the event still arrives and the stricter check below names the problem.
    ASSERT_TRUE(WaitForEvent(kTimeout, std::chrono::seconds(20)));
    // The bound lies under the driver's 11 seconds, so passing it shows that the mismatched
    // acknowledgement itself set off the timeout handling.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "not the wait's limit";
    ASSERT_TRUE(WaitFor([&] { return AllCompleted(Database(), 1); }));
    // The mismatched acknowledgement must not be reported as received, although the request is
    // completed.
    EXPECT_EQ(Count(EventTexts(), "Primljen je ACK"), 0u);
    // The reset's reconnection is announced as the line coming back, which clears the alarm.
    ASSERT_TRUE(WaitFor(
        [&] {
            return AlarmHistory() == std::vector<int>{1, 0};
        },
        std::chrono::seconds(10)))
        << "alarm history ends " << (AlarmHistory().empty() ? -1 : AlarmHistory().back());
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// The driver's own limit: this test waits its real 11 seconds, once for the whole suite.
TEST_F(ChainTest, AMissingAcknowledgementRunsTheTimeoutAndTheLinkComesBack) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Control("ack none 1"), "ok ack");
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    // Longer than the driver's limit, with room for a slow machine.
    ASSERT_TRUE(WaitForEvent(kTimeout, std::chrono::seconds(25)));
    // The driver reset the line: the host reconnected, and the next check-in goes through.
    ASSERT_EQ(Cli({"checkin", "102", "--guest", "8", "--first", "Ivo", "--last", "Kos"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return AllCompleted(Database(), 2); }));
    // Completion is visible before the event is committed, so the count is polled. It must be
    // exactly 1: the second check-in is acknowledged, the first one was given up.
    ASSERT_TRUE(WaitFor([&] { return Count(EventTexts(), "Primljen je ACK") == 1; }, std::chrono::seconds(10)));

    auto events = EventTexts();
    EXPECT_EQ(Count(events, kTimeout), 1u);
    EXPECT_EQ(Count(events, kOutage), 0u) << "a reset that reconnects at once is no outage";
    EXPECT_TRUE(InOrder(events, {"Poslano je: Prijava za  Ana Horvat, za telefon 101", kTimeout,
                                 "Poslano je: Prijava za  Ivo Kos, za telefon 102", "Primljen je ACK"}));
    // A timeout raises the same alarm as an outage, though the log holds no outage event, and
    // reconnecting clears it.
    EXPECT_EQ(AlarmHistory(), (std::vector<int>{1, 0})) << "the alarm is cleared once the line is back";
    // The check-in that timed out is completed once too and is not sent again after the reset.
    for (const auto& r : Requests(Database())) EXPECT_EQ(r.completions, 1);
    EXPECT_NE(TraceText().find("Timeout: Komunikacija je prekinuta"), std::string::npos);
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

TEST_F(ChainTest, TheSerialLineWorksOverAPseudoTerminal) {
    std::string device = StartExchange({"--pty"});
    // An empty device name would turn into a malformed serial line and fail later with a less
    // telling message.
    ASSERT_FALSE(device.empty());
    StartHost("serial:" + device + ":9600");
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Žarko", "--last", "Čačić", "--lang", "HR"}).status, 0);
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    ASSERT_EQ(Control("charge 101 0123456 75 1.50 3 2017-05-22 07:09:12"), "ok charge");
    ASSERT_EQ(Control("charges 10 100"), "ok charges");
    ASSERT_EQ(Control("send RoomStatus Room=101 Status=1"), "ok send");
    ASSERT_EQ(Control("settle 20"), "ok settle");
    ExpectAllAnsweredRight(Summary());
    // 1 + 10 charges. The RoomStatus message in between is acknowledged but stores no charge.
    ASSERT_TRUE(WaitFor([&] { return Charges(Database()).size() == 11; }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitFor([&] { return AllCompleted(Database(), 1); }));
    auto checkIn = Received("CheckIn");
    ASSERT_EQ(checkIn.size(), 1u);
    EXPECT_EQ(checkIn[0].Field("LastName"), "Cacic");
    EXPECT_TRUE(EventsInOrder({"Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"}));
    EXPECT_EQ(Count(EventTexts(), "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"), 1u);
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// On a pseudo-terminal the line is there before the host is: wait-connect waits for the host to
// open the device and set it up (the host flushes the line then), so that the charge that follows
// it, given before the host even started, reaches the driver instead of the flush.
TEST_F(ChainTest, AChargeSentRightAfterWaitConnectOnAPseudoTerminalIsStored) {
    std::string device = StartExchange({"--pty"});
    ASSERT_FALSE(device.empty());
    // Both commands are written at once and without Control, which would block here waiting for an
    // answer that can't come until the host opens the line.
    exchange->Write("wait-connect 30\ncharge 102 0987654 30 0.80 1 2017-05-22 08:00:00\n");
    StartHost("serial:" + device + ":9600");
    // The answers are collected in the order of the commands. Asking for charge first would read
    // past the wait-connect line and lose it.
    ASSERT_EQ(Reply("wait-connect"), "ok wait-connect");
    ASSERT_EQ(Reply("charge"), "ok charge");
    ASSERT_EQ(Control("settle 20"), "ok settle");
    ExpectAllAnsweredRight(Summary());
    ASSERT_TRUE(WaitFor([&] { return Charges(Database()).size() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(Charges(Database())[0].callingNumber, "102");
    // The log must also record the moment the host opened the device, which is what wait-connect
    // waits for on this kind of line.
    bool opened = false;
    for (const auto& l : ExchangeLog()) opened = opened || l.Get("event") == "line opened";
    EXPECT_TRUE(opened) << "the log does not say when the host opened the line";
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

TEST_F(ChainTest, AnExchangeThatIsNotThereAtStartIsRetriedUntilItAnswers) {
    // A free port with nobody behind it yet.
    std::string port;
    {
        // Port 0 lets the system pick a free port, which is read from the end of the simulator's
        // first line, after the last colon.
        Process probe(PBXLINK_EXCHANGE_EXE, {"--listen", "127.0.0.1:0", "--control"}, true);
        auto line = probe.ReadLine(std::chrono::seconds(10));
        ASSERT_TRUE(line);
        port = line->substr(line->rfind(':') + 1);
        probe.CloseInput();
        // The probe has to be gone before the host starts, or the host would connect to it and
        // there would be no failed attempt to observe.
        ASSERT_EQ(probe.Wait(std::chrono::seconds(10)), 0);
    }
    StartHost(Tcp(port));
    ASSERT_TRUE(
        WaitFor([&] { return host->Stderr().find("retrying") != std::string::npos; }, std::chrono::seconds(10)));
    EXPECT_NE(host->Stderr().find("cannot reach the exchange at tcp:127.0.0.1:" + port), std::string::npos)
        << host->Stderr();
    // A failed first attempt must not end the host; it stays up and keeps trying.
    EXPECT_TRUE(host->Running());

    // The returned port is ignored, since this simulator is told to listen on the one the host is
    // already trying.
    StartExchange({"--listen", "127.0.0.1:" + port});
    ASSERT_EQ(Control("wait-connect 20"), "ok wait-connect");
    ASSERT_TRUE(WaitForEvent(kRecovery, std::chrono::seconds(10)));
    // The outage comes first here, unlike in a normal start, because the first attempt fails
    // before any connection has been made.
    EXPECT_TRUE(InOrder(EventTexts(), {kOutage, kRecovery}));
    EXPECT_EQ(StopHost(SIGTERM), 0);
    EXPECT_NE(host->Stderr().find("connected to the exchange"), std::string::npos);
}

// The desk's commands run as separate processes that open the same database as the running host,
// so this also covers reading while the host holds it open.
TEST_F(ChainTest, TheOperatorsViewsReadTheStoreWhileTheHostRuns) {
    std::string port = StartExchange();
    StartHost(Tcp(port));
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Šime", "--last", "Đurđević"}).status, 0);
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    ASSERT_EQ(Control("charge 101 0123456 75 1.50 3 2017-05-22 07:09:12"), "ok charge");
    ASSERT_EQ(Control("settle 10"), "ok settle");
    // The exchange has its answer before the charge is sure to be visible in the store, so the
    // views are read only after this wait.
    ASSERT_TRUE(WaitFor([&] { return Charges(Database()).size() == 1; }));

    Finished events = Cli({"events"});
    ASSERT_EQ(events.status, 0) << events.err;
    EXPECT_NE(events.out.find("Poslano je: Prijava za  Šime Đurđević, za telefon 101"), std::string::npos)
        << events.out;
    EXPECT_NE(events.out.find("Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"), std::string::npos);
    Finished charges = Cli({"charges", "--csv"});
    ASSERT_EQ(charges.status, 0);
    // The CSV gives the duration in seconds, then the impulses, then the amount with a decimal
    // point: 75, 3, 1.50. The event text above shows the same amount with a comma.
    EXPECT_NE(charges.out.find(",2017-05-22 07:09:12,101,0123456,75,3,1.50,"), std::string::npos) << charges.out;
    Finished table = Cli({"charges"});
    EXPECT_NE(table.out.find("1 call(s), total 1.50"), std::string::npos) << table.out;
    Finished status = Cli({"status"});
    ASSERT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("link:   up - tcp:127.0.0.1:" + port), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("queue:  0 pending"), std::string::npos) << status.out;
    EXPECT_EQ(StopHost(SIGTERM), 0);
    // The status command still works with no host running: it reads the link state left in the
    // database, which a proper stop has set to stopped.
    EXPECT_NE(Cli({"status"}).out.find("link:   stopped"), std::string::npos);
}

}  // namespace
}  // namespace pbxtoolstest
