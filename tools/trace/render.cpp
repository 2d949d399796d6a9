// SPDX-License-Identifier: MIT
// The conversation as lines of text or JSON, the filters and the summary.
#include "trace/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>

#include "common/console_text.h"
#include "common/local_time.h"

namespace pbxtrace {
namespace {

// Gives what "%02d" gives, without the cost of formatting for 0 to 99: 7 becomes 07. Any other
// value keeps its digits and sign, 123 or -5, and an int fits the 16 bytes.
std::string Two(int v) {
    if (v >= 0 && v < 100) return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    char s[16];
    std::snprintf(s, sizeof s, "%02d", v);
    return s;
}

// Printable ASCII only, the same bytes in UTF-8.
bool Printable(std::string_view text) {
    // One comparison tests both ends, because the subtraction wraps in unsigned char: 0x1F becomes
    // 0xFF and 0x7F becomes 0x5F, both refused, while 0x7E becomes 0x5E and passes. Bytes from
    // 0x80 land above the bound as well.
    for (const char c : text)
        if (static_cast<unsigned char>(c - 0x20) >= 0x5F) return false;  // below 0x20 or from 0x7F
    return true;
}

// A text of the line shown on one terminal line, appended to out: control bytes as escapes, UTF-8.
void AppendVisible(std::string& out, std::string_view cp1250, size_t limit = 160) {
    if (cp1250.size() <= limit && Printable(cp1250)) {
        out += cp1250;
        return;
    }
    // The limit counts bytes of the Windows-1250 text, one for each character, so the cut cannot
    // split a character. What is appended may be longer, as an escape takes up to four characters.
    const std::string_view shown = cp1250.substr(0, limit);
    for (const char ch : shown) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            AppendUtf8(out, std::string_view(&ch, 1));
    }
    if (cp1250.size() > limit) out += "\xE2\x80\xA6";  // an ellipsis
}

// Quotes are put round a value only where it would otherwise be hard to tell from its neighbours
// on the line: 101 stays bare, Mary Ann is quoted, and an empty value shows as a pair of quotes.
// The test looks at the raw bytes, before a line end is turned into its escape.
void AppendQuoted(std::string& out, std::string_view cp1250) {
    const bool plain = !cp1250.empty() && cp1250.find_first_of(" \"\t\r\n") == std::string_view::npos;
    if (!plain) out += '"';
    AppendVisible(out, cp1250, 4096);
    if (!plain) out += '"';
}

template <class Integer>
void AppendNumber(std::string& out, Integer v) {
    // A 64-bit integer takes at most 20 characters with its sign. to_chars writes no terminator,
    // so the length comes from the pointer it returns.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, static_cast<size_t>(r.ptr - digits));
}

// As TimeText gives it, drawn in a buffer of its own and appended at once.
void AppendTimeText(std::string& out, const Civil& c) {
    char text[96];  // 11 characters the year at most, 12 each part (Two gives any int)
    char* p = std::to_chars(text, text + 16, c.year).ptr;
    const int parts[5] = {c.month, c.day, c.hour, c.minute, c.second};
    const char separators[5] = {'-', '-', ' ', ':', ':'};
    // The result must stay the same, byte for byte, as that of TimeText: EventLineTail removes the
    // date from it by counting characters.
    for (int k = 0; k < 5; ++k) {
        *p++ = separators[k];
        const int v = parts[k];
        if (v >= 0 && v < 100) {
            *p++ = static_cast<char>('0' + v / 10);
            *p++ = static_cast<char>('0' + v % 10);
        } else {
            const std::string two = Two(v);
            p = std::copy(two.begin(), two.end(), p);
        }
    }
    out.append(text, static_cast<size_t>(p - text));
}

// The message's command and Sequence, "CheckIn #12"; "?" when it has neither.
void AppendMessageHead(std::string& out, const Message& m) {
    if (m.command.empty() && !m.hasSequence) {
        out += '?';
        return;
    }
    // A missing half is still shown in its place: a command without a Sequence gives "CheckIn #-",
    // and a Sequence without a command gives "(no Command) #12".
    if (m.command.empty())
        out += "(no Command)";
    else
        AppendUtf8(out, m.command);
    out += " #";
    if (m.hasSequence)
        AppendNumber(out, m.sequence);
    else
        out += '-';
}

// Shows the two largest units and drops the rest without rounding: 3725 seconds give "1 h 2 min",
// and 90061 give "1 d 1 h".
std::string Duration(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    if (seconds < 86400) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
    return std::to_string(seconds / 86400) + " d " + std::to_string(seconds / 3600 % 24) + " h";
}

// The groups are tried from the gravest down, so an event with both kGap and kNegative is red, not
// yellow. An empty result means no colour, and EventLineTail then leaves out the reset sequence
// too.
const char* Colour(uint32_t marks) {
    if (marks & (kTimeout | kOutage | kNegative | kUnparseable | kUnanswered | kCutOff)) return "\x1B[1;31m";
    if (marks & (kGap | kStray | kLate | kSuspended)) return "\x1B[1;33m";
    if (marks & (kRecovery | kStart)) return "\x1B[1;32m";
    return "";
}

}  // namespace

