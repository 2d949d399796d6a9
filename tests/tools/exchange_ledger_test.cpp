// SPDX-License-Identifier: MIT
// The exchange's judgement of the driver's answers and its schedule for charges sent again, on
// times the test chooses.
#include <gtest/gtest.h>

#include "exchange/ledger.h"

namespace {

using namespace pbxsim;

// Checks the verdict on a single message and the ledger that keeps all messages sent. Judge is
// driven by a table of hand-filled messages. The Ledger tests follow a message's life: Record
// enters it, Written notes each copy that goes out, Due and NextDueMs tell when another copy is
// needed, and Acknowledged or ConnectionLost changes what is still waited for. Summary then turns
// the entries into counts and problem texts. Times are plain milliseconds passed in by the test,
// so no test has to wait.
const Answer kPositive{true, "0", "OK"};
const Answer kRefused{false, "99", "Unknown"};
// Negative like kRefused but with another code, which is not enough where a refusal is expected.
const Answer kOtherError{false, "1", "Other"};

// One message in the state Judge sees it, and the verdict expected for it.
struct JudgeCase {
    const char* name;
    Expectation expectation;
    bool retransmitted;
    // Copies sent, which is also the highest number of answers allowed: three answers to two
    // copies are wrong.
    int copies;
    std::vector<Answer> answers;
    bool lost;
    // Whether the run is over. It turns a message without answers from Pending into Unanswered.
    bool final;
    Verdict verdict;
};

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, AnswersAgainstWhatTheMessageCalledFor) {
    const JudgeCase& c = GetParam();
    SentMessage s;
    s.sequence = 4;
    s.command = "PostCharge";
    s.expectation = c.expectation;
    s.retransmitted = c.retransmitted;
    s.copies = c.copies;
    s.answers = c.answers;
    s.lost = c.lost;
    EXPECT_EQ(Judge(s, c.final), c.verdict);
}

// Any answer that breaks the expectation makes the message wrong, whichever comes first, the good
// or the bad one. Too few answers are no fault once one has come: one for three copies is right.
// An answer also outweighs a lost line, so Lost is given only when nothing came.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeTest,
    ::testing::Values(
        JudgeCase{"once_right", Expectation::Positive, false, 1, {kPositive}, false, false, Verdict::Right},
        JudgeCase{"once_answered_twice",
                  Expectation::Positive,
                  false,
                  1,
                  {kPositive, kPositive},
                  false,
                  false,
                  Verdict::Wrong},
        JudgeCase{
            "refused_instead_of_taken", Expectation::Positive, false, 1, {kRefused}, false, false, Verdict::Wrong},
        JudgeCase{"refused_with_99", Expectation::Refused, false, 1, {kRefused}, false, false, Verdict::Right},
        JudgeCase{
            "refused_with_another_code", Expectation::Refused, false, 1, {kOtherError}, false, false, Verdict::Wrong},
        JudgeCase{"waiting", Expectation::Positive, false, 1, {}, false, false, Verdict::Pending},
        JudgeCase{"never_answered", Expectation::Positive, false, 1, {}, false, true, Verdict::Unanswered},
        JudgeCase{"lost_with_the_line", Expectation::Positive, false, 1, {}, true, true, Verdict::Lost},
        JudgeCase{"answered_after_the_line_came_back",
                  Expectation::Positive,
                  false,
                  1,
                  {kPositive},
                  true,
                  true,
                  Verdict::Right},
        JudgeCase{"copies_each_answered",
                  Expectation::Positive,
                  true,
                  3,
                  {kPositive, kPositive, kPositive},
                  false,
                  false,
                  Verdict::Right},
        JudgeCase{"copies_one_answer_lost", Expectation::Positive, true, 3, {kPositive}, false, true, Verdict::Right},
        JudgeCase{"more_answers_than_copies",
                  Expectation::Positive,
                  true,
                  2,
                  {kPositive, kPositive, kPositive},
                  false,
                  false,
                  Verdict::Wrong},
        JudgeCase{
            "taken_then_refused", Expectation::Positive, true, 2, {kPositive, kRefused}, false, false, Verdict::Wrong},
        JudgeCase{
            "refused_then_taken", Expectation::Refused, true, 2, {kRefused, kPositive}, false, false, Verdict::Wrong},
        JudgeCase{"refused_copies", Expectation::Refused, true, 2, {kRefused, kRefused}, false, false, Verdict::Right},
        JudgeCase{"copies_waiting", Expectation::Positive, true, 5, {}, false, false, Verdict::Pending},
        JudgeCase{"copies_never_answered", Expectation::Positive, true, 5, {}, false, true, Verdict::Unanswered}),
    [](const auto& info) { return std::string(info.param.name); });

