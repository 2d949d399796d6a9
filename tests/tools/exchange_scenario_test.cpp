// SPDX-License-Identifier: MIT
// The simulator's command language and command line: what a scenario may say, and how a
// mistake is reported before anything runs.
#include <gtest/gtest.h>

#include "exchange/options.h"
#include "exchange/scenario.h"

namespace {

using namespace pbxsim;

// Quote marks group characters and are not part of the word: those around Text=two words vanish
// while its blank stays, so the line gives four words. The # after the last blank ends the line,
// and "trailing" is not among them.
TEST(ScenarioWords, QuotesKeepBlanksAndCommentsEndTheLine) {
    std::string error;
    auto words = SplitWords("send RoomStatus \"Text=two words\" Room=101  # trailing", error);
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::string>{"send", "RoomStatus", "Text=two words", "Room=101"}));
    // A line with only a comment is valid and gives an empty list, so the result can be
    // dereferenced here. Having no value at all is kept for mistakes, such as the open quote in
    // the next check.
    EXPECT_TRUE(SplitWords("   # only a comment", error)->empty());
    EXPECT_FALSE(SplitWords("echo \"open", error));
    EXPECT_EQ(error, "unclosed quote");
}

// raw takes the rest of its line as it stands, and its escapes give any byte: the bytes sent
// for each line, or why it is refused before anything runs.
TEST(ScenarioRaw, TakesTheRestOfTheLineWithItsEscapes) {
    // The lines are C++ literals, so \\x01 reaches the parser as the four characters of an escape.
    // An escape takes exactly two hex digits: \x00end gives a zero byte and then "end", although e
    // is a hex digit too. Quotes around the whole text are dropped, escaped ones are sent. The
    // UTF-8 bytes C5 A1 become the one Windows-1250 byte 9A, and a letter outside that code page
    // refuses the line.
    const struct {
        const char* line;
        // The row with a zero byte gives its length, 3 + 1 + 3 = 7, because a string built from
        // the bare literal would end at that byte.
        std::string bytes;  // empty: refused
        const char* error;
    } cases[] = {
        {"raw <Msg Command=\"PostCharge\" Sequence=\"1\"/>", "<Msg Command=\"PostCharge\" Sequence=\"1\"/>", ""},
        {"  raw   two  blanks # and a hash\r", "two  blanks # and a hash", ""},
        {"raw \"<Msg Command='Acknowledgment'/>\"", "<Msg Command='Acknowledgment'/>", ""},
        {"raw \\\"quoted\\\"", "\"quoted\"", ""},
        {"raw \\x01\\x7f\\xFF\\x00end", std::string("\x01\x7F\xFF\0end", 7), ""},
        {"raw a\\\\b\\r\\n\\t", "a\\b\r\n\t", ""},
        {"raw \xC5\xA1ime", "\x9Aime", ""},
        {"raw a\\qb", "", "after a backslash, not '\\qb'"},
        {"raw \\x4", "", "after a backslash"},
        {"raw \\xg0", "", "after a backslash"},
        {"raw tail\\", "", "after a backslash"},
        {"raw \xD0\xB6", "", "cannot be written in Windows-1250"},
        {"raw", "", "wrong number of arguments for 'raw'"},
        {"raw   ", "", "wrong number of arguments for 'raw'"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto command = ParseCommand(c.line, 3, error);
        // A row counts as refused only if it also names an error. An empty text is found at
        // position 0 of any string, so without that name the find below would prove nothing.
        if (c.bytes.empty() && *c.error) {
            EXPECT_FALSE(command) << c.line;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
            continue;
        }
        ASSERT_TRUE(command) << c.line << ": " << error;
        EXPECT_EQ(command->verb, "raw");
        // Blanks do not split the text of raw as they split the words of other verbs: "two  blanks
        // # and a hash" is one argument, with both blanks and the hash in it.
        ASSERT_EQ(command->args.size(), 1u) << c.line;
        std::string bytes;
        // The argument still holds its escapes, and DecodeRawText turns them into bytes. Bad
        // escapes were refused by ParseCommand, so a failure here means that the two functions
        // disagree on what is valid.
        ASSERT_TRUE(DecodeRawText(command->args[0], bytes, error)) << c.line << ": " << error;
        EXPECT_EQ(bytes, c.bytes) << c.line;
    }
    // A verb that merely begins with raw is another verb.
    std::string error;
    EXPECT_FALSE(ParseCommand("rawness x", 1, error));
    EXPECT_NE(error.find("unknown command 'rawness'"), std::string::npos) << error;
}

struct CommandCase {
    const char* line;
    const char* error;  // empty: accepted
};

// The fixture has no state of its own; it only gives the test body its CommandCase through
// GetParam().
class ScenarioCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ScenarioCommandTest, AcceptsOrSaysWhy) {
    std::string error;
    auto c = ParseCommand(GetParam().line, 1, error);
    // The pointer is made a string so that its content is compared and not its address. Accepted
    // rows must branch off here, since searching for an empty error would succeed on any message.
    if (std::string(GetParam().error).empty()) {
        EXPECT_TRUE(c) << error;
    } else {
        EXPECT_FALSE(c);
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
}

// Several rows differ from an accepted one in a single point. A charge takes five arguments or
// seven, so six, a date without its time, is refused. "send Foo" passes: the message name is not
// checked at this stage, only the Field=Value form of what follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioCommandTest,
    ::testing::Values(CommandCase{"send RoomStatus Room=101 Status=1", ""}, CommandCase{"send Foo", ""},
                      CommandCase{"send RoomStatus Room", "Field=Value"},
                      CommandCase{"charge 101 0123456 75 1.50 3", ""},
                      CommandCase{"charge 101 0123456 75 1.50 3 2017-05-22 07:09:12", ""},
                      CommandCase{"charge 101 0123456 75 1.50 3 2017-05-22", "date and a time together"},
                      CommandCase{"charge 101 0123456 long 1.50 3", "duration"}, CommandCase{"charges 20 50", ""},
                      CommandCase{"charges many", "count"}, CommandCase{"sleep 0.5", ""},
                      CommandCase{"sleep -1", "seconds"}, CommandCase{"wait-message CheckIn 3 10", ""},
                      CommandCase{"wait-message CheckIn", "arguments"}, CommandCase{"ack late:12", ""},
                      CommandCase{"ack none 1", ""}, CommandCase{"ack maybe", "positive, negative"},
                      CommandCase{"drop 2", ""}, CommandCase{"fault garbage on", ""}, CommandCase{"fault batch 3", ""},
                      CommandCase{"fault split maybe", "on or off"}, CommandCase{"fault flood on", "unknown fault"},
                      CommandCase{"settle", ""}, CommandCase{"quit now", "arguments"},
                      CommandCase{"explode", "unknown command 'explode'"}));