// The year is written without padding. JsonTimeText and EventLineTail count on the date taking ten
// characters, as in 2024-05-01 09:07:03, which holds for years of four digits.
std::string TimeText(const Civil& c) {
    std::string text = std::to_string(c.year);
    for (const auto& [separator, v] :
         {std::pair<char, int>{'-', c.month}, {'-', c.day}, {' ', c.hour}, {':', c.minute}, {':', c.second}}) {
        text += separator;
        text += Two(v);
    }
    return text;
}

// The offset is worked out for each event from its own two times, so it follows a change to summer
// time with no zone at hand: a local 14:00 whose instant is 12:00 UTC gives 7200 seconds.
std::string JsonTimeText(const Civil& local, int64_t utc) {
    std::string text = TimeText(local);
    text[10] = 'T';
    // What the site's clock showed less the instant: its offset from UTC then.
    return text + pbxtools::OffsetText(CivilSeconds(local) - utc);
}

std::string DirectionText(Direction d) {
    switch (d) {
        case Direction::FromExchange: return "exchange \xE2\x86\x92 driver";
        case Direction::ToExchange: return "driver \xE2\x86\x92 exchange";
        default: return "driver state";
    }
}

// Tries the three forms from the shortest to the longest; the form that fits sets the length of
// the span. %n stores how many characters were read and is not counted in the result of sscanf,
// and comparing it with the size refuses anything left over, such as 2024-05-01x.
bool ParseWhen(const std::string& text, int64_t& first, int64_t& last) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int n = 0;
    Civil c;
    int64_t span = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && static_cast<size_t>(n) == text.size()) {
        span = 86400;
    } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &n) == 6 &&
               static_cast<size_t>(n) == text.size() && (sep == ' ' || sep == 'T')) {
        span = 60;
    } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &n) == 7 &&
               static_cast<size_t>(n) == text.size() && (sep == ' ' || sep == 'T')) {
        span = 1;
    } else {
        return false;
    }
    // The lower bounds on the time are needed because %2d also reads a sign: in "2024-05-01 -5:30"
    // the hour comes out as -5.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
    c = {y, mo, d, h, mi, s};
    first = CivilSeconds(c);
    // The last second belongs to the span: "2024-05-01 14:30" runs from 14:30:00 to 14:30:59.
    last = first + span - 1;
    // The range check lets 30 February through; it is caught here, since it does not come back
    // from the seconds as the same day. Both results are already written then, so a caller must go
    // by the return value.
    return CivilFromSeconds(first).day == d;
}

// Looks up the answered message by its index, where a negative index means that the event answers
// nothing, and leaves the decision to the other overload.
bool Filter::Passes(const Conversation& c, const Event& e) const {
    return Passes(e, e.answers >= 0 ? &c.events[static_cast<size_t>(e.answers)] : nullptr);
}

// Every condition that is set must hold, and a filter with none set passes everything. Once a room
// or a command is asked for, driver states and texts without a message fall out.
bool Filter::Passes(const Event& e, const Event* answered) const {
    if (from || to) {
        // The bounds are compared with the site's clock, not with the instant, because ParseWhen
        // gives them as local seconds.
        const int64_t t = CivilSeconds(e.local);
        if (from && t < *from) return false;
        if (to && t > *to) return false;
    }
    if (room) {
        if (!e.isMessage) return false;
        const Message* m = &e.message;
        // An acknowledgement belongs to the room of the message it answers.
        if (m->Is("Acknowledgment") && e.answers >= 0 && answered) m = &answered->message;
        // CallingNumber is asked only when there is no Room element at all; a Room that is present
        // but empty is compared as it is. The room must match byte for byte.
        auto r = m->Field("Room");
        if (!r) r = m->Field("CallingNumber");
        if (!r || *r != *room) return false;
    }
    if (command) {
        if (!e.isMessage) return false;
        // Unlike the room, the command is that of the event itself: a filter for CheckIn shows the
        // CheckIn messages but not the acknowledgements that answer them.
        if (!e.message.Is(*command)) return false;
    }
    return true;
}

