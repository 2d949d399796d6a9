// SPDX-License-Identifier: MIT
// Acknowledgement replies.
#include "inbound/replies.h"

#include "core/trace.h"

#include "support/driver_fixture.h"

namespace {

using pbxtest::Texts;

// Sends acknowledgement replies through a recorded host and a settable clock, then compares the
// bytes written, the events, the trace and the activity clock. The two kinds differ in one side
// effect: the positive reply stamps the activity clock even when its write fails, the negative one
// leaves it alone. The host's answer to the write decides the result and whether an event or a
// trace line follows.
class Replies : public pbxtest::DriverFixture {};

TEST_F(Replies, PositiveReplyIsOneWriteOfTheWholeText) {
    state.numbering = pbx::Numbering(44);
    os.clockMs = 777;
    EXPECT_EQ(pbx::SendPositiveAck(facade, state.activity, 17), pbx::kOk);
    EXPECT_EQ(host.writes, Texts{pbxtest::PositiveAck(17)});
    // The reply repeats the sequence it was given, 17, and takes no number of its own, so the 44
    // set above is still the next.
    EXPECT_EQ(state.numbering.Next(), 44);
    EXPECT_EQ(state.activity.LastMs(), 777);
    EXPECT_TRUE(host.events.empty());
    // The trace shows the reply without its closing CR LF, hence the two characters cut off here.
    const std::string sent = pbxtest::PositiveAck(17).substr(0, pbxtest::PositiveAck(17).size() - 2);
    EXPECT_EQ(TraceTexts(), Texts{"TX: " + sent + " (" + pbx::HexDump(sent) + ")"});
}

TEST_F(Replies, NegativeReplyCarriesNumberAndTextAndLeavesTheActivityClock) {
    state.activity.Touch(5);
    EXPECT_EQ(pbx::SendNegativeAck(facade, state.inbound.LastSequence(), 99, "Unsupported command"), pbx::kOk);
    EXPECT_EQ(pbx::SendNegativeAck(facade, 0, -5, "x"), pbx::kOk);
    ASSERT_EQ(host.writes.size(), 2u);
    // No message has been received in this fresh state, so LastSequence() gave -1 and the reply
    // carries it as it is.
    EXPECT_EQ(host.writes[0], pbxtest::NegativeAck(-1, "Unsupported command"));
    EXPECT_NE(host.writes[1].find("Sequence=\"0\""), std::string::npos);
    EXPECT_NE(host.writes[1].find("<Data Field=\"ErrorCode\" Value=\"-5\"/>"), std::string::npos);
    EXPECT_EQ(state.activity.LastMs(), 5);
}

// Of these answers -99 gives the fatal result and logs no event, while its neighbour -98 is an
// ordinary failed write with one event.
TEST_F(Replies, WriteAnswersMapOntoResults) {
    struct Case {
        int32_t answer;
        pbx::Result result;
        size_t events;
        size_t txLines;
    } cases[] = {{0, pbx::kOk, 0, 1},
                 {-99, pbx::kFatal, 0, 0},
                 {1, pbx::kWriteFailed, 1, 0},
                 {-1, pbx::kWriteFailed, 1, 0},
                 {-98, pbx::kWriteFailed, 1, 0}};
    for (const auto& c : cases) {
        for (bool positive : {true, false}) {
            // Host, clock and state are new for each pass, so the counts and the 0 expected of the
            // untouched clock belong to this case alone.
            pbxtest::ScriptedHost h;
            pbxtest::FakePlatform p;
            pbx::DriverState s;
            pbx::Host f(h.Record(), p);
            h.writeDefault = c.answer;
            p.clockMs = 4242;
            const pbx::Result r = positive ? pbx::SendPositiveAck(f, s.activity, 3)
                                           : pbx::SendNegativeAck(f, 3, 99, "x");
            EXPECT_EQ(r, c.result) << c.answer;
            ASSERT_EQ(h.events.size(), c.events) << c.answer;
            if (c.events) {
                EXPECT_EQ(h.events[0].text, "Neuspjelo slanje paketa");
            }
            EXPECT_EQ(p.TraceLines("20240131").size(), c.txLines) << "only accepted writes are traced";
            EXPECT_EQ(s.activity.LastMs(), positive ? 4242 : 0)
                << "the positive reply counts as activity, written or not";
        }
    }
}

}  // namespace
