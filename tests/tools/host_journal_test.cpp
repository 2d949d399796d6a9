// SPDX-License-Identifier: MIT
// The charge journal's lines as JSON, whatever values they are given, and an import that a line
// it cannot read never stops: the line is set aside for the operator, the others are stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "common/cp1250.h"
#include "host/journal.h"
#include "host/store.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::StoredCharge;

// Takes charges to journal lines and back, then imports whole journal files into a store made in a
// temporary directory. The first two tests need no store: a regex judges the JSON that JournalLine
// writes, and ParseJournalLine must give back the same values or refuse the line. The import tests
// write a journal beside the database, run ImportJournal on it, and compare its counts with what
// is in the store, in the journal and in the file of lines set aside.
StoredCharge Call(const std::string& room, double time, double days, double charge) {
    StoredCharge c;
    c.kind = 105;
    c.callTime = time;
    c.durationDays = days;
    c.callingNumber = room;
    c.calledNumber = "0123456";
    c.impulses = 3;
    c.charge = charge;
    c.postedAt = "2024-05-01 10:00:00";
    return c;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so an empty result alone does not tell an emptied file from a missing one.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A flat JSON object by the grammar of RFC 8259: strings of printable ASCII and escapes, numbers,
// null, true, false. What any JSON reader takes.
bool IsFlatJsonObject(const std::string& line) {
    // The classes leave out the bare quote (x22), the backslash (x5C), the control bytes and all
    // above x7E. Those bytes pass only as escapes, so a raw x8A or x01 in a line fails the match.
    static const std::string string = R"("(?:[\x20\x21\x23-\x5B\x5D-\x7E]|\\["\\/bfnrt]|\\u[0-9A-Fa-f]{4})*")";
    // No leading zeros, no bare point and no words: -0.0 and 1e+308 pass, while 01, .5 and nan do
    // not.
    static const std::string number = R"(-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)";
    static const std::string member = string + ":(?:" + string + "|" + number + "|null|true|false)";
    static const std::regex object("\\{(?:" + member + "(?:," + member + ")*)?\\}");
    // The match must take the whole line, so a trailing newline or a space between members fails
    // as well.
    return std::regex_match(line, object);
}

TEST(JournalJson, EveryFiniteValueIsWrittenAsJsonAndReadBackExactly) {
    // The smallest positive double there is. Too few digits, or a reader that flushes tiny values
    // to zero, would show here.
    const double kDenormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        double time, days, charge;
        int kind, impulses, status;
    } cases[] = {
        {"ordinary", 45413.29805555556, 75 / 86400.0, 1.5, 105, 3, 0},
        {"negative zero", -0.0, -0.0, -0.0, 0, 0, 0},
        {"denormals", kDenormal, DBL_MIN / 4, -kDenormal, 1, 1, 1},
        {"the largest", 1e308, DBL_MAX, -DBL_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"the 32-bit limits", 0.1, 1.0 / 3, 2.675, INT32_MIN, INT32_MIN, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredCharge call = Call("101", c.time, c.days, c.charge);
        call.kind = c.kind;
        call.impulses = c.impulses;
        call.callTimeStatus = c.status;
        // The literal has nine characters, and the length 10 takes in its closing NUL, so the
        // number carries a zero byte too. The space after xFF ends the hex escape, which would
        // otherwise swallow the 1.
        call.callingNumber = std::string("\x8A\xE8\"\\\x01\x7F\xFF 1", 10);
        const std::string line = pbxhost::JournalLine(call);
        EXPECT_TRUE(IsFlatJsonObject(line)) << line;
        auto back = pbxhost::ParseJournalLine(line);
        ASSERT_TRUE(back) << line;
        // Bit for bit: -0.0 keeps its sign, a denormal its value.
        for (auto [was, is] :
             {std::pair{call.callTime, back->callTime}, std::pair{call.durationDays, back->durationDays},
              std::pair{call.charge, back->charge}}) {
            EXPECT_EQ(was, is) << line;
            // -0.0 and 0.0 compare equal, so the line above cannot see a lost sign.
            EXPECT_EQ(std::signbit(was), std::signbit(is)) << line;
        }
        EXPECT_EQ(back->kind, c.kind);
        EXPECT_EQ(back->impulses, c.impulses);
        EXPECT_EQ(back->callTimeStatus, c.status);
        EXPECT_EQ(back->callingNumber, call.callingNumber);
    }
}

// The driver once posted NaN and the infinities: a journal line with them must still be JSON,
// and it is no charge when read back.
TEST(JournalJson, AValueThatIsNoNumberKeepsTheLineJsonAndReadsBackAsNoCharge) {
    const double kNan = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
    // Three bad charges, then a bad time and a bad duration: one such field is enough to make the
    // line no charge.
    for (auto [time, days, charge] :
         {std::tuple{45413.0, 0.001, kNan}, std::tuple{45413.0, 0.001, kInf}, std::tuple{45413.0, 0.001, -kInf},
          std::tuple{kNan, 0.001, 1.0}, std::tuple{45413.0, -kInf, 1.0}}) {
        const std::string line = pbxhost::JournalLine(Call("101", time, days, charge));
        EXPECT_TRUE(IsFlatJsonObject(line)) << line;
        EXPECT_FALSE(pbxhost::ParseJournalLine(line)) << line;
    }
    // Numbers beyond a double, and the words some writers use, are no charge either.
    const std::string good = pbxhost::JournalLine(Call("101", 45413.0, 0.001, 1.5));
    // 1e400 is a number by the JSON grammar but lies above the largest double, about 1.8e308, so
    // it is the parser's range check that must refuse it.
    for (const char* value : {"nan", "inf", "-Infinity", "1e400", "NaN"}) {
        std::string bad = good;
        // The twelve characters replaced are the quoted name (8), the colon and 1.5. Were the
        // value written otherwise, find would give npos and replace would throw, so the test
        // cannot pass on an unchanged line.
        bad.replace(bad.find("\"charge\":1.5"), 12, std::string("\"charge\":") + value);
        EXPECT_FALSE(pbxhost::ParseJournalLine(bad)) << bad;
    }
}

// GoogleTest makes a new fixture for each test, so the directory, the store and its counts of
// charges and events start afresh.
class JournalImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = pbxhost::Store::Open(Db(), pbxhost::Store::Mode::Create, error);
        // A fatal failure here keeps the test body from running, so the tests may use store
        // without checking it.
        ASSERT_TRUE(store) << error;
    }
    std::string Db() const { return dir.File("pbx.db"); }
    // Declared before store: members go in reverse order, so the store is closed before its
    // directory object is destroyed.
    pbxtoolstest::TempDir dir;
    std::unique_ptr<pbxhost::Store> store;
};