// The words follow the order of these tests, and EventJsonTail lists its names in the same order.
// A new mark needs an entry in both, and a place in Colour if it is to be coloured.
std::vector<std::string> MarkWords(const Event& e) {
    std::vector<std::string> words;
    if (e.marks & kStart) words.push_back("START");
    if (e.marks & kOutage) words.push_back("OUTAGE");
    if (e.marks & kRecovery) words.push_back("RECOVERY");
    if (e.marks & kTimeout) words.push_back("TIMEOUT");
    if (e.marks & kSuspended) words.push_back("TRACE FULL");
    if (e.marks & kGap)
        words.push_back(e.gapFrom == e.gapTo
                            ? "GAP " + std::to_string(e.gapFrom) + " missing"
                            : "GAP " + std::to_string(e.gapFrom) + "-" + std::to_string(e.gapTo) + " missing");
    // The refusal is described by the acknowledgement's own elements: without an ErrorCode the
    // word is "NAK ?", and a missing or empty ErrorMsg adds nothing, not even the blank.
    if (e.marks & kNegative) {
        const auto code = e.message.Field("ErrorCode");
        const auto text = e.message.Field("ErrorMsg");
        words.push_back("NAK " + ToUtf8(code.value_or("?")) + (text && !text->empty() ? " " + ToUtf8(*text) : ""));
    }
    // For a message the word carries the parser's reason; text in which no message was found has
    // none to give.
    if (e.marks & kUnparseable)
        words.push_back(e.isMessage ? "UNPARSEABLE: " + e.message.error : "UNPARSEABLE: no message");
    if (e.marks & kUnanswered) words.push_back("UNANSWERED");
    if (e.marks & kStray) words.push_back("ANSWERS NOTHING");
    if (e.marks & kLate) words.push_back("LATE");
    if (e.marks & kCutOff) words.push_back("CUT OFF");
    return words;
}

// Holds only what the event itself tells, so it can be made before the answer is paired and kept
// in Event::head. Whatever depends on the pairing or the marks belongs in EventLineTail. The style
// has no effect here.
std::string EventLineHead(const Event& e, const Style& style) {
    (void)style;
    std::string line;
    line.reserve(256);
    AppendTimeText(line, e.local);
    line += "  ";
    // Padded by characters: the arrow is three bytes and one column.
    if (e.direction == Direction::State) {
        // Nineteen columns, like the two directions below with their two closing blanks, so the
        // text after it lines up.
        line += "driver state       ";
        AppendVisible(line, e.state, 4096);
        return line;
    }
    line += e.direction == Direction::FromExchange ? "exchange \xE2\x86\x92 driver  "
                                                   : "driver \xE2\x86\x92 exchange  ";
    if (!e.isMessage) {
        line += "text without a message: ";
        // Stray text is cut at the default of 160 bytes, while states and field values are given
        // up to 4096.
        AppendVisible(line, e.message.text);
    } else {
        AppendMessageHead(line, e.message);
        for (const auto& [field, value] : e.message.fields) {
            line += ' ';
            AppendVisible(line, field, 4096);
            line += '=';
            AppendQuoted(line, value);
        }
    }
    return line;
}

// Appends to a line that already ends with its head: first the message answered and the round
// trip, then the marks. A missing answered event, although e.answers names one, just leaves the
// first part out.
void EventLineTail(std::string& line, const Event& e, const Event* answered, const Style& style) {
    if (e.direction != Direction::State && e.isMessage && e.answers >= 0 && answered) {
        const Event& a = *answered;
        line += "  \xE2\x86\xA9 ";
        AppendMessageHead(line, a.message);
        line += " of ";
        // The time of day: TimeText from its twelfth character.
        const size_t time = line.size();
        AppendTimeText(line, a.local);
        // Eleven characters are the date and its blank: "2024-05-01 09:07:03" leaves 09:07:03.
        // Erasing from the remembered position keeps the head untouched.
        line.erase(time, 11);
        line += ", ";
        AppendNumber(line, e.roundTripMs);
        line += " ms";
    }
    if (!e.marks) return;
    const auto words = MarkWords(e);
    if (!words.empty()) {
        std::string marks;
        for (const auto& w : words) marks += (marks.empty() ? "" : ", ") + w;
        const char* colour = style.color ? Colour(e.marks) : "";
        // The reset is written only after a colour was, so output without colour holds no escape
        // sequences from the marks.
        line += std::string("  ") + colour + "<< " + marks + " >>" + (*colour ? "\x1B[0m" : "");
    }
}

std::string EventLine(const Conversation& c, size_t index, const Style& style) {
    const Event& e = c.events[index];
    std::string line = EventLineHead(e, style);
    EventLineTail(line, e, e.answers >= 0 ? &c.events[static_cast<size_t>(e.answers)] : nullptr, style);
    return line;
}

namespace {

// The table is filled once, at the first call, and C++ makes that initialization safe between
// threads. The cast to unsigned char matters where char is signed: a byte from 0x80 would
// otherwise give a negative index.
bool PlainJson(std::string_view text) {
    static const std::array<bool, 256> plain = [] {
        std::array<bool, 256> p{};
        for (int c = 0x20; c < 0x7F; ++c) p[c] = c != '"' && c != '\\';
        return p;
    }();
    for (const char c : text)
        if (!plain[static_cast<unsigned char>(c)]) return false;
    return true;
}

// A JSON string of bytes that are already UTF-8 (a path), or of Windows-1250 text; printable
// ASCII without quote or backslash is the same in either and needs no escapes.
void AppendJson(std::string& j, std::string_view text, bool cp1250) {
    // The common case is copied as it stands. Otherwise Windows-1250 text is converted before
    // JsonString sees it; passing the wrong flag would convert UTF-8 a second time or leave
    // Windows-1250 bytes in the output.
    if (PlainJson(text)) {
        j += '"';
        j += text;
        j += '"';
    } else {
        j += JsonString(cp1250 ? ToUtf8(text) : std::string(text));
    }
}

}  // namespace

