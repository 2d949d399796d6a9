// SPDX-License-Identifier: MIT
// The trace file's name and the dump rule that ends its lines, on intact and on damaged bytes and
// on a copy whose line ends were converted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/conversation.h"
#include "trace/message.h"
#include "trace/render.h"
#include "trace/trace_file.h"
#include "traffic_line.h"

namespace {

using pbxtrace::LineKind;

using pbxtracetest::Traffic;

// The bytes as a text-mode copy leaves them: every CR LF, the texts' own included, turned to LF.
std::string Converted(const std::string& bytes) {
    // Drops a CR only where the next byte is LF, so a lone CR, or one that is the very last byte,
    // stays. A text of a CR LF b LF c CR LF comes out as a LF b LF c LF. The dump is left as it
    // was, since it spells the line ends as the letters 0D 0A; that is how the splitter can give
    // the CRs back.
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
    return out;
}

// The rows fix how the hyphens are read. The tag may hold hyphens itself, and a second hyphen
// before the digits is the number's sign: Front--12 gives the tag Front and the number -12,
// e2e-link--7 gives e2e-link and -7. Directly after the date the second hyphen is the separator
// behind an empty tag, so 20261223--3 gives the number 3, not -3.
TEST(TraceFileName, ReadsDayTagAndNumberFromEitherSystemsPath) {
    const struct {
        const char* path;
        // False for a name that must be refused; the columns after it are then fillers that the
        // loop never compares.
        bool ok;
        int year, month, day;
        const char* tag;
        int32_t number;
    } cases[] = {
        {"/opt/pbxlink/bin/20261223-front-1.trace", true, 2026, 12, 23, "front", 1},
        {"C:\\Hotel\\Bin\\20261223-front-1.trace", true, 2026, 12, 23, "front", 1},
        {"D:\\KOPIJA\\20261223-FRONT-1.TRACE", true, 2026, 12, 23, "FRONT", 1},
        {"20261223-Front--12.trace", true, 2026, 12, 23, "Front", -12},
        {"20261223--3.trace", true, 2026, 12, 23, "", 3},
        {"20240229-e2e-link--7.trace", true, 2024, 2, 29, "e2e-link", -7},
        {"20240229--3.trace", true, 2024, 2, 29, "", 3},
        {"20230229-front-1.trace", false, 0, 0, 0, "", 0},  // no 29 February in 2023
        {"20260229-front-1.trace", false, 0, 0, 0, "", 0},
        {"20261323-front-1.trace", false, 0, 0, 0, "", 0},
        {"20261301-front-1.trace", false, 0, 0, 0, "", 0},
        {"/srv/hotel/20261223/day.trace", false, 0, 0, 0, "", 0},  // the date in a directory's name
        {"20261223-front.trace", false, 0, 0, 0, "", 0},
        {"20261223-front-1.txt", false, 0, 0, 0, "", 0},
        {"2026122-front-1.trace", false, 0, 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        const auto name = pbxtrace::ParseTraceFileName(c.path);
        // Ends the test on a mismatch, so past this line an empty result means a refusal the row
        // asked for, and the dereferences below have a value.
        ASSERT_EQ(name.has_value(), c.ok) << c.path;
        if (!name) continue;
        EXPECT_EQ(name->year, c.year) << c.path;
        EXPECT_EQ(name->month, c.month) << c.path;
        EXPECT_EQ(name->day, c.day) << c.path;
        EXPECT_EQ(name->tag, c.tag) << c.path;
        EXPECT_EQ(name->number, c.number) << c.path;
    }
}

// What a row states of one trace line. The line's time is not part of it, so these cases do not
// check hours, minutes or seconds.
struct Expected {
    LineKind kind;
    std::string text;
    size_t number;
    // Defaulted so that a row names it only for a line the end of the file cuts short.
    bool cutOff = false;
};

// Every case goes through the splitter's three ways in: the whole file by SplitTraceLines, pieces
// by Feed and Finish, and a caller's own buffer by Cut. All must give the table's lines and notes,
// so wherever a piece ends, be it inside a time, a dump or a CR LF, the result may not change.
TEST(TraceLines, EndWhereTheDumpSaysAndSurviveDamage) {
    const std::string frame = "<Msg a>\r\n";         // a received text that itself ends in CR LF
    // The text holds a parenthesis and CR LF twice, and the second time it even shows 78, the
    // right dump for a lone x. With its real dump after it the trace line covers three physical
    // lines, which is why the line following it is expected at number 4. A splitter that stopped
    // at the first likely end would give a shorter text.
    const std::string tricky = "x )\r\n (78 )\r\n";  // looks like a dump's end twice over
    const struct {
        const char* name;
        std::string bytes;
        std::vector<Expected> lines;
        // A prefix is enough, so the rest of a note's wording may change without touching the
        // table. An empty list demands that no note is made at all.
        std::vector<std::string> notes;  // the start of each note's text, in order
    } cases[] = {
        {"state and traffic lines",
         "09:05:07 Pokretanje komunikacije\r\n" + Traffic("09:05:07", "RX", "<a/>") + Traffic("09:05:08", "TX", "ok"),
         {{LineKind::State, "Pokretanje komunikacije", 1}, {LineKind::Received, "<a/>", 2}, {LineKind::Sent, "ok", 3}},
         {}},
        {"a received text ending in CR LF spans two physical lines",
         Traffic("09:05:07", "RX", frame) + "09:05:08 Detektiran je prekid komunikacije\r\n",
         {{LineKind::Received, frame, 1}, {LineKind::State, "Detektiran je prekid komunikacije", 3}},
         {}},
        {"a text that imitates a dump's end",
         Traffic("10:00:00", "RX", tricky) + Traffic("10:00:01", "TX", "b"),
         {{LineKind::Received, tricky, 1}, {LineKind::Sent, "b", 4}},
         {}},
        {"an empty text", Traffic("10:00:00", "RX", ""), {{LineKind::Received, "", 1}}, {}},
        {"a last traffic line cut off inside its dump",
         "10:00:00 Pokretanje komunikacije\r\n" + Traffic("10:00:01", "RX", "<Msg Command=\"X\"/>").substr(0, 60),
         {{LineKind::State, "Pokretanje komunikacije", 1}, {LineKind::Received, "<Msg Command=\"X\"/>", 2, true}},
         {"the file ends inside this line"}},
        {"a last state line without its CR LF",
         "10:00:00 Pokretanje komunikacije\r\n10:00:05 Detektiran je prek",
         {{LineKind::State, "Pokretanje komunikacije", 1}, {LineKind::State, "Detektiran je prek", 2, true}},
         {"the file ends inside this line"}},
        {"lines that do not start with a time, said once",
         "garbage\r\nmore garbage\r\n10:00:00 Pokretanje komunikacije\r\nxx\r\n10:00:01 b\r\n",
         {{LineKind::State, "Pokretanje komunikacije", 3}, {LineKind::State, "b", 5}},
         {"a line that does not start with a time"}},
        {"a dump that disagrees with its text",
         "10:00:00 RX: ab (61 63 )\r\n10:00:01 Pokretanje komunikacije\r\n",
         {{LineKind::State, "Pokretanje komunikacije", 2}},
         {"a traffic line whose hexadecimal dump does not match"}},
        {"lines ended by LF alone",
         "10:00:00 Pokretanje komunikacije\n10:00:01 TX: ok (6F 6B )\n",
         {{LineKind::State, "Pokretanje komunikacije", 1}, {LineKind::Sent, "ok", 2}},
         {"a line ended by LF alone"}},
        {"the documented example lines, byte for byte",
         "09:05:07 Pokretanje komunikacije\r\n09:05:07 RX: <a/> (3C 61 2F 3E )\r\n09:05:07 TX: ok (6F 6B )\r\n"
         "09:05:07 RX: <Msg a>\r\n (3C 4D 73 67 20 61 3E 0D 0A )\r\n",
         {{LineKind::State, "Pokretanje komunikacije", 1},
          {LineKind::Received, "<a/>", 2},
          {LineKind::Sent, "ok", 3},
          {LineKind::Received, "<Msg a>\r\n", 4}},
         {}},
        {"a parenthesis before a line end inside the text",
         "10:00:00 RX: f(x)\r\nnext (66 28 78 29 0D 0A 6E 65 78 74 )\r\n",
         {{LineKind::Received, "f(x)\r\nnext", 1}},
         {}},
        {"something like a dump inside the text that is not the text's",
         "10:00:00 RX: x (78 79 )\r\n (78 20 28 37 38 20 37 39 20 29 0D 0A )\r\n",
         {{LineKind::Received, "x (78 79 )\r\n", 1}},
         {}},
        {"a lone LF and Windows-1250 letters in a text",
         "10:00:00 RX: \x9A\n\x8A (9A 0A 8A )\r\n10:00:01 Timeout: Komunikacija je prekinuta\r\n",
         {{LineKind::Received, "\x9A\n\x8A", 1}, {LineKind::State, "Timeout: Komunikacija je prekinuta", 3}},
         {}},
        {"a text-mode copy: the text's CR LF comes back from the dump",
         "09:05:07 Pokretanje komunikacije\n09:05:07 RX: <Msg a>\n (3C 4D 73 67 20 61 3E 0D 0A )\n09:05:08 TX: ok (6F "
         "6B )\n",
         {{LineKind::State, "Pokretanje komunikacije", 1},
          {LineKind::Received, "<Msg a>\r\n", 2},
          {LineKind::Sent, "ok", 4}},
         {"a line ended by LF alone"}},
        {"a text-mode copy of CR LF and a lone LF in one text",
         Converted(Traffic("10:00:00", "RX", "a\r\nb\nc\r\n") + Traffic("10:00:01", "TX", "ok")),
         {{LineKind::Received, "a\r\nb\nc\r\n", 1}, {LineKind::Sent, "ok", 5}},
         {"a line ended by LF alone"}},
        {"a text-mode copy of a text that imitates a dump's end",
         Converted(Traffic("10:00:00", "RX", tricky) + Traffic("10:00:01", "TX", "b")),
         {{LineKind::Received, tricky, 1}, {LineKind::Sent, "b", 4}},
         {"a line ended by LF alone"}},
        {"a text-mode copy whose dump is another text's",
         "10:00:00 RX: <Msg b>\n (3C 4D 73 67 20 61 3E 0D 0A )\n10:00:01 TX: ok (6F 6B )\n",
         {{LineKind::Sent, "ok", 3}},
         {"a traffic line whose hexadecimal dump does not match", "a line ended by LF alone"}},
        {"a line ended by CR LF is no copy: a CR missing from its text is a mismatch",
         "10:00:00 RX: <Msg a>\n (3C 4D 73 67 20 61 3E 0D 0A )\r\n10:00:01 TX: ok (6F 6B )\r\n",
         {{LineKind::Sent, "ok", 3}},
         {"a traffic line whose hexadecimal dump does not match"}},
        {"a received text whose own line end a time follows",
         Traffic("10:00:00", "RX", "a\r\n10:00:01 b") + Traffic("10:00:02", "TX", "ok"),
         {{LineKind::Received, "a\r\n10:00:01 b", 1}, {LineKind::Sent, "ok", 3}},
         {}},
        {"a damaged traffic line longer than any text the driver writes",
         "10:00:00 RX: " + std::string(4 << 20, 'a') + "\r\n" + std::string(64, 'b') +
             "\r\n10:00:01 TX: ok (6F 6B )\r\n",
         {{LineKind::Sent, "ok", 3}},
         {"a traffic line whose hexadecimal dump does not match"}},
        {"a last line too short for its time",
         "10:00:00 a\r\n\r\n10:00:01 b\r\n10:0",
         {{LineKind::State, "a", 1}, {LineKind::State, "b", 3}},
         {"a line that does not start with a time"}},
        {"bytes that Windows-1250 leaves undefined",
         Traffic("10:00:00", "RX",
                 "a\x81"
                 "b") +
             Traffic("10:00:01", "RX", "\x98"),
         {{LineKind::Received,
           "a\x81"
           "b",
           1},
          {LineKind::Received, "\x98", 2}},
         {"byte 0x81 is not a Windows-1250 character"}},
    };
    // The whole file at once, and read in pieces of these sizes, fed or cut in place: the same
    // lines, and the same notes at the same physical lines.
    for (const auto& c : cases) {
        // Kept for the whole case: the table has the notes' texts but not their lines and counts,
        // so the runs in pieces are held against this run for those.
        pbxtrace::Notes wholeNotes;
        const auto whole = pbxtrace::SplitTraceLines(c.bytes, "f.trace", wholeNotes);
        // Piece 0 stands for the whole file at once. The small sizes put a cut between almost any
        // two bytes, while 65536 takes most cases in a single piece. The flag picks Cut over Feed.
        for (const auto& [piece, inPlace] : {std::pair<size_t, bool>{0, false},
                                             {1, false},
                                             {2, false},
                                             {3, false},
                                             {7, false},
                                             {13, false},
                                             {64, false},
                                             {size_t{1} << 16, false},
                                             {1, true},
                                             {2, true},
                                             {7, true},
                                             {64, true},
                                             {size_t{1} << 16, true}}) {
            // The case with the 4 MiB text is the one this skips. It still runs in pieces of 64
            // bytes, some 65 thousand of them, and in pieces of 65536.
            if (piece != 0 && piece < 64 && c.bytes.size() > 4096)
                continue;  // byte by byte through megabytes: slow, no new cut
            // One table row runs in many ways, so the failure message has to say which way and
            // which piece size went wrong.
            const std::string name = std::string(c.name) +
                                     (piece == 0
                                          ? ""
                                          : std::string(inPlace ? " (cut in place, pieces of " : " (pieces of ") +
                                                std::to_string(piece) + ")");
            pbxtrace::Notes notes;
            std::vector<pbxtrace::TraceLine> lines;
            const std::string_view bytes(c.bytes);
            // The whole run is checked against the table as well; without this branch it would
            // serve as the reference for the others without being tested itself.
            if (piece == 0) {
                lines = whole;
                notes = wholeNotes;
            } else if (inPlace) {
                // As a reader with a buffer of its own: what a cut did not use is given again,
                // with the next piece after it; the end with what is left.
                pbxtrace::TraceLineSplitter splitter("f.trace", notes);
                // Captures nothing and gets the vector through the untyped pointer that is passed
                // to Cut beside it. The text is copied into a string at once, because held is
                // erased and extended between the cuts.
                const auto take = [](void* out, const pbxtrace::TraceLineView& v) {
                    static_cast<std::vector<pbxtrace::TraceLine>*>(out)->push_back(
                        {v.hour, v.minute, v.second, v.kind, std::string(v.text), v.number, v.cutOff});
                };
                // The bytes that earlier cuts left unused, with the next piece appended behind
                // them. The splitter sees an unfinished line again from its start each time.
                std::string held;
                // Has no condition of its own, as the end needs a call too. For 5 bytes in pieces
                // of 2, the turns at 0, 2 and 4 append 2, 2 and 1 bytes, and the turn at 6 appends
                // nothing and passes end as true.
                for (size_t at = 0;; at += piece) {
                    const bool end = at >= bytes.size();
                    // The guard is needed: at may have stepped past the last byte, and substr
                    // throws for a start beyond the size.
                    if (!end) held.append(bytes.substr(at, piece));
                    // Returns how many bytes at the front of held are done with. After the end
                    // call the count no longer matters, since held is not used again.
                    const size_t used = splitter.Cut(held, end, take, &lines);
                    if (end) break;
                    // Checked before the erase because erase quietly clamps a count that is too
                    // large, which would hide a wrong one.
                    ASSERT_LE(used, held.size()) << name;
                    held.erase(0, used);
                }
            } else {
                // The last piece fed, then the end; or the last piece given with the end.
                pbxtrace::TraceLineSplitter splitter("f.trace", notes);
                // Odd sizes feed everything and finish with an empty rest; even sizes keep the
                // last piece back for Finish. With 100 bytes, pieces of 13 make seven feeds of 13
                // and one of 9, while pieces of 64 feed 36 bytes and finish with 64. The min keeps
                // the subtraction from wrapping when the file is shorter than the piece; then
                // nothing is fed and Finish gets it all.
                const size_t lastAt = piece % 2 ? bytes.size() : bytes.size() - std::min(bytes.size(), piece);
                for (size_t at = 0; at < lastAt; at += piece)
                    splitter.Feed(bytes.substr(at, std::min(piece, lastAt - at)), lines);
                // Must come last and just once: it tells the splitter that no more bytes follow,
                // so a line still open is settled here, as cut off or as a note.
                splitter.Finish(bytes.substr(lastAt), lines);
            }
            // Stops the test on a different count, since the loop below indexes both lists with
            // the same i.
            ASSERT_EQ(lines.size(), c.lines.size()) << name;
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].kind, c.lines[i].kind) << name << " line " << i;
                EXPECT_EQ(lines[i].text, c.lines[i].text) << name << " line " << i;
                EXPECT_EQ(lines[i].number, c.lines[i].number) << name << " line " << i;
                EXPECT_EQ(lines[i].cutOff, c.lines[i].cutOff) << name << " line " << i;
            }
            // Both lists are taken after the splitter has seen the end, because a note such as the
            // one on a file ending inside a line can arise only there.
            const auto all = notes.All(), reference = wholeNotes.All();
            ASSERT_EQ(all.size(), c.notes.size()) << name << (all.empty() ? "" : ": " + all[0].text);
            for (size_t i = 0; i < all.size(); ++i) {
                // A search allowed to match at position 0 alone, that is, a test that the text
                // starts with the expected words.
                EXPECT_EQ(all[i].text.rfind(c.notes[i], 0), 0u) << name << ": " << all[i].text;
                EXPECT_EQ(all[i].line, reference[i].line) << name << ": " << all[i].text;
                // Guards against counting by piece: damage that is skipped in one go must count
                // once even when it arrives in many pieces.
                EXPECT_EQ(all[i].count, reference[i].count) << name << ": " << all[i].text;
            }
        }
    }
}