TEST(Scenario, NamesTheLineOfTheFirstMistake) {
    std::string error;
    auto ok = ParseScenario("# a day\nwait-connect 5\ncharge 101 0123456 75 1.50 3\n\nsettle 10\n", error);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[1].verb, "charge");
    EXPECT_EQ((*ok)[1].line, 3);
    EXPECT_FALSE(ParseScenario("wait-connect\nsleep 1\nsleep soon\n", error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

struct OptionCase {
    // The arguments as a shell would have split them, without the program name in front.
    std::vector<std::string> args;
    const char* error;
};

class ExchangeOptionsTest : public ::testing::TestWithParam<OptionCase> {};

// ParseSimArguments reports through r.error, where an empty text means success. A refused row
// gives only a part of the message, so the wording around it can change without breaking the test.
TEST_P(ExchangeOptionsTest, RefusesWithAClearMessage) {
    auto r = ParseSimArguments(GetParam().args);
    if (std::string(GetParam().error).empty())
        EXPECT_EQ(r.error, "");
    else
        EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
}

// Port 70000 is past the highest one, 65535, and gets the same message as an address that has no
// port. --rate is refused alone but accepted with --count in the last row, which checks that valid
// options pass side by side.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeOptionsTest,
    ::testing::Values(OptionCase{{"--listen", "nonsense"}, "HOST:PORT"},
                      OptionCase{{"--listen", "127.0.0.1:70000"}, "HOST:PORT"},
                      OptionCase{{"--ack", "sometimes"}, "--ack takes"}, OptionCase{{"--rate", "5"}, "go together"},
                      OptionCase{{"--batch", "0"}, "--batch"}, OptionCase{{"--log"}, "needs a value"},
                      OptionCase{{"--retransmit", "0"}, "--retransmit takes seconds"},
                      OptionCase{{"--retransmit", "soon"}, "--retransmit takes seconds"},
                      OptionCase{{"--retransmit"}, "needs a value"}, OptionCase{{"--frobnicate"}, "unknown option"},
                      OptionCase{{"--host-outcomes"}, "needs a value"},
                      OptionCase{{"--replay", "a.trace", "--host-outcomes", "hotel.db"}, "takes no --host-outcomes"},
                      OptionCase{{"--listen", "0.0.0.0:5000", "--ack", "late:11.5", "--rate", "5", "--count", "10",
                                  "--rooms", "101,102"},
                                 ""}));

TEST(ExchangeOptions, CarryTheirValues) {
    auto r = ParseSimArguments({"--listen", ":0", "--ack", "late:11.5", "--rooms", "201,202,", "--drop-after", "4",
                                "--retransmit", "2.5", "--host-outcomes", "hotel.db"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.listenHost, "127.0.0.1");
    EXPECT_EQ(r.options.listenPort, 0);
    EXPECT_EQ(r.options.ack.kind, AckMode::Kind::Late);
    EXPECT_DOUBLE_EQ(r.options.ack.lateSeconds, 11.5);
    EXPECT_EQ(r.options.rooms, (std::vector<std::string>{"201", "202"}));
    EXPECT_EQ(r.options.dropAfter, 4);
    EXPECT_DOUBLE_EQ(r.options.retransmitSeconds, 2.5);
    EXPECT_EQ(r.options.hostOutcomesDb, "hotel.db");
    EXPECT_EQ(r.options.hostDb, "") << "the replay's database is another option";
}

}  // namespace