// Leaves the JSON object open, for EventJsonTail to add the answer and the marks and to close it;
// the head alone is not valid JSON. The path is handed in because the event holds only the index
// of its file.
std::string EventJsonHead(const Event& e, const std::string& path) {
    std::string j;
    j.reserve(384 + path.size());  // the line and its tail, most often, without growing
    j = "{\"time\":";
    AppendJson(j, JsonTimeText(e.local, e.utc), false);
    j += ",\"file\":";
    AppendJson(j, path, false);
    j += ",\"line\":";
    AppendNumber(j, e.line);
    j += ",\"direction\":\"";
    j += e.direction == Direction::FromExchange ? "exchange-to-driver"
         : e.direction == Direction::ToExchange ? "driver-to-exchange"
                                                : "state";
    j += '"';
    if (e.direction == Direction::State) {
        j += ",\"state\":";
        AppendJson(j, e.state, true);
    } else if (!e.isMessage) {
        j += ",\"text\":";
        AppendJson(j, e.message.text, true);
    } else {
        j += ",\"command\":";
        AppendJson(j, e.message.command, true);
        // A message without a Sequence gets no key, so a reader can tell it from one whose
        // Sequence was read as 0.
        if (e.message.hasSequence) {
            j += ",\"sequence\":";
            AppendNumber(j, e.message.sequence);
        }
        // Fields are pairs in an array and not keys of an object, which keeps their order and any
        // name that occurs twice.
        j += ",\"fields\":[";
        for (size_t i = 0; i < e.message.fields.size(); ++i) {
            if (i) j += ',';
            j += '[';
            AppendJson(j, e.message.fields[i].first, true);
            j += ',';
            AppendJson(j, e.message.fields[i].second, true);
            j += ']';
        }
        j += "]";
        if (!e.message.error.empty()) {
            j += ",\"error\":";
            AppendJson(j, e.message.error, false);
        }
    }
    return j;
}

// Closes the object that EventJsonHead opened, so it must be called exactly once for each head,
// also for an event without marks: "marks" is then an empty array.
void EventJsonTail(std::string& j, const Event& e, const Event* answered) {
    if (e.answers >= 0 && answered) {
        const Event& a = *answered;
        // Appended piece by piece: no string of its own for the whole.
        j += ",\"answers\":{\"command\":";
        AppendJson(j, a.message.command, true);
        j += ",\"sequence\":";
        AppendNumber(j, a.message.sequence);
        j += ",\"time\":";
        AppendJson(j, JsonTimeText(a.local, a.utc), false);
        j += "},\"round_trip_ms\":";
        AppendNumber(j, e.roundTripMs);
    }
    if (e.marks & kGap) j += ",\"gap\":[" + std::to_string(e.gapFrom) + "," + std::to_string(e.gapTo) + "]";
    j += ",\"marks\":[";
    static const std::pair<uint32_t, const char*> names[] = {{kStart, "start"},
                                                             {kOutage, "outage"},
                                                             {kRecovery, "recovery"},
                                                             {kTimeout, "timeout"},
                                                             {kSuspended, "trace-full"},
                                                             {kGap, "gap"},
                                                             {kNegative, "negative"},
                                                             {kUnparseable, "unparseable"},
                                                             {kUnanswered, "unanswered"},
                                                             {kStray, "answers-nothing"},
                                                             {kLate, "late"},
                                                             {kCutOff, "cut-off"}};
    bool first = true;
    for (const auto& [bit, name] : names) {
        if (!(e.marks & bit)) continue;
        if (!first) j += ',';
        j += '"';
        j += name;
        j += '"';
        first = false;
    }
    j += "]}";
}

std::string EventJson(const Conversation& c, size_t index) {
    const Event& e = c.events[index];
    std::string j = EventJsonHead(e, c.files[e.file].path);
    EventJsonTail(j, e, e.answers >= 0 ? &c.events[static_cast<size_t>(e.answers)] : nullptr);
    return j;
}