// One Notes object collects from both files. The same kind of damage in the second file makes an
// entry of its own instead of raising the first one's count, so the file belongs to what tells
// notes apart.
TEST(TraceNotes, SayEachKindOncePerFileWithItsFirstLineAndCount) {
    pbxtrace::Notes notes;
    pbxtrace::SplitTraceLines("x\r\n10:00:00 a\r\ny\r\nz\r\n10:00:01 b\r\n", "one.trace", notes);
    pbxtrace::SplitTraceLines("10:00:00 a\r\nq\r\n", "two.trace", notes);
    const auto all = notes.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].file, "one.trace");
    EXPECT_EQ(all[0].line, 1u);
    EXPECT_EQ(all[0].count, 2u);  // "x", then "y" and "z" skipped together
    EXPECT_EQ(all[1].file, "two.trace");
    EXPECT_EQ(all[1].line, 2u);
}

// Each state line the driver writes, and what the reader makes of it; other texts mean nothing.
TEST(StateMarks, NameEachStateLineOfTheDriver) {
    // Some literals are split after an escape because a hexadecimal escape takes in every hex
    // digit that follows: unsplit, the e after \xE6 would become part of the number.
    struct Case {
        std::string text;
        // Zero means the text is no known state line. The row with a trailing blank shows that the
        // whole text must match, not just its beginning.
        uint32_t mark;
    } cases[] = {
        {"Pokretanje komunikacije", pbxtrace::kStart},
        {"Detektiran je prekid komunikacije", pbxtrace::kOutage},
        {"Komunikacija je ponovo uspostavljena", pbxtrace::kRecovery},
        {"Timeout: Komunikacija je prekinuta", pbxtrace::kTimeout},
        {"Pra\xE6"
         "enje prometa je obustavljeno do idu\xE6"
         "eg dana: datoteka je dosegla najve\xE6"
         "u veli\xE8"
         "inu",
         pbxtrace::kSuspended},
        {"Pra\xE6"
         "enje promjena stanja je obustavljeno do idu\xE6"
         "eg dana: previ\x9A"
         "e promjena stanja",
         pbxtrace::kSuspended},
        {"Pokretanje komunikacije ", 0},
        {"something else", 0},
    };
    // The mark is taken from the raw bytes; the conversion serves the failure message alone.
    for (const auto& c : cases) EXPECT_EQ(pbxtrace::StateMark(c.text), c.mark) << pbxtrace::ToUtf8(c.text);
}

