// SPDX-License-Identifier: MIT
// The replay's course on an injected clock: what goes out when, what is waited for, and how each
// of the driver's lines is judged against the recorded one.
#include <gtest/gtest.h>

#include "exchange/replay_engine.h"

namespace pbxsim {
namespace {

// The quotes around each value matter: tests edit this text with Replace, and "5" in its quotes is
// found first in the Sequence attribute, so one call renumbers the acknowledgement and leaves the
// data fields alone.
const std::string kAck5 =
    "<Msg Command=\"Acknowledgment\" Sequence=\"5\"><Data Field=\"Success\" Value=\"FALSE\"/><Data Field=\"ErrorCode\" "
    "Value=\"99\"/><Data Field=\"ErrorMsg\" Value=\"Unsupported command\"/></Msg>";
// The guest's name is held escaped, as it stands in the message; the request queued from it must
// hold a plain ampersand. Date and Time are there because the comparison has to ignore them, while
// a changed GuestNo has to be reported.
const std::string kCheckIn =
    "<Msg Command=\"CheckIn\" Sequence=\"0\"><Data Field=\"Room\" Value=\"101\"/><Data Field=\"GuestNo\" Value=\"7\"/>"
    "<Data Field=\"FirstName\" Value=\"Zarko &amp; Ana\"/><Data Field=\"LastName\" Value=\"Cacic\"/><Data "
    "Field=\"Language\" Value=\"HR\"/><Data Field=\"Date\" Value=\"23.12.2026\"/><Data Field=\"Time\" "
    "Value=\"20:58:22\"/></Msg>";

// One trace line as the driver writes it, with its dump.
std::string Traced(const std::string& time, const std::string& kind, const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    // An empty kind makes a state line, which has neither a direction nor a dump.
    if (kind.empty()) return time + " " + text + "\r\n";
    std::string dump;
    // The unsigned char is needed for bytes above 0x7F: as a negative char, c >> 4 would index
    // before the digits. Each byte gives two digits and a space, so an RX line of "a" at 20:00:00
    // becomes "20:00:00 RX: a (61 )" and CR LF.
    for (unsigned char c : text) dump += std::string{kDigits[c >> 4], kDigits[c & 15], ' '};
    return time + " " + kind + ": " + text + " (" + dump + ")\r\n";
}

// Changes the first occurrence only. If from is not in the text, find gives npos and
// std::string::replace throws std::out_of_range, so a pattern that no longer fits stops the test
// instead of comparing unchanged text.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// The engine over a trace text, on a clock the test moves; everything it does is collected.
class Replay : public ::testing::Test {
protected:
    // Starts a new engine, with its own numbering and state, but leaves the collected vectors as
    // they are: a test that loads several traces must clear the ones it checks. A speed of 0 plays
    // without the recorded spacing.
    void Load(const std::string& trace, double speed = 1, bool canQueue = true) {
        std::vector<std::string> problems;
        // The date comes from the file name, since trace lines carry only a time of day; this is
        // why reports in these tests read 2026-12-23.
        auto lines = ReadTraceBytes(trace, *TraceFileDate("20261223-t-1.trace"), "t", problems);
        ASSERT_TRUE(problems.empty()) << problems[0];
        ReplayConfig config;
        config.speed = speed;
        config.canQueue = canQueue;
        engine = std::make_unique<ReplayEngine>(std::move(lines), config);
    }
    // The one place where the engine is stepped. Connect and Driver end here too, so whatever an
    // event releases is collected at the time of that event, and the tests need no real waiting.
    void At(int64_t ms) {
        now = ms;
        for (auto& a : engine->Advance(now)) {
            if (a.kind == ReplayAction::Kind::SendFrame) {
                // Drops the start byte, the two-digit frame number and the end byte: 02 "00" "a"
                // 03 is 5 bytes, and substr(3, 1) leaves "a". This fits whole frames only; a
                // message sent in pieces has to be checked through bytes.
                frames.push_back(a.frame.substr(3, a.frame.size() - 4));
                bytes.push_back(a.frame);
            }
            if (a.kind == ReplayAction::Kind::QueueRequest) queued.push_back(a.request);
            if (a.kind == ReplayAction::Kind::Drop) drops.push_back(now);
            if (a.kind == ReplayAction::Kind::CloseListener) listenerClosed.push_back(now);
            if (a.kind == ReplayAction::Kind::OpenListener) listenerOpened.push_back(now);
        }
        // Reports are appended after every step, so the tests that compare the whole text also
        // rely on the engine handing out each report once.
        for (auto& r : engine->TakeReports()) reports.push_back(r.Line());
    }
    // The step at the same time matters: frames already due go out on the connection itself,
    // without a further call to At.
    void Connect(int64_t ms) {
        engine->Connected(ms);
        At(ms);
    }
    // Passes on a line as if the driver had sent it, then steps the engine at once, so a frame
    // that waited for this line shows up before the call returns.
    void Driver(int64_t ms, const std::string& line) {
        engine->DriverLine(line, ms);
        At(ms);
    }
    // One report to a line, each ended by a newline; an empty string means that nothing was
    // reported.
    std::string Reports() const {
        std::string all;
        for (const auto& r : reports) all += r + "\n";
        return all;
    }