// Takes the nearest rank, counted from 1, from values that must be sorted ascending. Adding
// 0.999999 before the cut to an integer rounds up yet forgives a tiny excess from the
// multiplication: of 10 values, 0.5 gives rank 5 and 0.99 gives rank 10. The clamp turns rank 0,
// from a fraction of 0, into the first value.
int64_t Percentile(const std::vector<int64_t>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

Summary Summarize(const Conversation& c, const Filter& filter) {
    Summary s;
    // Both maps hold positions in the result's vectors, so the entries keep the order in which
    // they first appeared and the maps serve only to find them again.
    std::map<std::pair<int, std::string>, size_t> countIndex;
    std::map<std::tuple<int, std::string, std::string>, size_t> refusalIndex;
    long outageStart = -1;
    long lastTraffic = -1;
    bool any = false;
    for (size_t i = 0; i < c.events.size(); ++i) {
        const Event& e = c.events[i];
        if (!filter.Passes(c, e)) continue;
        if (!any) s.firstUtc = e.utc;
        any = true;
        s.lastUtc = e.utc;
        ++s.events;
        if (e.marks & kStart) ++s.starts;
        if (e.marks & kTimeout) ++s.timeouts;
        if (e.marks & kUnanswered) ++s.unanswered;
        if (e.marks & kGap) ++s.gaps;
        if (e.marks & kUnparseable) ++s.unparseable;
        if (e.marks & kStray) ++s.stray;
        if (e.marks & kLate) ++s.late;
        // Only the first kOutage opens an outage; further ones before the recovery belong to it. A
        // kRecovery with no outage open, as when the filter hid its start, ends nothing.
        if (e.marks & kOutage && outageStart < 0) outageStart = static_cast<long>(i);
        if (e.marks & kRecovery && outageStart >= 0) {
            s.outages.push_back({outageStart, static_cast<long>(i), e.utc - c.events[outageStart].utc});
            outageStart = -1;
        }
        // Driver states have counted towards the period and the marks by now, but they are not
        // traffic: they neither break a silence nor enter the counts by command.
        if (e.direction == Direction::State) continue;
        if (lastTraffic >= 0 && e.utc - c.events[lastTraffic].utc > s.longestSilence) {
            s.longestSilence = e.utc - c.events[lastTraffic].utc;
            s.silenceFrom = lastTraffic;
            s.silenceTo = static_cast<long>(i);
        }
        lastTraffic = static_cast<long>(i);
        if (!e.isMessage) continue;
        // Lower case is used for the key alone: CHECKIN and CheckIn are counted together and shown
        // in the spelling seen first. Only A to Z are changed, whatever the locale.
        std::string key = e.message.command;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; });
        // The size passed is the position the new entry will have, so the push_back must follow at
        // once when the key is fresh.
        auto [it, fresh] = countIndex.try_emplace({static_cast<int>(e.direction), key}, s.counts.size());
        if (fresh) s.counts.push_back({e.message.command, e.direction, 0});
        ++s.counts[it->second].count;
        if (e.marks & kNegative) {
            const std::string code = e.message.Field("ErrorCode").value_or("");
            const std::string text = e.message.Field("ErrorMsg").value_or("");
            auto [r, freshR] = refusalIndex.try_emplace({static_cast<int>(e.direction), code, text}, s.refusals.size());
            if (freshR) s.refusals.push_back({e.direction, code, text, 0});
            ++s.refusals[r->second].count;
        }
        // The list is named after the side that asked: an answer from the exchange ends a round
        // trip the driver began. Late answers are counted in s.late but kept out of the times.
        if (e.answers >= 0 && !(e.marks & kLate))
            (e.direction == Direction::FromExchange ? s.driverRoundTrips : s.exchangeRoundTrips)
                .push_back(e.roundTripMs);
    }
    // An outage without a recovery has -1 for its end and lasts until the last event that passed
    // the filter.
    if (outageStart >= 0) s.outages.push_back({outageStart, -1, s.lastUtc - c.events[outageStart].utc});
    std::sort(s.driverRoundTrips.begin(), s.driverRoundTrips.end());
    std::sort(s.exchangeRoundTrips.begin(), s.exchangeRoundTrips.end());
    // The stable sort leaves commands with equal counts in the order in which they first appeared,
    // so the same input gives the same summary.
    std::stable_sort(s.counts.begin(), s.counts.end(), [](const Summary::Count& a, const Summary::Count& b) {
        return a.direction != b.direction ? a.direction < b.direction : a.count > b.count;
    });
    std::stable_sort(s.refusals.begin(), s.refusals.end(),
                     [](const Summary::Refusal& a, const Summary::Refusal& b) { return a.count > b.count; });
    return s;
}

// The same rank as in the function over a sorted list, found here by adding up how often each time
// occurred, from the smallest. With 1000 ms three times and 2000 ms once, 0.5 gives rank 2,
// reached at 1000, and 0.99 gives rank 4, reached at 2000.
int64_t RoundTrips::Percentile(double fraction) const {
    if (total_ == 0) return 0;
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(total_) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, static_cast<size_t>(total_));
    size_t seen = 0;
    for (const auto& [ms, n] : counts_) {
        seen += static_cast<size_t>(n);
        if (seen >= rank) return ms;
    }
    return counts_.rbegin()->first;
}