// A message that is not well formed still has to yield its command, sequence and fields, with the
// complaint in error beside them. A caller therefore cannot take a filled command as proof that
// the text was sound.
TEST(MessageDecoding, ReadsWhatTheDriverReadsAndSaysWhatIsNotWellFormed) {
    const struct {
        const char* name;
        std::string text;
        const char* command;
        // Read as C reads a number: leading blanks and zeros are passed over and reading stops at
        // the first other character, so a blank followed by 007x gives 7.
        int64_t sequence;
        std::vector<std::pair<std::string, std::string>> fields;
        // In the last row it is the Data element left open that makes this false; single quotes
        // alone are allowed in XML.
        bool wellFormed;
    } cases[] = {
        {"the envelope",
         "<Msg Command=\"RoomStatus\" Sequence=\"12\"><Data Field=\"Room\" Value=\"101\"/></Msg>",
         "RoomStatus",
         12,
         {{"Room", "101"}},
         true},
        {"names in any letter case, Sequence by the C rule",
         "<msg command=\"acknowledgment\" sequence=\" 007x\"><data field=\"success\" value=\"true\"/></msg>",
         "acknowledgment",
         7,
         {{"success", "true"}},
         true},
        {"references and Windows-1250 letters",
         "<Msg Command=\"CheckIn\" Sequence=\"1\"><Data Field=\"LastName\" Value=\"\x8Aimi\xE6 &amp; "
         "&lt;Co&gt;\"/></Msg>",
         "CheckIn",
         1,
         {{"LastName", "\x8Aimi\xE6 & <Co>"}},
         true},
        {"an undefined byte comes back unchanged",
         "<Msg Command=\"X\" Sequence=\"2\"><Data Field=\"F\" Value=\"a\x81"
         "b\"/></Msg>",
         "X",
         2,
         {{"F",
           "a\x81"
           "b"}},
         true},
        {"a bare ampersand: refused, read leniently",
         "<Msg Command=\"PostCharge\" Sequence=\"4\"><Data Field=\"CalledNumber\" Value=\"1&2\"/></Msg>",
         "PostCharge",
         4,
         {{"CalledNumber", "1&2"}},
         false},
        {"single quotes and an unclosed Data",
         "<Msg Command='RoomStatus' Sequence='9'><Data Field='Room' Value='7'></Msg>",
         "RoomStatus",
         9,
         {{"Room", "7"}},
         false},
    };
    for (const auto& c : cases) {
        const pbxtrace::Message m = pbxtrace::DecodeMessage(c.text);
        EXPECT_EQ(m.command, c.command) << c.name;
        EXPECT_EQ(m.sequence, c.sequence) << c.name;
        EXPECT_EQ(m.fields, c.fields) << c.name;
        // The error text is the sole sign of malformed input, so it must be empty exactly for the
        // well-formed rows.
        EXPECT_EQ(m.error.empty(), c.wellFormed) << c.name << ": " << m.error;
    }
}