// A ledger that sends charges again after one second, and the texts it was given.
class RetransmitTest : public ::testing::Test {
protected:
    Ledger ledger{1000};

    // Records a charge and, unless the time is left at -1, marks its first copy as written.
    // Without a time the charge exists but has not gone out on any connection.
    void Charge(int64_t seq, int64_t writtenAtMs = -1) {
        ledger.Record(seq, "PostCharge", Expectation::Positive,
                      "<Msg Command=\"PostCharge\" Sequence=\"" + std::to_string(seq) + "\"></Msg>");
        if (writtenAtMs >= 0) ledger.Written(seq, writtenAtMs);
    }
};

TEST_F(RetransmitTest, AChargeIsDueOneIntervalAfterItsLastCopyUntilAnyAnswer) {
    Charge(7, 10'000);
    // Written at 10000 with an interval of 1000, so due at 11000; the next two checks show that
    // 10999 is too early and 11000 is not.
    EXPECT_EQ(ledger.NextDueMs(), 11'000);
    EXPECT_TRUE(ledger.Due(10'999).empty());
    EXPECT_EQ(ledger.Due(11'000), std::vector<int64_t>{7});
    // Late copies count from when they went out, not from when they were due.
    ledger.Written(7, 11'400);
    // The second copy went out 400 ms late, at 11400, so the third is due at 12400. Counting from
    // the planned 11000 would have made it due at 12000 already.
    EXPECT_TRUE(ledger.Due(12'399).empty());
    EXPECT_EQ(ledger.Due(12'400), std::vector<int64_t>{7});
    EXPECT_EQ(ledger.Find(7)->copies, 2);

    ASSERT_TRUE(ledger.Acknowledged(7, true, kPositive));
    EXPECT_TRUE(ledger.Due(100'000).empty());
    // No time at all rather than a distant one, so a caller has nothing to wait for.
    EXPECT_FALSE(ledger.NextDueMs());
    EXPECT_TRUE(ledger.Unacknowledged().empty());
    EXPECT_EQ(ledger.Pending(), 0);
    // The driver's answer to the second copy comes after the first already stopped the copies.
    ASSERT_TRUE(ledger.Acknowledged(7, true, kPositive));
    // Two answers to two copies are still one message answered right. The charge counts once as
    // sent, and its second copy counts as resent.
    Tally t = ledger.Summary(true);
    EXPECT_EQ(t.answeredRight, 1);
    EXPECT_EQ(t.answeredWrong, 0);
    EXPECT_EQ(t.resent, 1);
    EXPECT_EQ(t.sent["PostCharge"], 1);
    EXPECT_TRUE(t.problems.empty());
}

TEST_F(RetransmitTest, ANegativeAnswerEndsTheCopiesToo) {
    ledger.Record(3, "PostCharge", Expectation::Refused, "<Msg/>");
    // Unanswered, this charge would fall due at 1000, so the empty result at 5000 comes from the
    // refusal.
    ledger.Written(3, 0);
    ASSERT_TRUE(ledger.Acknowledged(3, true, kRefused));
    EXPECT_TRUE(ledger.Due(5'000).empty());
    EXPECT_EQ(ledger.Summary(true).answeredRight, 1);
}

TEST_F(RetransmitTest, OnlyChargesAreSentAgain) {
    ledger.Record(1, "RoomStatus", Expectation::Positive, "<Msg/>");
    ledger.Written(1, 0);
    // The command is matched without regard to case: this spelling is sent again as well, while
    // the RoomStatus written at the same moment is not.
    ledger.Record(2, "postcharge", Expectation::Positive, "<Msg/>");
    ledger.Written(2, 0);
    EXPECT_EQ(ledger.Due(60'000), std::vector<int64_t>{2});
}

TEST_F(RetransmitTest, ANewConnectionGetsTheUnacknowledgedInTheOrderSentAcrossTheWrap) {
    // The numbers go from 32767 on to 0. Sorting by number would put 0 and 1 ahead of 32766, so
    // the ledger has to keep the order of recording.
    Charge(32766, 0);
    Charge(32767, 10);
    Charge(0, 20);
    Charge(1, 30);
    ledger.Record(2, "RoomStatus", Expectation::Positive, "<Msg/>");
    ledger.Written(2, 40);
    ASSERT_TRUE(ledger.Acknowledged(32767, true, kPositive));
    ledger.ConnectionLost();
    EXPECT_EQ(ledger.Unacknowledged(), (std::vector<int64_t>{32766, 0, 1}));
    // Charges that can still be sent again are not lost with the line. They are counted as
    // unanswered even though the summary is not final: 32766, 0 and 1 make three.
    Tally t = ledger.Summary(false);
    EXPECT_EQ(t.lost, 1) << "the status message is not sent again, so it is lost with the line";
    EXPECT_EQ(t.unanswered, 3) << "the charges still wait";
}

TEST_F(RetransmitTest, AChargeMadeWithoutAConnectionWaitsForOneWithoutFallingDue) {
    // Never written, so there is no last copy to count an interval from. Only Unacknowledged lists
    // it, which is how a new connection gets it.
    Charge(5);
    EXPECT_TRUE(ledger.Due(1'000'000).empty());
    EXPECT_FALSE(ledger.NextDueMs());
    EXPECT_EQ(ledger.Unacknowledged(), std::vector<int64_t>{5});
    ledger.Written(5, 2'000);
    // The first writing is copy one and not a repeat, hence resent stays 0.
    EXPECT_EQ(ledger.Find(5)->copies, 1);
    EXPECT_EQ(ledger.Summary(false).resent, 0);
}

TEST(LedgerWithoutRetransmission, ChargesAreLostWithTheLineAndNeverDue) {
    // Built without an interval, the ledger never repeats a message, so a charge is treated like
    // any other and is lost with its connection.
    Ledger ledger;
    ledger.Record(0, "PostCharge", Expectation::Positive, "<Msg/>");
    ledger.Written(0, 0);
    EXPECT_TRUE(ledger.Due(1'000'000).empty());
    ledger.ConnectionLost();
    EXPECT_TRUE(ledger.Unacknowledged().empty());
    EXPECT_EQ(ledger.Summary(true).lost, 1);
    EXPECT_EQ(ledger.Pending(), 0);
}

TEST(LedgerProblems, SayWhatCameAndWhatWasExpected) {
    Ledger ledger{1000};
    ledger.Record(9, "PostCharge", Expectation::Positive, "<Msg/>");
    ledger.Written(9, 0);
    // A second copy, so that two answers are within the limit and only their contradiction makes
    // the message wrong. It is also the 2 in the text expected below.
    ledger.Written(9, 1000);
    ledger.Acknowledged(9, true, kPositive);
    ledger.Acknowledged(9, true, kRefused);
    // Both calls return false and count as stray: 77 was never recorded, and in the next call the
    // false argument says the answer had no Sequence, so its 0 is not looked up.
    EXPECT_FALSE(ledger.Acknowledged(77, true, kPositive));
    EXPECT_FALSE(ledger.Acknowledged(0, false, kPositive));
    ledger.Unreadable("unreadable line from the driver (XML parser: no element found at column 9): <Msg ...");
    // A number used again while its message still waits: that message stays unanswered.
    ledger.Record(10, "RoomStatus", Expectation::Positive, "<Msg/>");
    // From here an answer to 10 belongs to the newer message. The older one is not overwritten but
    // kept, and ends as unanswered.
    ledger.Record(10, "RoomStatus", Expectation::Positive, "<Msg/>");
    ledger.Acknowledged(10, true, kPositive);

    Tally t = ledger.Summary(true);
    EXPECT_EQ(t.answeredWrong, 2) << "the conflicting answers and the unreadable line";
    EXPECT_EQ(t.answeredRight, 1);
    EXPECT_EQ(t.unanswered, 1);
    EXPECT_EQ(t.strayAcks, 2);
    EXPECT_EQ(t.unreadable, 1);
    EXPECT_EQ(t.sent["RoomStatus"], 2);
    std::string all;
    // Joined into one text so that the checks do not depend on the order of the problems.
    for (const auto& p : t.problems) all += p + "\n";
    EXPECT_NE(all.find("Sequence 9 (PostCharge): expected positive, at most one per copy sent (2), got positive then "
                       "negative 99 'Unknown'"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("acknowledgement for Sequence 77, which the exchange did not send"), std::string::npos) << all;
    EXPECT_NE(all.find("acknowledgement without a Sequence"), std::string::npos) << all;
    EXPECT_NE(all.find("no element found at column 9"), std::string::npos) << all;
    EXPECT_NE(all.find("Sequence 10 (RoomStatus): expected positive, got nothing"), std::string::npos) << all;
}

}  // namespace