// Counts as Summarize does, but from one event at a time, in time order, with no conversation to
// look back into. Hence it copies the times it will need later, where Summarize keeps indexes.
void SummaryBuilder::Add(long i, const Event& e, const Event* answered) {
    // The period's ends are the first event at the first instant shown and the last at the last
    // one, shown or not.
    if (!haveRun_ || e.utc != runUtc_) {
        runUtc_ = e.utc;
        runLocal_ = e.local;
        haveRun_ = true;
    }
    passed_ = filter_.Passes(e, answered);
    if (!passed_) {
        // A hidden event at the same instant as the last one shown still moves the local end of
        // the period, which matches the search from the back in FiguresOf.
        if (any_ && e.utc == lastUtc_) f_.last = e.local;
        return;
    }
    if (!any_) {
        firstUtc_ = e.utc;
        // The local time comes from the first event of this instant, which the filter may have
        // hidden, and not from e.
        f_.first = runLocal_;
    }
    any_ = true;
    lastUtc_ = e.utc;
    f_.last = e.local;
    ++f_.events;
    if (e.marks & kStart) ++f_.starts;
    if (e.marks & kTimeout) ++f_.timeouts;
    if (e.marks & kUnanswered) ++f_.unanswered;
    if (e.marks & kGap) ++f_.gaps;
    if (e.marks & kUnparseable) ++f_.unparseable;
    if (e.marks & kStray) ++f_.stray;
    if (e.marks & kLate) ++f_.late;
    if (e.marks & kOutage && !outageOpen_) {
        outageOpen_ = true;
        // The outage is entered as soon as it opens, with no length and not ended; the recovery,
        // or else Finish, fills in the last entry. That works because only one can be open at a
        // time.
        f_.outages.push_back({i, e.local, e.utc, 0, false});
    }
    if (e.marks & kRecovery && outageOpen_) {
        f_.outages.back().seconds = e.utc - f_.outages.back().utc;
        f_.outages.back().ended = true;
        outageOpen_ = false;
    }
    if (e.direction == Direction::State) return;
    // The strict comparison keeps the first of several equally long silences. The traffic fields
    // are updated only after it, as they must still describe the previous traffic here.
    if (lastTraffic_ >= 0 && e.utc - lastTrafficUtc_ > f_.longestSilence) {
        f_.longestSilence = e.utc - lastTrafficUtc_;
        f_.silenceFrom = lastTraffic_;
        f_.silenceFromLocal = lastTrafficLocal_;
        f_.silenceFromUtc = lastTrafficUtc_;
        f_.silenceToLocal = e.local;
    }
    lastTraffic_ = i;
    lastTrafficUtc_ = e.utc;
    lastTrafficLocal_ = e.local;
    if (!e.isMessage) return;
    std::string key = e.message.command;
    std::transform(key.begin(), key.end(), key.begin(), [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; });
    auto [it, fresh] = countIndex_.try_emplace({static_cast<int>(e.direction), std::move(key)}, f_.counts.size());
    if (fresh) f_.counts.push_back({e.message.command, e.direction, 0});
    ++f_.counts[it->second].count;
    if (e.marks & kNegative) {
        const std::string code = e.message.Field("ErrorCode").value_or("");
        const std::string text = e.message.Field("ErrorMsg").value_or("");
        auto [r, freshR] = refusalIndex_.try_emplace({static_cast<int>(e.direction), code, text}, f_.refusals.size());
        if (freshR) f_.refusals.push_back({e.direction, code, text, 0});
        ++f_.refusals[r->second].count;
    }
    if (e.answers >= 0 && !(e.marks & kLate))
        (e.direction == Direction::FromExchange ? f_.driverRoundTrips : f_.exchangeRoundTrips).Add(e.roundTripMs);
}

Figures SummaryBuilder::Finish(const std::vector<FileInfo>& files) {
    // An outage still open gets its length up to the last event shown, but its ended stays false,
    // which the texts use to say that it was still down.
    if (outageOpen_) f_.outages.back().seconds = lastUtc_ - f_.outages.back().utc;
    outageOpen_ = false;
    std::stable_sort(f_.counts.begin(), f_.counts.end(), [](const Summary::Count& a, const Summary::Count& b) {
        return a.direction != b.direction ? a.direction < b.direction : a.count > b.count;
    });
    std::stable_sort(f_.refusals.begin(), f_.refusals.end(),
                     [](const Summary::Refusal& a, const Summary::Refusal& b) { return a.count > b.count; });
    f_.files = files.size();
    // The sum starts afresh, so calling Finish again does not count the bytes twice. Files and
    // bytes cover everything given, whatever the filter.
    f_.bytes = 0;
    for (const auto& file : files) f_.bytes += file.bytes;
    return f_;
}