// A good line, a line as the host wrote it for a NaN charge, garbage, and a torn last line.
TEST_F(JournalImportTest, LinesThatAreNoChargeAreSetAsideAndTheOthersStored) {
    const std::string good = pbxhost::JournalLine(Call("101", 45413.25, 0.001, 1.5));
    std::string nan = pbxhost::JournalLine(Call("102", 45413.5, 0.001, 2.0));
    // The charge 2.0 is written as a bare 2, so the ten characters replaced are the quoted name,
    // the colon and that digit.
    nan.replace(nan.find("\"charge\":2"), 10, "\"charge\":nan");
    const std::string garbage = "\x01\xFFgarbage, not JSON";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import opens it. The last piece has no newline, which is what makes it torn
    // rather than unreadable.
    std::ofstream(pbxhost::JournalPath(Db()), std::ios::binary) << good << "\n"
                                                                << nan << "\n"
                                                                << garbage << "\n"
                                                                << "{\"kind\":105,\"call_t";

    pbxhost::JournalImport r;
    std::string error;
    ASSERT_TRUE(pbxhost::ImportJournal(*store, pbxhost::JournalPath(Db()), r, error)) << error;
    // Of the four pieces, read counts just the one that parsed as a charge; the NaN line and the
    // garbage are the two unreadable ones.
    EXPECT_EQ(r.read, 1);
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(r.unreadable, 2);
    EXPECT_EQ(r.torn, 1);
    ASSERT_EQ(store->Charges().size(), 1u);
    EXPECT_EQ(store->Charges()[0].callingNumber, "101");
    EXPECT_EQ(FileBytes(pbxhost::JournalPath(Db())), "");
    const std::string aside = pbxhost::UnreadableJournalPath(pbxhost::JournalPath(Db()));
    EXPECT_EQ(aside, pbxhost::JournalPath(Db()) + ".unreadable");
    // Set aside byte for byte and in journal order, the x01 and xFF included. The torn piece is
    // not among them.
    EXPECT_EQ(FileBytes(aside), nan + "\n" + garbage + "\n");
    struct stat st {};
    ASSERT_EQ(stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the lines may name guests' calls";
    EXPECT_EQ(pbxhost::UnreadableJournalLines(pbxhost::JournalPath(Db())), 2);
    EXPECT_EQ(pbxhost::UnreadableJournalNote(pbxhost::JournalPath(Db())),
              "journal: 2 line(s) that are not call charges are set aside in " + aside +
                  "; enter any call they name by hand, then remove the file");
    EXPECT_NE(pbxhost::DescribeImport(r, pbxhost::JournalPath(Db()))
                  .find("2 line(s) that are not call charges were set aside in " + aside),
              std::string::npos);
    auto events = store->Events(0, 0);
    // One event for the whole import, with the count 2 in its text, not one for each line.
    ASSERT_EQ(events.size(), 1u);
    // The store keeps the text in code page 1250, while the literal here is UTF-8.
    EXPECT_EQ(pbxtools::Cp1250ToUtf8(events[0].text),
              "Nečitljivi redovi rezervnog dnevnika (2) premješteni su u " + aside);

    // The next import with another unreadable line adds it to those set aside.
    std::ofstream(pbxhost::JournalPath(Db()), std::ios::binary)
        << "}\n"
        << pbxhost::JournalLine(Call("103", 45413.75, 0.001, 3.0)) << "\n";
    ASSERT_TRUE(pbxhost::ImportJournal(*store, pbxhost::JournalPath(Db()), r, error)) << error;
    // r still holds the first import's counts, so 1 here also shows that they are set anew and not
    // added up.
    EXPECT_EQ(r.stored, 1);
    // Two lines from the first import and one from this: the file is appended to, not replaced.
    EXPECT_EQ(pbxhost::UnreadableJournalLines(pbxhost::JournalPath(Db())), 3);
    EXPECT_EQ(store->Charges().size(), 2u);
}

TEST_F(JournalImportTest, LinesThatCannotBeSetAsideKeepTheJournal) {
    const std::string text = pbxhost::JournalLine(Call("101", 45413.25, 0.001, 1.5)) + "\ngarbage\n";
    std::ofstream(pbxhost::JournalPath(Db()), std::ios::binary) << text;
    // A directory where the file would be: nothing can be appended to it.
    std::filesystem::create_directory(pbxhost::UnreadableJournalPath(pbxhost::JournalPath(Db())));
    pbxhost::JournalImport r;
    std::string error;
    EXPECT_FALSE(pbxhost::ImportJournal(*store, pbxhost::JournalPath(Db()), r, error));
    EXPECT_NE(error.find("could not be set aside"), std::string::npos) << error;
    // The journal stays whole, with the line of the charge that has already been stored, because
    // emptying it would lose the garbage line too.
    EXPECT_EQ(FileBytes(pbxhost::JournalPath(Db())), text) << "nothing is lost";
    EXPECT_EQ(store->Charges().size(), 1u) << "the readable charge is stored all the same";
    // -1 says that the lines cannot be counted, unlike the 0 of a file that is not there.
    EXPECT_EQ(pbxhost::UnreadableJournalLines(pbxhost::JournalPath(Db())), -1);
}

// No import has run, so there is no file of lines set aside: that counts as zero lines, not as a
// failure, and gives an empty note.
TEST_F(JournalImportTest, NoLinesSetAsideIsNoNote) {
    EXPECT_EQ(pbxhost::UnreadableJournalLines(pbxhost::JournalPath(Db())), 0);
    EXPECT_EQ(pbxhost::UnreadableJournalNote(pbxhost::JournalPath(Db())), "");
}

}  // namespace