    std::unique_ptr<ReplayEngine> engine;
    // Set by At before it steps the engine; it is the time stored for drops and for the listener's
    // closing and opening.
    int64_t now = 0;
    std::vector<std::string> frames, reports;
    std::vector<std::string> bytes;  // of each SendFrame, framing included
    std::vector<ReplayRequest> queued;
    std::vector<int64_t> drops, listenerClosed, listenerOpened;
};

// All four lines have the same recorded time, so only the wait for an answer can hold the second
// frame back.
TEST_F(Replay, EachFrameWaitsForTheAnswersRecordedBeforeIt) {
    const std::string status1 = "<Msg Command=\"RoomStatus\" Sequence=\"4\"></Msg>\r\n";
    const std::string unknown = "<Msg Command=\"ConferenceBridge\" Sequence=\"5\"></Msg>\r\n";
    // Turns the refusal into a positive answer to Sequence 4; its error code is changed from 99 to
    // 0 where the text is used, both in the trace and in what the driver sends, so the two agree.
    const std::string ack4 = Replace(Replace(Replace(kAck5, "\"5\"", "\"4\""), "FALSE", "TRUE"), "Unsupported command",
                                     "OK");
    Load(Traced("20:00:00", "RX", status1) + Traced("20:00:00", "TX", Replace(ack4, "\"99\"", "\"0\"")) +
         Traced("20:00:00", "RX", unknown) + Traced("20:00:00", "TX", kAck5));
    At(0);
    EXPECT_TRUE(frames.empty()) << "nothing before the host connects";
    Connect(100);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], status1) << "the recorded text, its CR LF included";
    // Still inside the 5 s the engine waits for a recorded line; past that it would report the
    // answer as missing and go on.
    At(3000);
    EXPECT_EQ(frames.size(), 1u) << "the next frame waits for the driver's answer";
    Driver(3010, Replace(ack4, "\"99\"", "\"0\""));
    ASSERT_EQ(frames.size(), 2u);
    Driver(3020, kAck5);
    // The last answer came at 3020, and the replay stays open for 1 s after it: not done at 4019,
    // done at 4020.
    At(3020 + 999);
    EXPECT_FALSE(engine->Done()) << "a moment is left for anything more the driver sends";
    At(3020 + 1000);
    EXPECT_TRUE(engine->Done());
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(engine->Counts().compared, 2);
}