// Pieces are appended to the caller's vector, which is why the counts below cover several calls
// and the vector is cleared between the parts of the test.
TEST(MessageCutter, JoinsTextsAndCutsAtTheMarkersAsTheDriverDoes) {
    pbxtrace::MessageCutter cutter;
    std::vector<pbxtrace::MessageCutter::Piece> pieces;
    cutter.Feed("noise<Msg Command=\"A\" Seq", pieces);
    // Closes message A, whose end marker is in capitals, and leaves a start marker cut after its
    // third character. The next text completes it, so a marker has to be looked for across the
    // joint of two texts.
    cutter.Feed("uence=\"1\"></MSG>\r\n<Ms", pieces);
    cutter.Feed("g Command=\"B\" Sequence=\"2\"></Msg>", pieces);
    // The noise, A and B. The CR LF between the two messages makes no piece.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(pieces[0].message);
    EXPECT_EQ(pieces[0].text, "noise");
    EXPECT_EQ(pieces[1].text, "<Msg Command=\"A\" Sequence=\"1\"></MSG>");
    EXPECT_EQ(pieces[2].text, "<Msg Command=\"B\" Sequence=\"2\"></Msg>");
    // A second start before the end: the text before it is damaged, the message after it whole.
    pieces.clear();
    // Left without an end on purpose: the next start marker, not an end marker, is what closes
    // this piece, and it is handed on with message false.
    cutter.Feed("<Msg Command=\"PostCharge\" Sequence=\"4\"><Data", pieces);
    cutter.Feed("<Msg Command=\"D\" Sequence=\"5\"></Msg>", pieces);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_FALSE(pieces[0].message);
    EXPECT_EQ(pieces[0].text, "<Msg Command=\"PostCharge\" Sequence=\"4\"><Data");
    EXPECT_EQ(pieces[1].text, "<Msg Command=\"D\" Sequence=\"5\"></Msg>");
    // A reset (timeout, recovery) throws the started message away.
    pieces.clear();
    cutter.Feed("<Msg Command=\"C\" Sequence=\"3\">", pieces);
    cutter.Reset();
    // Without the reset this would complete message C. After it the end marker has no start to
    // belong to.
    cutter.Feed("</Msg>", pieces);
    // Leaves open whether the stray end marker is dropped or handed on as text outside a message;
    // it just may not come out as a message.
    EXPECT_TRUE(pieces.empty() || !pieces[0].message);
}