namespace {

// The figures of a summary of a conversation held whole.
Figures FiguresOf(const Conversation& c, const Summary& s) {
    Figures f;
    f.counts = s.counts;
    f.refusals = s.refusals;
    f.timeouts = s.timeouts;
    f.unanswered = s.unanswered;
    f.gaps = s.gaps;
    f.unparseable = s.unparseable;
    f.stray = s.stray;
    f.late = s.late;
    f.starts = s.starts;
    f.events = s.events;
    // Here the indexes of the summary become times, as the Figures must stand without the
    // conversation. An end of -1 becomes an outage that has not ended.
    for (const auto& o : s.outages)
        f.outages.push_back({o.start, c.events[o.start].local, c.events[o.start].utc, o.seconds, o.end >= 0});
    for (int64_t ms : s.driverRoundTrips) f.driverRoundTrips.Add(ms);
    for (int64_t ms : s.exchangeRoundTrips) f.exchangeRoundTrips.Add(ms);
    f.longestSilence = s.longestSilence;
    f.silenceFrom = s.silenceFrom;
    // Without a silence the indexes point at no event and must not be used.
    if (s.silenceFrom >= 0) {
        f.silenceFromLocal = c.events[s.silenceFrom].local;
        f.silenceFromUtc = c.events[s.silenceFrom].utc;
        f.silenceToLocal = c.events[s.silenceTo].local;
    }
    // Finds the local ends of the period by instant over all events, hidden ones included, as
    // SummaryBuilder does while it reads. With no event shown there is no instant to look for.
    if (s.events > 0) {
        bool found = false;
        for (const auto& e : c.events)
            if (e.utc == s.firstUtc && !found) {
                f.first = e.local;
                found = true;
            }
        for (auto it = c.events.rbegin(); it != c.events.rend(); ++it)
            if (it->utc == s.lastUtc) {
                f.last = it->local;
                break;
            }
    }
    f.files = c.files.size();
    for (const auto& file : c.files) f.bytes += file.bytes;
    return f;
}

}  // namespace

// Both forms are written from Figures alone, so a conversation held whole and one read event by
// event come out in the same layout.
std::string SummaryText(const Conversation& c, const Summary& s) { return SummaryText(FiguresOf(c, s)); }
std::string SummaryJson(const Conversation& c, const Summary& s) { return SummaryJson(FiguresOf(c, s)); }

std::string SummaryText(const Figures& s) {
    std::string out;
    const auto row = [&](const std::string& name, const std::string& value) {
        out += name;
        // Values start at column 27. A name of 26 characters or more would still get one blank;
        // the longest used here, "negative acknowledgements", has 25.
        out.append(name.size() < 26 ? 26 - name.size() : 1, ' ');
        out += value + "\n";
    };
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(s.bytes) / 1e6);
    if (s.events == 0) {
        row("period", "no events");
    } else {
        row("period",
            TimeText(s.first) + " to " + TimeText(s.last) + " (" + std::to_string(s.files) + " files, " + size + ")");
    }
    row("events", std::to_string(s.events));
    for (Direction d : {Direction::FromExchange, Direction::ToExchange}) {
        std::string list;
        for (const auto& k : s.counts)
            if (k.direction == d)
                list += (list.empty() ? "" : ", ") + ToUtf8(k.command) + " " + std::to_string(k.count);
        row(d == Direction::FromExchange ? "from the exchange" : "from the driver", list.empty() ? "none" : list);
    }
    if (s.refusals.empty()) row("negative acknowledgements", "none");
    // Only the first refusal carries the row's name; the others stand under it with an empty one.
    // The side named is the one that sent the refusal.
    for (size_t i = 0; i < s.refusals.size(); ++i) {
        const auto& r = s.refusals[i];
        row(i == 0 ? "negative acknowledgements" : "",
            std::to_string(r.count) + " \xC3\x97 " + ToUtf8(r.code.empty() ? "(no code)" : r.code) + " " +
                ToUtf8(r.text) + " (from the " + (r.direction == Direction::ToExchange ? "driver" : "exchange") + ")");
    }
    row("timeouts", std::to_string(s.timeouts) + " (messages left unanswered: " + std::to_string(s.unanswered) + ")");
    int64_t down = 0;
    for (const auto& o : s.outages) down += o.seconds;
    row("outages", std::to_string(s.outages.size()) + (s.outages.empty() ? "" : ", " + Duration(down) + " in all"));
    for (const auto& o : s.outages)
        row("", TimeText(o.local) + " for " + Duration(o.seconds) + (!o.ended ? " (still down at the end)" : ""));
    const auto trips = [&](const std::string& name, const RoundTrips& v) {
        if (v.Empty()) {
            row(name, "none");
            return;
        }
        row(name, std::to_string(v.Count()) + " answers: minimum " + std::to_string(v.Min()) + " ms, median " +
                      std::to_string(v.Percentile(0.5)) + " ms, 99th percentile " + std::to_string(v.Percentile(0.99)) +
                      " ms, maximum " + std::to_string(v.Max()) + " ms");
    };
    // The names cross over on purpose: driverRoundTrips holds the trips the driver began, so its
    // times show how fast the exchange answered, and the other way round.
    trips("exchange answered in", s.driverRoundTrips);
    trips("driver answered in", s.exchangeRoundTrips);
    if (s.silenceFrom >= 0)
        row("longest silence",
            Duration(s.longestSilence) + ", " + TimeText(s.silenceFromLocal) + " to " + TimeText(s.silenceToLocal));
    else
        row("longest silence", "none");
    row("gaps in numbering", std::to_string(s.gaps));
    row("unparseable", std::to_string(s.unparseable));
    row("answers to nothing", std::to_string(s.stray) + " (late answers: " + std::to_string(s.late) + ")");
    row("driver starts", std::to_string(s.starts));
    out += "(round trips are differences of the trace's whole-second times: multiples of 1000 ms)\n";
    return out;
}