// A message lies within one frame: the lines a frame the line paused in was traced as go out as
// one frame again, unless the driver dropped the message as damaged where the frame ended.
TEST_F(Replay, AMessageTracedInPiecesGoesOutInOneFrame) {
    // The literal is split because a hex escape takes every hex digit that follows: "\xE6eni"
    // would read the e as part of the escape.
    const std::string damaged =
        "O\x9Ate\xE6"
        "eni paket je odba\xE8"
        "en bez odgovora";
    // The cut falls inside a tag, so neither piece is a message by itself and the engine can tell
    // that the second continues the first.
    const std::string head = "<Msg Command=\"RoomStatus\" Sequence=\"4\"><Da", tail = "ta/></Msg>\r\n";
    // The expected bytes show the framing: a continued message has one start byte and number, on
    // its first piece, and one end byte, on its last. Where the frame ended early, the first piece
    // gets its own end byte and the repeated message takes the next number, 01.
    struct Case {
        const char* name;
        std::string trace;
        std::vector<std::string> bytes;
    } cases[] = {
        {"a pause inside the frame",
         Traced("20:00:00", "RX", head) + Traced("20:00:00", "RX", tail),
         {"\x02"
          "00" +
              head,
          tail + "\x03"}},
        {"the frame ended there",
         Traced("20:00:00", "RX", head) + Traced("20:00:00", "", damaged) + Traced("20:00:00", "RX", head + tail),
         {"\x02"
          "00" +
              head + "\x03",
          "\x02"
          "01" +
              head + tail + "\x03"}},
        {"whole messages",
         Traced("20:00:00", "RX", head + tail) + Traced("20:00:00", "RX", head + tail),
         {"\x02"
          "00" +
              head + tail + "\x03",
          "\x02"
          "01" +
              head + tail + "\x03"}},
    };
    // Each Load begins the frame numbers at 00 again. The lines of a case share one recorded time,
    // so a single step at the connection must send them all, in order.
    for (const auto& c : cases) {
        bytes.clear();
        Load(c.trace);
        Connect(100);
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

// The state lines the driver writes that ask nothing of the replay: each is passed over, and
// only the end of traced traffic is said; the end of traced state changes is not that.
TEST_F(Replay, PassesOverTheStateLinesThatAskNothingAndSaysWhereTrafficWasNoLongerTraced) {
    // The last case below is the beginning of this text without its reason, and expects no report:
    // the start of the sentence is not enough to be taken for the end of traced traffic.
    const std::string trafficFull =
        "Pra\xE6"
        "enje prometa je obustavljeno do idu\xE6"
        "eg dana: datoteka je dosegla najve\xE6"
        "u veli\xE8"
        "inu";
    const std::string statesFull =
        "Pra\xE6"
        "enje promjena stanja je obustavljeno do idu\xE6"
        "eg dana: previ\x9A"
        "e "
        "promjena stanja";
    const struct {
        const char* name;
        std::string text;
        std::string reports;
    } cases[] = {
        {"traffic no longer traced", trafficFull,
         "note at 2026-12-23 20:00:01: the day's trace file was full: no traffic recorded from here to the end of the "
         "day\n"},
        {"state changes no longer traced", statesFull, ""},
        {"a frame dropped as damaged",
         "O\x9Ate\xE6"
         "eni paket je odba\xE8"
         "en bez odgovora",
         ""},
        {"a text the driver does not write",
         "Pra\xE6"
         "enje prometa je obustavljeno",
         ""},
    };
    for (const auto& c : cases) {
        frames.clear();
        reports.clear();
        // The state line stands between two frames a second away on either side, so a state line
        // that held up the replay would keep "b" from going out at 2000.
        Load(Traced("20:00:00", "RX", "a") + Traced("20:00:01", "", c.text) + Traced("20:00:02", "RX", "b"));
        Connect(0);
        At(2000);
        EXPECT_EQ(frames, (std::vector<std::string>{"a", "b"})) << c.name;
        At(10000);
        EXPECT_TRUE(engine->Done()) << c.name;
        EXPECT_EQ(Reports(), c.reports) << c.name;
    }
}

TEST_F(Replay, JudgesEachOfTheDriversLinesAgainstTheRecordedOne) {
    // Each report is a part of the expected text, not the whole, because one wrong line may bring
    // further reports: a check-in sent in place of an acknowledgement also leaves the
    // acknowledgement unsent.
    const struct {
        const char* name;
        std::string recorded, sent;
        const char* report;  // "": no difference
    } cases[] = {
        {"the same acknowledgement", kAck5, kAck5, ""},
        {"another reason", kAck5, Replace(kAck5, "Unsupported command", "Unsupported Command"),
         "difference at 2026-12-23 20:00:01: TX Acknowledgment Sequence 5: ErrorMsg \"Unsupported command\" recorded, "
         "\"Unsupported Command\" sent"},
        {"positive instead of negative", kAck5, Replace(Replace(kAck5, "FALSE", "TRUE"), "\"99\"", "\"0\""),
         "Success \"FALSE\" recorded, \"TRUE\" sent; ErrorCode \"99\" recorded, \"0\" sent"},
        {"another Sequence", kAck5, Replace(kAck5, "\"5\"", "\"6\""), "Sequence 5 recorded, 6 sent"},
        {"a field more", kAck5, Replace(kAck5, "</Msg>", "<Data Field=\"X\" Value=\"1\"/></Msg>"),
         "X \"1\" sent, not recorded"},
        {"other bytes, same data", kAck5, Replace(kAck5, "Field=\"Success\"", "Field='Success'"),
         "other bytes: recorded"},
        {"the check-in at another time of day", kCheckIn,
         Replace(Replace(kCheckIn, "20:58:22", "09:00:01"), "23.12.2026", "24.12.2026"), ""},
        {"the check-in for another guest", kCheckIn, Replace(kCheckIn, "Value=\"7\"", "Value=\"8\""),
         "TX CheckIn Sequence 0: GuestNo \"7\" recorded, \"8\" sent"},
        {"another command", kAck5, Replace(kCheckIn, "\"0\"", "\"5\""),
         "difference after 2026-12-23 20:00:01: the driver sent CheckIn Sequence 5, which the trace does not have "
         "here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Speed 0 makes the recorded answer due at once, so the driver's line at 10 ms is neither
        // early nor late and only its content is judged.
        Load(
            Traced("20:00:00", "RX", "<Msg Command=\"X\" Sequence=\"5\"></Msg>") + Traced("20:00:01", "TX", c.recorded),
            0);
        Connect(0);
        Driver(10, c.sent);
        // Well past the 5 s wait, so a report of a line that never came would be collected as
        // well.
        At(10000);
        const std::string all = Reports();
        // The empty case needs its own check: find with an empty string succeeds in any text, so
        // unexpected reports would pass.
        if (std::string(c.report).empty()) {
            EXPECT_EQ(all, "");
        } else {
            EXPECT_NE(all.find(c.report), std::string::npos) << all;
        }
    }
}

TEST_F(Replay, ALineTheDriverDoesNotSendIsReportedWhenItsWaitIsOver) {
    Load(Traced("20:00:00", "RX", "<Msg Command=\"X\" Sequence=\"5\"></Msg>") + Traced("20:00:00", "TX", kAck5) +
         Traced("20:00:00", "RX", "<Msg Command=\"X\" Sequence=\"6\"></Msg>"));
    Connect(0);
    At(4999);
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(frames.size(), 1u);
    // The wait runs 5 s from the time the line was due, here 0. Its end brings both the report and
    // the frame that stood behind the missing answer.
    At(5000);
    EXPECT_EQ(Reports(),
              "difference at 2026-12-23 20:00:00: the driver did not send Acknowledgment Sequence 5: " + kAck5 + "\n");
    EXPECT_EQ(frames.size(), 2u) << "the day goes on";
}

TEST_F(Replay, KeepsTheRecordedSpacingDividedByTheSpeed) {
    // The frames are 10 s apart in the trace: 10000 ms divided by 10 gives 1000, by 0.5 gives
    // 20000. Speed 0 is not a divisor but means no spacing at all.
    const struct {
        double speed;
        int64_t secondFrameAt;
    } cases[] = {{1, 10000}, {10, 1000}, {0.5, 20000}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        frames.clear();
        Load(Traced("20:00:00", "RX", "a") + Traced("20:00:10", "RX", "b"), c.speed);
        Connect(0);
        // At speed 0 the second frame has already gone out with the connection, so there is no
        // earlier moment to check.
        if (c.secondFrameAt > 0) {
            At(c.secondFrameAt - 1);
            EXPECT_EQ(frames.size(), 1u);
            // The wake time must be exactly when the next frame is due, or a caller sleeping until
            // then would send it late or wake for nothing. No wake time at all becomes -1 and
            // fails the comparison.
            EXPECT_EQ(engine->WakeAtMs().value_or(-1), c.secondFrameAt);
        }
        At(c.secondFrameAt);
        EXPECT_EQ(frames.size(), 2u);
    }
}

// A driver that answers late pushes the rest of the day back instead of letting it rush.
TEST_F(Replay, ALateAnswerMovesTheRestOfTheDayBack) {
    // The answer was due at 0 and comes at 3500, within its 5 s wait, so it is late but not
    // missing. The frame recorded 2 s after it moves from 2000 to 5500.
    Load(Traced("20:00:00", "RX", "<Msg Command=\"X\" Sequence=\"5\"></Msg>") + Traced("20:00:00", "TX", kAck5) +
         Traced("20:00:02", "RX", "b"));
    Connect(0);
    Driver(3500, kAck5);
    EXPECT_EQ(frames.size(), 1u) << "due 2 s after the answer, not at once";
    At(5499);
    EXPECT_EQ(frames.size(), 1u);
    At(5500);
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(Replay, AnOutageClosesTheLineUntilTheRecoverysTime) {
    // The connection and the listener must both close at the outage: with the listener open, the
    // host could connect again at once and the outage would be lost.
    Load(Traced("20:00:00", "RX", "a") + Traced("20:00:01", "", "Detektiran je prekid komunikacije") +
         Traced("20:00:04", "", "Komunikacija je ponovo uspostavljena") + Traced("20:00:04", "RX", "b"));
    Connect(0);
    At(1000);
    EXPECT_EQ(drops, std::vector<int64_t>{1000});
    EXPECT_EQ(listenerClosed, std::vector<int64_t>{1000});
    engine->ClosedByHost(1000);  // the replay closed it: no report
    At(3999);
    EXPECT_TRUE(listenerOpened.empty());
    At(4000);
    EXPECT_EQ(listenerOpened, std::vector<int64_t>{4000});
    EXPECT_EQ(frames.size(), 1u) << "b waits for the host's new connection";
    // The frame was due at 4000 but had no connection; it goes out as soon as there is one.
    Connect(4300);
    EXPECT_EQ(frames.size(), 2u);
    At(10000);
    EXPECT_TRUE(engine->Done());
    EXPECT_EQ(Reports(), "");
}

TEST_F(Replay, ARecordedTimeoutWaitsForTheDriversReset) {
    // No acknowledgement is recorded for the check-in, which is what led to the timeout. The last
    // frame shows whether the replay gets past it.
    const std::string trace = Traced("20:00:00", "TX", kCheckIn) +
                              Traced("20:00:11", "", "Timeout: Komunikacija je prekinuta") +
                              Traced("20:00:11", "", "Komunikacija je ponovo uspostavljena") +
                              Traced("20:00:11", "RX", "late");
    const struct {
        const char* name;
        bool resets;
        const char* report;
    } cases[] = {{"the driver resets", true, ""},
                 {"the driver does not", false,
                  "difference at 2026-12-23 20:00:11: the driver did not reset the line within 15 s: the trace shows a "
                  "timeout here\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        frames.clear();
        queued.clear();
        drops.clear();
        Load(trace);
        Connect(0);
        ASSERT_EQ(queued.size(), 1u);
        // Another Time than the recorded one, as a driver running now would send; it must not
        // count as a difference.
        Driver(200, Replace(kCheckIn, "20:58:22", "23:00:00"));
        if (c.resets) {
            engine->ClosedByHost(11200);
            At(11200);
            Connect(11300);
        } else {
            // The 15 s count from the driver's check-in at 200, so nothing is said at 15199 and
            // the report comes at 15200. The host makes no new connection here, and the frame
            // after the recovery must still go out on the old one.
            At(200 + 14999);
            EXPECT_EQ(Reports(), "");
            At(200 + 15000);
        }
        EXPECT_EQ(Reports(), c.report);
        EXPECT_EQ(frames.size(), 1u) << "the day goes on";
    }
}

TEST_F(Replay, ARecoveryOnTheConnectionOfTheLastOneHasTheHostConnectAnew) {
    // No outage or timeout is traced before the second recovery, so the replay itself has to break
    // the connection to bring about a new one.
    Load(Traced("20:00:00", "", "Komunikacija je ponovo uspostavljena") + Traced("20:00:00", "RX", "a") +
         Traced("20:00:02", "", "Komunikacija je ponovo uspostavljena") + Traced("20:00:02", "RX", "b"));
    Connect(0);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(drops.empty()) << "the first recovery is the host's first connection";
    At(2000);
    EXPECT_EQ(drops, std::vector<int64_t>{2000});
    EXPECT_EQ(frames.size(), 1u);
    Connect(2100);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(Reports(), "");
}

TEST_F(Replay, AResetWhereTheTraceShowsNoneIsADifference) {
    Load(Traced("20:00:00", "RX", "a") + Traced("20:00:05", "RX", "b"));
    Connect(0);
    // The close comes between the two frames, while the replay is only waiting for 20:00:05. No
    // recorded line matches it, so the report places it after the last one played.
    engine->ClosedByHost(2000);
    At(2000);
    EXPECT_EQ(Reports(),
              "difference after 2026-12-23 20:00:00: the host closed the connection (the driver reset the "
              "line) where the trace shows no timeout\n");
}

TEST_F(Replay, QueuesTheRecordedRequestAtItsTime) {
    const std::string checkOut =
        "<Msg Command=\"CheckOut\" Sequence=\"1\"><Data Field=\"Room\" Value=\"102\"/><Data "
        "Field=\"GuestNo\" Value=\"8\"/><Data Field=\"Date\" Value=\"23.12.2026\"/><Data "
        "Field=\"Time\" Value=\"20:00:03\"/></Msg>";
    Load(Traced("20:00:00", "RX", "a") + Traced("20:00:03", "TX", kCheckIn) + Traced("20:00:05", "TX", checkOut));
    Connect(0);
    At(2999);
    EXPECT_TRUE(queued.empty());
    At(3000);
    ASSERT_EQ(queued.size(), 1u);
    // The recorded message is turned back into the host's request: a check-in is queued with code
    // 66, a check-out with 67.
    EXPECT_EQ(queued[0].code, "66");
    EXPECT_EQ(queued[0].room, "101");
    EXPECT_EQ(queued[0].guestNumber, "7");
    EXPECT_EQ(queued[0].firstName, "Zarko & Ana") << "as the host holds it, before the driver's escaping";
    EXPECT_EQ(queued[0].lastName, "Cacic");
    EXPECT_EQ(queued[0].language, "HR");
    Driver(3100, kCheckIn);
    // The check-in came 100 ms after it was queued, and the check-out is still expected at 5000,
    // not 5100: so small a delay does not move the day back, unlike the 3.5 s in the test of the
    // late answer.
    At(5000);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].code, "67");
    EXPECT_EQ(queued[1].guestNumber, "8");

    // Without a host database nothing can make the driver send them: a note, then each one missing.
    reports.clear();
    queued.clear();
    Load(Traced("20:00:03", "TX", kCheckIn), 0, false);
    Connect(0);
    // At speed 0 the check-in is due at 0 and its wait ends at 5000, so this one step must bring
    // out the missing line as well as the note.
    At(5000);
    EXPECT_TRUE(queued.empty());
    EXPECT_NE(Reports().find("note at 2026-12-23 20:00:03: no host database"), std::string::npos) << Reports();
    EXPECT_NE(Reports().find("difference at 2026-12-23 20:00:03: the driver did not send CheckIn Sequence 0"),
              std::string::npos)
        << Reports();
}

// A day's file begins where the site's driver had got to in its numbering; a driver loaded for the
// replay starts at 0. The distance is noted once, and the exchange's acknowledgements carry the
// driver's numbers, so the conversation goes on as recorded.
TEST_F(Replay, TakesTheDistanceToTheTracesNumberingFromTheFirstRequest) {
    auto checkIn = [](int seq) {
        return Replace(kCheckIn, "Sequence=\"0\"", "Sequence=\"" + std::to_string(seq) + "\"");
    };
    auto ack = [](int seq) {
        return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(seq) +
               "\"><Data Field=\"Success\" Value=\"TRUE\"/></Msg>\r\n";
    };
    // With 1234 recorded and 0 sent, the distance is 1234, so the next request, recorded as 1235,
    // is expected as 1. A first number other than 0 is a difference and not a distance to be
    // noted, yet it counts once: the second request, 1 recorded and 2 sent, adds nothing.
    const struct {
        const char* name;
        int recordedFirst;
        std::vector<int> sent;
        // These follow the numbers the driver really sent, even where one is a difference, since
        // the driver has to recognise the answer to its own request.
        std::vector<int> acked;  // the Sequence in the acknowledgements sent
        const char* report;      // in the reports; "" none
        bool difference;
    } cases[] = {
        {"mid-day trace, fresh driver", 1234, {0, 1}, {0, 1}, "is 1234 ahead of the driver's", false},
        {"the same numbering", 0, {0, 1}, {0, 1}, "", false},
        {"a driver that skips a number", 0, {0, 2}, {0, 2}, "TX CheckIn Sequence 1: Sequence 1 recorded, 2 sent", true},
        {"a driver that does not start at 0",
         0,
         {1, 2},
         {1, 2},
         "TX CheckIn Sequence 0: Sequence 0 recorded, 1 sent",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        frames.clear();
        Load(Traced("20:00:00", "TX", checkIn(c.recordedFirst)) + Traced("20:00:00", "RX", ack(c.recordedFirst)) +
                 Traced("20:00:01", "TX", checkIn(c.recordedFirst + 1)) +
                 Traced("20:00:01", "RX", ack(c.recordedFirst + 1)),
             0);
        Connect(0);
        // Each request lets out the acknowledgement recorded after it, so the second one comes
        // only when the first has been answered.
        Driver(10, checkIn(c.sent[0]));
        Driver(20, checkIn(c.sent[1]));
        At(5000);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], ack(c.acked[0]));
        EXPECT_EQ(frames[1], ack(c.acked[1]));
        const std::string all = Reports();
        if (std::string(c.report).empty())
            EXPECT_EQ(all.find("difference"), std::string::npos) << all;
        else
            EXPECT_NE(all.find(c.report), std::string::npos) << all;
        // The count is exact, so a shift in numbering that was reported again on every later line
        // would fail here, though the text searched for above would still be found.
        EXPECT_EQ(engine->Counts().differences, c.difference ? 1 : 0) << all;
    }
}

}  // namespace
}  // namespace pbxsim