// The cutter that hands views into its own text gives the pieces of the one that copies them,
// text after text, whatever it keeps between them.
TEST(MessageCutter, ViewsGiveWhatCopiesGive) {
    // A start marker with no end, so a cutter fed with it has to keep the text and wait.
    const std::string started = "<Msg Command=\"PostCharge\" Sequence=\"4\">";
    const struct {
        const char* name;
        std::vector<std::string> texts;
    } cases[] = {
        {"messages whole, with line ends between", {"<Msg a></Msg>\r\n<Msg b></Msg>\r\n", "<Msg c></Msg>\r\n"}},
        {"a message across texts, the marker cut too", {"noise<Ms", "g Command=\"A\"></MS", "G>tail", " more"}},
        {"a second start before the end", {started + "<Data", "<Msg Command=\"D\"></Msg>"}},
        {"a started message longer than the driver keeps",
         {started, std::string(40 * 1024, 'x'), std::string(40 * 1024, 'y') + "<Msg e>", "</Msg>"}},
        {"no message at all", {"  \r\n", "abc", "<M", "sx"}},
    };
    for (const auto& c : cases) {
        // Two cutters because each keeps its own unfinished text; they get the same texts in step.
        pbxtrace::MessageCutter copying, viewing;
        std::vector<pbxtrace::MessageCutter::Piece> copies;
        std::vector<std::pair<bool, std::string>> viewed;
        for (const auto& text : c.texts) {
            copying.Feed(text, copies);
            // The element type of the vector picks the Feed that hands out views. It is made anew
            // for each text, so no view is still around when the next Feed changes the text it
            // points into.
            std::vector<pbxtrace::MessageCutter::PieceView> views;
            viewing.Feed(text, views);
            for (const auto& v : views) viewed.emplace_back(v.message, std::string(v.text));  // before the next
            // Compared after every text, not just at the end, so a difference in what the two keep
            // shows at the text that caused it.
            EXPECT_EQ(viewing.Held(), copying.Held()) << c.name;
        }
        // The two cutters are compared with each other, not with fixed pieces; what the right
        // pieces are is stated by the test above.
        ASSERT_EQ(viewed.size(), copies.size()) << c.name;
        for (size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(viewed[i].first, copies[i].message) << c.name << " piece " << i;
            EXPECT_EQ(viewed[i].second, copies[i].text) << c.name << " piece " << i;
        }
    }
}

}  // namespace

