// SPDX-License-Identifier: MIT
// The simulator's wire: its messages byte for byte, the driver's lines as a conforming parser
// reads them, and the answers it expects for each kind of message.
#include <gtest/gtest.h>

#include "exchange/wire.h"

namespace {

using namespace pbxsim;

// The whole text is compared, so the order of the three Data elements, the upper-case TRUE and the
// missing line end are all part of what is fixed here. The line end is added by Frame.
TEST(ExchangeWire, AcknowledgmentIsTheExchangesFormat) {
    EXPECT_EQ(ComposeAcknowledgment(12, true, "0", "OK"),
              "<Msg Command=\"Acknowledgment\" Sequence=\"12\"><Data Field=\"Success\" Value=\"TRUE\"/>"
              "<Data Field=\"ErrorCode\" Value=\"0\"/><Data Field=\"ErrorMsg\" Value=\"OK\"/></Msg>");
}

TEST(ExchangeWire, FramesCarryTheirTextsBetweenStxAndEtx) {
    // The number after STX has two digits and keeps only the last two of what it is given: 7 is
    // written as 07, and 123 below as 23.
    std::string one = Frame({"<Msg Command=\"RoomStatus\" Sequence=\"3\"></Msg>"}, 7);
    // STX stands in a literal of its own because a hex escape in C++ takes every hex digit that
    // follows; joined to the next literal it would be read as \x0207.
    EXPECT_EQ(one, std::string("\x02"
                               "07<Msg Command=\"RoomStatus\" Sequence=\"3\"></Msg>\r\n\x03"));
    // Two texts share one STX, one number and one ETX, and each is closed by its own CR LF.
    // Whoever reads the frame has to split it at the line ends to get the messages back.
    std::string two = Frame({"<Msg A></Msg>", "<Msg B></Msg>"}, 123);
    EXPECT_EQ(two, std::string("\x02"
                               "23<Msg A></Msg>\r\n<Msg B></Msg>\r\n\x03"));
}

TEST(ExchangeWire, ValuesAreEscapedAndReadBackUnchanged) {
    // The first value holds all five characters that XML has entities for. The second holds bytes
    // above 7F, which are single Windows-1250 letters. Its literal is split after \x8A because the
    // letter a is a hex digit and would be taken into the escape.
    Fields fields = {{"CalledNumber", "a<b>&\"c'"},
                     {"LastName",
                      "\x8A"
                      "a\x9E"}};
    std::string text = ComposeMessage("PostCharge", 5, fields);
    EXPECT_NE(text.find("Value=\"a&lt;b&gt;&amp;&quot;c&apos;\""), std::string::npos) << text;
    std::string error;
    auto m = ParseMessage(text, error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->command, "PostCharge");
    EXPECT_EQ(m->sequence, 5);
    // The comparison covers names, values and their order, so it fails if a value is escaped twice
    // or not turned back, or if fields are lost or reordered.
    EXPECT_EQ(m->fields, fields);
}

TEST(ExchangeWire, ReadsTheDriversCheckIn) {
    const std::string line =
        "<Msg Command=\"CheckIn\" Sequence=\"0\"><Data Field=\"Room\" Value=\"101\"/><Data Field=\"GuestNo\" "
        "Value=\"7\"/><Data Field=\"FirstName\" Value=\"Sime\"/><Data Field=\"LastName\" Value=\"Djurdjevic\"/>"
        "<Data Field=\"Language\" Value=\"HR\"/><Data Field=\"Date\" Value=\"05.03.2024\"/><Data Field=\"Time\" "
        "Value=\"14:30:00\"/></Msg>";
    std::string error;
    auto m = ParseMessage(line, error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->command, "CheckIn");
    // Sequence 0 is a real number that the driver sends, so the value alone cannot tell "0" from
    // "absent". hasSequence makes that difference, and code that reads sequence should look at it
    // first.
    EXPECT_TRUE(m->hasSequence);
    EXPECT_EQ(m->sequence, 0);
    ASSERT_EQ(m->fields.size(), 7u);
    EXPECT_EQ(m->Field("LastName"), "Djurdjevic");
    EXPECT_EQ(m->Field("Time"), "14:30:00");
    // An absent field gives no value, which differs from a field that is there with an empty text.
    EXPECT_FALSE(m->Field("Missing"));

    EXPECT_FALSE(ParseMessage("garbage", error));
    // A missing Sequence does not make the message unreadable: it is returned with its command,
    // and only hasSequence says that the number is not there.
    auto noSequence = ParseMessage("<Msg Command=\"X\"></Msg>", error);
    ASSERT_TRUE(noSequence);
    EXPECT_FALSE(noSequence->hasSequence);
}

// The driver's lines as a conforming parser reads them: what it refuses and where it says so.
struct DriverLineCase {
    // Passed to the name generator of the instantiation below, so it has to be unique there and
    // may hold only letters, digits and underscores.
    const char* name;
    std::string line;
    const char* error;  // empty: read, with the Value of the one Data element below
    std::string value = "";
};

class DriverLineTest : public ::testing::TestWithParam<DriverLineCase> {};

// An accepted row must come back as CheckIn with sequence 3 and a single field Room, so a new
// accepted row has to keep these and may change only the value.
TEST_P(DriverLineTest, IsReadOrRefusedWithTheParsersReason) {
    const DriverLineCase& c = GetParam();
    std::string error;
    auto m = ParseMessage(c.line, error);
    if (std::string(c.error).empty()) {
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->command, "CheckIn");
        EXPECT_EQ(m->sequence, 3);
        // This stops the test when the count is wrong, since the next line indexes the first
        // element.
        ASSERT_EQ(m->fields.size(), 1u);
        EXPECT_EQ(m->fields[0], (std::pair<std::string, std::string>{"Room", c.value}));
    } else {
        EXPECT_FALSE(m);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The value goes in unescaped, so a row can put broken text there. The text before it is 62
// characters long, so the value starts at column 63, and the columns expected below depend on
// that: in "a<b" the < is at 64, and in "10" followed by a control byte that byte is at 65.
// Changing this prefix moves them all.
std::string Line(const std::string& value) {
    return "<Msg Command=\"CheckIn\" Sequence=\"3\"><Data Field=\"Room\" Value=\"" + value + "\"/></Msg>";
}

// Columns count from 1. "a&b" is reported at 66, not at the & in 64, because the name b only
// proves wrong at the closing quote, where a semicolon should be. With the value "1" the line is
// 72 characters long, so an x after it is at 73, and its first 66 end just behind the Data
// element, which is where the row with the wrong end tag cuts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverLineTest,
    ::testing::Values(
        DriverLineCase{"plain", Line("101"), "", "101"},
        // Windows-1250 letters travel as their bytes and come back as the same bytes.
        DriverLineCase{"code_page_letters",
                       Line("\x8A"
                            "ime \x8E"
                            "ak"),
                       "",
                       "\x8A"
                       "ime \x8E"
                       "ak"},
        DriverLineCase{"escapes", Line("a&lt;b&amp;c&#353;"), "", "a<b&c\x9A"},
        DriverLineCase{"single_quotes", "<Msg Command='CheckIn' Sequence='3'><Data Field='Room' Value='7'/></Msg>", "",
                       "7"},
        DriverLineCase{"unescaped_less_than", Line("a<b"), "not well-formed (invalid token) at column 64"},
        DriverLineCase{"unescaped_ampersand", Line("a&b"), "not well-formed (invalid token) at column 66"},
        DriverLineCase{"unknown_entity", Line("a&b;"), "undefined entity"},
        DriverLineCase{"missing_end_tag", "<Msg Command=\"CheckIn\" Sequence=\"3\"><Data Field=\"Room\" Value=\"1\"/>",
                       "no element found"},
        DriverLineCase{"mismatched_end_tag", Line("1").substr(0, 66) + "</Msh>", "mismatched tag"},
        DriverLineCase{"control_byte", Line("10\x01"), "not well-formed (invalid token) at column 65"},
        DriverLineCase{"control_character_reference", Line("10&#1;"), "reference to invalid character number"},
        DriverLineCase{"undefined_code_page_byte", Line("10\x81"), "not well-formed (invalid token) at column 65"},
        DriverLineCase{
            "duplicate_attribute",
            "<Msg Command=\"CheckIn\" Sequence=\"3\" Sequence=\"4\"><Data Field=\"Room\" Value=\"1\"/></Msg>",
            "duplicate attribute"},
        DriverLineCase{"text_after_the_root", Line("1") + "x", "junk after document element at column 73"},
        DriverLineCase{"second_root", Line("1") + "<Msg/>", "junk after document element"},
        DriverLineCase{"text_before_the_root", "x" + Line("1"), "not well-formed (invalid token) at column 2"},
        DriverLineCase{"another_root", "<Message Command=\"CheckIn\" Sequence=\"3\"/>", "root element is <Message>"},
        DriverLineCase{"data_without_value", "<Msg Command=\"CheckIn\" Sequence=\"3\"><Data Field=\"Room\"/></Msg>",
                       "<Data> without Value"},
        DriverLineCase{"other_element", "<Msg Command=\"CheckIn\" Sequence=\"3\"><Item/></Msg>", "<Item> inside <Msg>"},
        DriverLineCase{"text_inside", "<Msg Command=\"CheckIn\" Sequence=\"3\">101</Msg>", "text inside <Msg>"},
        DriverLineCase{"doctype", "<!DOCTYPE Msg []>" + Line("1"), "document type declaration"},
        DriverLineCase{"character_off_the_code_page", Line("&#x4E2D;"), "Windows-1250 cannot hold"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExchangeWire, RawTextsAreReadForTheirSequenceHoweverBroken) {
    std::string error;
    // Three things are wrong with this text: junk before the root, a bare < in a value and no end
    // tag. The strict parser must refuse it, or the tolerant reading below would prove nothing.
    auto strict = ParseMessage("junk<Msg Command=\"PostCharge\" Sequence=\"12\"><Data Field=\"A\" Value=\"x<y\"/>",
                               error);
    EXPECT_FALSE(strict);
    // The same text again: ReadRawMessage still finds the command and sequence 12, so an answer to
    // a broken message can be matched to it by number.
    auto raw = ReadRawMessage("junk<Msg Command=\"PostCharge\" Sequence=\"12\"><Data Field=\"A\" Value=\"x<y\"/>",
                              error);
    ASSERT_TRUE(raw) << error;
    EXPECT_EQ(raw->command, "PostCharge");
    EXPECT_TRUE(raw->hasSequence);
    EXPECT_EQ(raw->sequence, 12);
}

TEST(ExchangeWire, LinesAreCutAtLineEndsWhateverTheChunks) {
    LineSplitter s;
    s.Feed("<Msg A></Ms");
    EXPECT_FALSE(s.Next());
    // The CR has come but not its LF, so the line is not finished and must not be handed out yet.
    s.Feed("g>\r");
    EXPECT_FALSE(s.Next());
    // This one chunk ends the first line with its LF, brings a second line and an empty one that
    // has only an LF, and leaves "<Msg C>" open. Next gives one line a call, so it is called until
    // it has nothing left.
    s.Feed("\n<Msg B></Msg>\r\n\n<Msg C>");
    EXPECT_EQ(s.Next(), "<Msg A></Msg>");
    EXPECT_EQ(s.Next(), "<Msg B></Msg>");
    // An empty line is returned as an empty text and not as "nothing yet", so a loop that stops on
    // an empty text would leave later lines in the buffer.
    EXPECT_EQ(s.Next(), "");
    EXPECT_FALSE(s.Next());
    // The unfinished "<Msg C>" is 7 characters; the lines already handed out no longer count.
    EXPECT_EQ(s.Buffered(), 7u);
}

struct AnswerCase {
    const char* command;
    Fields fields;
    Expectation expected;
};

class ExpectedAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ExpectedAnswerTest, FollowsTheDriversRules) {
    Message m;
    m.command = GetParam().command;
    m.fields = GetParam().fields;
    // ExpectedAnswer decides from the command and the fields alone, so the message needs no
    // sequence here.
    EXPECT_EQ(ExpectedAnswer(m), GetParam().expected);
}

// A charge that is accepted as it stands. The refused rows below spoil it through With, so that
// each refusal can be traced to the fields they change.
const Fields kCharge = {{"CallingNumber", "101"}, {"CalledNumber", "0123456"}, {"Duration", "75"},  {"Charge", "1.50"},
                        {"Impulses", "3"},        {"Date", "2017-05-22"},      {"Time", "07:09:12"}};

// The fields are taken by value, so kCharge stays as it is and calls can be nested. A name that is
// not in the list changes nothing and adds nothing: a misspelt one would quietly test the valid
// charge.
Fields With(Fields f, const std::string& name, const std::string& value) {
    for (auto& [n, v] : f)
        if (n == name) v = value;
    return f;
}

// The spelling "Deliviered" is the one accepted and "Delivered" is refused, so it must not be
// corrected. Letter case does not matter. A charge is refused when duration, charge and impulses
// are all zero, but passes with a duration of 75 and the other two zero. Dates are checked against
// the calendar: 29 February exists in 2016 and not in 2017.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectedAnswerTest,
    ::testing::Values(
        AnswerCase{"RoomStatus", {}, Expectation::Positive}, AnswerCase{"WakeUpStatus", {}, Expectation::Positive},
        AnswerCase{"GuestTextMessageDeliviered", {}, Expectation::Positive},
        AnswerCase{"GuestTextMessageDeleted", {}, Expectation::Positive},
        AnswerCase{"GuestBillRequest", {}, Expectation::Positive},
        AnswerCase{"guestbillrequest", {}, Expectation::Positive},
        AnswerCase{"GuestTextMessageDelivered", {}, Expectation::Refused},
        AnswerCase{"Wakeup", {}, Expectation::Refused}, AnswerCase{"", {}, Expectation::Refused},
        AnswerCase{"PostCharge", kCharge, Expectation::Positive},
        AnswerCase{"PostCharge", With(kCharge, "CallingNumber", ""), Expectation::Refused},
        AnswerCase{"PostCharge", With(With(With(kCharge, "Duration", "0"), "Charge", "0.00"), "Impulses", "0"),
                   Expectation::Refused},
        AnswerCase{"PostCharge", With(With(kCharge, "Charge", "0"), "Impulses", "0"), Expectation::Positive},
        AnswerCase{"PostCharge", With(kCharge, "Date", "2017-02-29"), Expectation::Refused},
        AnswerCase{"PostCharge", With(kCharge, "Date", "2016-02-29"), Expectation::Positive},
        AnswerCase{"PostCharge", With(kCharge, "Time", "24:00:00"), Expectation::Refused},
        AnswerCase{"PostCharge", With(kCharge, "Date", ""), Expectation::Refused}));

// The driver never answers an Acknowledgment, whatever the letter case it reads it in.
TEST(ExchangeWire, OnlyAnAcknowledgmentCallsForNoAnswer) {
    struct Case {
        const char* command;
        // This is apart from whether the answer is positive: an empty command is expected to be
        // refused, yet it still calls for an answer. The spelling with an extra e is another
        // command and is answered too.
        bool answered;
    } cases[] = {{"Acknowledgment", false},
                 {"acknowledgment", false},
                 {"ACKNOWLEDGMENT", false},
                 {"Acknowledgement", true},
                 {"PostCharge", true},
                 {"RoomStatus", true},
                 {"", true}};
    for (const auto& c : cases) {
        Message m;
        m.command = c.command;
        EXPECT_EQ(CallsForAnswer(m), c.answered) << "'" << c.command << "'";
    }
}

TEST(ExchangeWire, JsonStringsEscapeWhatJsonMust) {
    EXPECT_EQ(JsonString("a\"b\\c\r\n\x02š"), "\"a\\\"b\\\\c\\r\\n\\u0002š\"");
}

}  // namespace