std::string SummaryJson(const Figures& s) {
    std::string j = "{\"events\":" + std::to_string(s.events) + ",\"counts\":[";
    for (size_t i = 0; i < s.counts.size(); ++i)
        j += std::string(i ? "," : "") + "{\"direction\":\"" +
             (s.counts[i].direction == Direction::FromExchange ? "exchange-to-driver" : "driver-to-exchange") +
             "\",\"command\":" + JsonString(ToUtf8(s.counts[i].command)) +
             ",\"count\":" + std::to_string(s.counts[i].count) + "}";
    j += "],\"negative\":[";
    for (size_t i = 0; i < s.refusals.size(); ++i)
        j += std::string(i ? "," : "") + "{\"from\":\"" +
             (s.refusals[i].direction == Direction::ToExchange ? "driver" : "exchange") +
             "\",\"code\":" + JsonString(ToUtf8(s.refusals[i].code)) +
             ",\"text\":" + JsonString(ToUtf8(s.refusals[i].text)) +
             ",\"count\":" + std::to_string(s.refusals[i].count) + "}";
    j += "],\"timeouts\":" + std::to_string(s.timeouts) + ",\"unanswered\":" + std::to_string(s.unanswered) +
         ",\"outages\":[";
    for (size_t i = 0; i < s.outages.size(); ++i)
        j += std::string(i ? "," : "") +
             "{\"start\":" + JsonString(JsonTimeText(s.outages[i].local, s.outages[i].utc)) +
             ",\"seconds\":" + std::to_string(s.outages[i].seconds) +
             ",\"ended\":" + (s.outages[i].ended ? "true" : "false") + "}";
    j += "]";
    const auto trips = [&](const char* name, const RoundTrips& v) {
        j += std::string(",\"") + name + "\":{\"count\":" + std::to_string(v.Count());
        // With no answers only the count of 0 is written, so a reader must not expect the four
        // times to be there.
        if (!v.Empty())
            j += ",\"min_ms\":" + std::to_string(v.Min()) + ",\"median_ms\":" + std::to_string(v.Percentile(0.5)) +
                 ",\"p99_ms\":" + std::to_string(v.Percentile(0.99)) + ",\"max_ms\":" + std::to_string(v.Max());
        j += "}";
    };
    trips("round_trip_exchange", s.driverRoundTrips);
    trips("round_trip_driver", s.exchangeRoundTrips);
    j += ",\"longest_silence_s\":" + std::to_string(s.longestSilence);
    // The length of the silence is given in any case, its start only when there was one.
    if (s.silenceFrom >= 0) j += ",\"silence_from\":" + JsonString(JsonTimeText(s.silenceFromLocal, s.silenceFromUtc));
    j += ",\"gaps\":" + std::to_string(s.gaps) + ",\"unparseable\":" + std::to_string(s.unparseable) +
         ",\"answers_to_nothing\":" + std::to_string(s.stray) + ",\"late\":" + std::to_string(s.late) + "}";
    return j;
}

// Uses a head made earlier if the event has one and otherwise makes and stores it. A ready head is
// not checked, so it must have been made for the same output, JSON or text, as this printer's.
void LinePrinter::Take(long, Event& e, const Event* answered) {
    if (!filter_.Passes(e, answered)) return;
    if (e.head.empty()) e.head = json_ ? EventJsonHead(e, std::string()) : EventLineHead(e, style_);
    // The tail is appended where the head stands in the buffer: the line is never copied whole.
    buffer_ += e.head;
    if (json_)
        EventJsonTail(buffer_, e, answered);
    else
        EventLineTail(buffer_, e, answered, style_);
    buffer_ += '\n';
    // The buffer is written out once it passes 65536 bytes. As this is tested only after the line
    // end, each write holds whole lines.
    if (buffer_.size() > (1u << 16)) {
        // The write stands first so that it is tried even after an earlier one failed; written_
        // then stays false for good, and Finish reports it.
        written_ = pbxtools::WriteText(out_, buffer_) && written_;
        buffer_.clear();
    }
}

// Must be called after the last event, or up to 64 KiB of lines stay in the buffer. fflush also
// comes before the test of written_, so it runs in every case, and an error that shows only on
// flushing is reported too.
bool LinePrinter::Finish() {
    written_ = pbxtools::WriteText(out_, buffer_) && written_;
    buffer_.clear();
    return std::fflush(out_) == 0 && written_;
}

std::vector<std::string> NoteLines(const Notes& notes) {
    std::vector<std::string> lines;
    for (const auto& n : notes.All()) {
        std::string line = n.file + (n.line ? ":" + std::to_string(n.line) : "") + ": " + n.text;
        if (n.count > 1) line += " (" + std::to_string(n.count) + " times in this file, the first here)";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace pbxtrace