namespace {

// The rank is the fraction times the count, rounded up, and the value at that rank is returned as
// it is, never a mean of two neighbours. Of 0 and 1000 the half gives rank 1 and so 0; of four
// values 0.99 gives 3.96, so rank 4 and 11000. An empty list gives 0.
TEST(SummaryPercentile, TakesTheNearestRank) {
    // Holds 1000 to 100000 in ascending order, so the value at a rank is the rank times 1000 and a
    // rank off by one shows at once.
    std::vector<int64_t> hundred;
    for (int64_t i = 1; i <= 100; ++i) hundred.push_back(i * 1000);
    const struct {
        std::vector<int64_t> sorted;
        double fraction;
        int64_t value;
    } cases[] = {
        {hundred, 0.5, 50'000}, {hundred, 0.99, 99'000}, {hundred, 1.0, 100'000},
        {{7000}, 0.99, 7000},   {{0, 1000}, 0.5, 0},     {{0, 0, 0, 11000}, 0.99, 11000},
        {{}, 0.5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbxtrace::Percentile(c.sorted, c.fraction), c.value) << c.sorted.size() << " " << c.fraction;
}

// A trace that ends while the line is down, as a file copied during an outage does: the outage
// is counted to the last line and said to go on.
TEST(SummaryOutages, AnOutageStillOnAtTheEndIsCountedToTheLastLine) {
    // The recovery at 10:00:00 has no outage before it and opens none. The first outage runs from
    // 10:05:00 to 10:06:00, 60 seconds. The second begins at 10:30:00, and the start line at
    // 10:42:30 does not end it but is the last line, so it counts 12 minutes 30 seconds, 750
    // seconds.
    const std::string bytes =
        "10:00:00 Pokretanje komunikacije\r\n10:00:00 Komunikacija je ponovo uspostavljena\r\n"
        "10:05:00 Detektiran je prekid komunikacije\r\n10:06:00 Komunikacija je ponovo uspostavljena\r\n"
        "10:30:00 Detektiran je prekid komunikacije\r\n10:42:30 Pokretanje komunikacije\r\n";
    // The name matters although the bytes are given directly: the lines carry a time of day alone,
    // and the date stands in the file's name.
    const pbxtrace::Conversation c = pbxtrace::ReadConversation({{"20261223-front-1.trace", bytes}});
    const pbxtrace::Summary s = pbxtrace::Summarize(c, {});
    ASSERT_EQ(s.outages.size(), 2u);
    EXPECT_EQ(s.outages[0].seconds, 60);
    // An end of zero or more marks an outage that was closed; -1 is kept for one still on. Code
    // that works out a length from end has to test for that first, or use seconds, which is filled
    // in both cases.
    EXPECT_GE(s.outages[0].end, 0);
    EXPECT_EQ(s.outages[1].seconds, 750);
    EXPECT_EQ(s.outages[1].end, -1);
    EXPECT_NE(pbxtrace::SummaryText(c, s).find("(still down at the end)"), std::string::npos);
}

}  // namespace
