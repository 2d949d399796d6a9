// SPDX-License-Identifier: MIT
// The conversation as lines of text or JSON, the filters and the summary.
#include "trace/render.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace pbxtrace {
namespace {

std::string Two(int v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02d", v);
    return s;
}

// A text of the line shown on one terminal line: control bytes as escapes, UTF-8.
std::string Visible(const std::string& cp1250, size_t limit = 160) {
    std::string out;
    for (size_t i = 0; i < cp1250.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(cp1250[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    std::string utf8 = ToUtf8(out);
    if (cp1250.size() > limit) utf8 += "\xE2\x80\xA6";  // an ellipsis
    return utf8;
}

std::string Quoted(const std::string& cp1250) {
    const bool plain = !cp1250.empty() && cp1250.find_first_of(" \"\t\r\n") == std::string::npos;
    return plain ? Visible(cp1250, 4096) : "\"" + Visible(cp1250, 4096) + "\"";
}

std::string Duration(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    if (seconds < 86400) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
    return std::to_string(seconds / 86400) + " d " + std::to_string(seconds / 3600 % 24) + " h";
}

std::string MessageHead(const Message& m) {
    if (m.command.empty() && !m.hasSequence) return "?";
    return ToUtf8(m.command.empty() ? std::string("(no Command)") : m.command) + " #" +
           (m.hasSequence ? std::to_string(m.sequence) : std::string("-"));
}

const char* Colour(uint32_t marks) {
    if (marks & (kTimeout | kOutage | kNegative | kUnparseable | kUnanswered | kCutOff)) return "\x1B[1;31m";
    if (marks & (kGap | kStray | kLate | kSuspended)) return "\x1B[1;33m";
    if (marks & (kRecovery | kStart)) return "\x1B[1;32m";
    return "";
}

}  // namespace

std::string TimeText(const Civil& c) {
    return std::to_string(c.year) + "-" + Two(c.month) + "-" + Two(c.day) + " " + Two(c.hour) + ":" + Two(c.minute) +
           ":" + Two(c.second);
}

std::string DirectionText(Direction d) {
    switch (d) {
        case Direction::FromExchange: return "exchange \xE2\x86\x92 driver";
        case Direction::ToExchange: return "driver \xE2\x86\x92 exchange";
        default: return "driver state";
    }
}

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
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
    c = {y, mo, d, h, mi, s};
    first = CivilSeconds(c);
    last = first + span - 1;
    return CivilFromSeconds(first).day == d;
}

bool Filter::Passes(const Conversation& c, const Event& e) const {
    (void)c;
    if (from || to) {
        const int64_t t = CivilSeconds(e.local);
        if (from && t < *from) return false;
        if (to && t > *to) return false;
    }
    if (room) {
        if (!e.isMessage) return false;
        const Message* m = &e.message;
        // An acknowledgement belongs to the room of the message it answers.
        if (m->Is("Acknowledgment") && e.answers >= 0) m = &c.events[static_cast<size_t>(e.answers)].message;
        auto r = m->Field("Room");
        if (!r) r = m->Field("CallingNumber");
        if (!r || *r != *room) return false;
    }
    if (command) {
        if (!e.isMessage) return false;
        if (!e.message.Is(*command)) return false;
    }
    return true;
}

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
    if (e.marks & kNegative) {
        const auto code = e.message.Field("ErrorCode");
        const auto text = e.message.Field("ErrorMsg");
        words.push_back("NAK " + ToUtf8(code.value_or("?")) + (text && !text->empty() ? " " + ToUtf8(*text) : ""));
    }
    if (e.marks & kUnparseable)
        words.push_back(e.isMessage ? "UNPARSEABLE: " + e.message.error : "UNPARSEABLE: no message");
    if (e.marks & kUnanswered) words.push_back("UNANSWERED");
    if (e.marks & kStray) words.push_back("ANSWERS NOTHING");
    if (e.marks & kLate) words.push_back("LATE");
    if (e.marks & kCutOff) words.push_back("CUT OFF");
    return words;
}

std::string EventLine(const Conversation& c, size_t index, const Style& style) {
    const Event& e = c.events[index];
    std::string line = TimeText(e.local) + "  ";
    std::string direction = DirectionText(e.direction);
    line += direction;
    // Pad by characters: the arrow is three bytes and one column.
    const size_t columns = direction.size() - (e.direction == Direction::State ? 0 : 2);
    line.append(columns < 19 ? 19 - columns : 2, ' ');
    if (e.direction == Direction::State) {
        line += Visible(e.state, 4096);
    } else if (!e.isMessage) {
        line += "text without a message: " + Visible(e.message.text);
    } else {
        line += MessageHead(e.message);
        for (const auto& [field, value] : e.message.fields) line += " " + Visible(field, 4096) + "=" + Quoted(value);
        if (e.answers >= 0) {
            const Event& a = c.events[static_cast<size_t>(e.answers)];
            line += "  \xE2\x86\xA9 " + MessageHead(a.message) + " of " + TimeText(a.local).substr(11) + ", " +
                    std::to_string(e.roundTripMs) + " ms";
        }
    }
    const auto words = MarkWords(e);
    if (!words.empty()) {
        std::string marks;
        for (const auto& w : words) marks += (marks.empty() ? "" : ", ") + w;
        const char* colour = style.color ? Colour(e.marks) : "";
        line += std::string("  ") + colour + "<< " + marks + " >>" + (*colour ? "\x1B[0m" : "");
    }
    return line;
}

std::string EventJson(const Conversation& c, size_t index) {
    const Event& e = c.events[index];
    std::string j = "{\"time\":" + JsonString(TimeText(e.local)) + ",\"file\":" + JsonString(c.files[e.file].path) +
                    ",\"line\":" + std::to_string(e.line) + ",\"direction\":\"" +
                    (e.direction == Direction::FromExchange ? "exchange-to-driver"
                     : e.direction == Direction::ToExchange ? "driver-to-exchange"
                                                            : "state") +
                    "\"";
    if (e.direction == Direction::State) {
        j += ",\"state\":" + JsonString(ToUtf8(e.state));
    } else if (!e.isMessage) {
        j += ",\"text\":" + JsonString(ToUtf8(e.message.text));
    } else {
        j += ",\"command\":" + JsonString(ToUtf8(e.message.command));
        if (e.message.hasSequence) j += ",\"sequence\":" + std::to_string(e.message.sequence);
        j += ",\"fields\":[";
        for (size_t i = 0; i < e.message.fields.size(); ++i)
            j += std::string(i ? "," : "") + "[" + JsonString(ToUtf8(e.message.fields[i].first)) + "," +
                 JsonString(ToUtf8(e.message.fields[i].second)) + "]";
        j += "]";
        if (!e.message.error.empty()) j += ",\"error\":" + JsonString(e.message.error);
    }
    if (e.answers >= 0) {
        const Event& a = c.events[static_cast<size_t>(e.answers)];
        j += ",\"answers\":{\"command\":" + JsonString(ToUtf8(a.message.command)) +
             ",\"sequence\":" + std::to_string(a.message.sequence) + ",\"time\":" + JsonString(TimeText(a.local)) +
             "},\"round_trip_ms\":" + std::to_string(e.roundTripMs);
    }
    if (e.marks & kGap) j += ",\"gap\":[" + std::to_string(e.gapFrom) + "," + std::to_string(e.gapTo) + "]";
    const auto words = MarkWords(e);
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
        j += std::string(first ? "" : ",") + "\"" + name + "\"";
        first = false;
    }
    return j + "]}";
}

int64_t Percentile(const std::vector<int64_t>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

Summary Summarize(const Conversation& c, const Filter& filter) {
    Summary s;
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
        if (e.marks & kOutage && outageStart < 0) outageStart = static_cast<long>(i);
        if (e.marks & kRecovery && outageStart >= 0) {
            s.outages.push_back({outageStart, static_cast<long>(i), e.utc - c.events[outageStart].utc});
            outageStart = -1;
        }
        if (e.direction == Direction::State) continue;
        if (lastTraffic >= 0 && e.utc - c.events[lastTraffic].utc > s.longestSilence) {
            s.longestSilence = e.utc - c.events[lastTraffic].utc;
            s.silenceFrom = lastTraffic;
            s.silenceTo = static_cast<long>(i);
        }
        lastTraffic = static_cast<long>(i);
        if (!e.isMessage) continue;
        std::string key = e.message.command;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; });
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
        if (e.answers >= 0 && !(e.marks & kLate))
            (e.direction == Direction::FromExchange ? s.driverRoundTrips : s.exchangeRoundTrips)
                .push_back(e.roundTripMs);
    }
    if (outageStart >= 0) s.outages.push_back({outageStart, -1, s.lastUtc - c.events[outageStart].utc});
    std::sort(s.driverRoundTrips.begin(), s.driverRoundTrips.end());
    std::sort(s.exchangeRoundTrips.begin(), s.exchangeRoundTrips.end());
    std::stable_sort(s.counts.begin(), s.counts.end(), [](const Summary::Count& a, const Summary::Count& b) {
        return a.direction != b.direction ? a.direction < b.direction : a.count > b.count;
    });
    std::stable_sort(s.refusals.begin(), s.refusals.end(),
                     [](const Summary::Refusal& a, const Summary::Refusal& b) { return a.count > b.count; });
    return s;
}

std::string SummaryText(const Conversation& c, const Summary& s) {
    std::string out;
    const auto row = [&](const std::string& name, const std::string& value) {
        out += name;
        out.append(name.size() < 26 ? 26 - name.size() : 1, ' ');
        out += value + "\n";
    };
    size_t bytes = 0;
    for (const auto& f : c.files) bytes += f.bytes;
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    if (s.events == 0) {
        row("period", "no events");
    } else {
        std::string first, last;
        for (const auto& e : c.events)
            if (e.utc == s.firstUtc && first.empty()) first = TimeText(e.local);
        for (auto it = c.events.rbegin(); it != c.events.rend(); ++it)
            if (it->utc == s.lastUtc) {
                last = TimeText(it->local);
                break;
            }
        row("period", first + " to " + last + " (" + std::to_string(c.files.size()) + " files, " + size + ")");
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
        row("", TimeText(c.events[o.start].local) + " for " + Duration(o.seconds) +
                    (o.end < 0 ? " (still down at the end)" : ""));
    const auto trips = [&](const std::string& name, const std::vector<int64_t>& v) {
        if (v.empty()) {
            row(name, "none");
            return;
        }
        row(name, std::to_string(v.size()) + " answers: minimum " + std::to_string(v.front()) + " ms, median " +
                      std::to_string(Percentile(v, 0.5)) + " ms, 99th percentile " +
                      std::to_string(Percentile(v, 0.99)) + " ms, maximum " + std::to_string(v.back()) + " ms");
    };
    trips("exchange answered in", s.driverRoundTrips);
    trips("driver answered in", s.exchangeRoundTrips);
    if (s.silenceFrom >= 0)
        row("longest silence", Duration(s.longestSilence) + ", " + TimeText(c.events[s.silenceFrom].local) + " to " +
                                   TimeText(c.events[s.silenceTo].local));
    else
        row("longest silence", "none");
    row("gaps in numbering", std::to_string(s.gaps));
    row("unparseable", std::to_string(s.unparseable));
    row("answers to nothing", std::to_string(s.stray) + " (late answers: " + std::to_string(s.late) + ")");
    row("driver starts", std::to_string(s.starts));
    out += "(round trips are differences of the trace's whole-second times: multiples of 1000 ms)\n";
    return out;
}

std::string SummaryJson(const Conversation& c, const Summary& s) {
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
        j += std::string(i ? "," : "") + "{\"start\":" + JsonString(TimeText(c.events[s.outages[i].start].local)) +
             ",\"seconds\":" + std::to_string(s.outages[i].seconds) +
             ",\"ended\":" + (s.outages[i].end >= 0 ? "true" : "false") + "}";
    j += "]";
    const auto trips = [&](const char* name, const std::vector<int64_t>& v) {
        j += std::string(",\"") + name + "\":{\"count\":" + std::to_string(v.size());
        if (!v.empty())
            j += ",\"min_ms\":" + std::to_string(v.front()) + ",\"median_ms\":" + std::to_string(Percentile(v, 0.5)) +
                 ",\"p99_ms\":" + std::to_string(Percentile(v, 0.99)) + ",\"max_ms\":" + std::to_string(v.back());
        j += "}";
    };
    trips("round_trip_exchange", s.driverRoundTrips);
    trips("round_trip_driver", s.exchangeRoundTrips);
    j += ",\"longest_silence_s\":" + std::to_string(s.longestSilence);
    if (s.silenceFrom >= 0) j += ",\"silence_from\":" + JsonString(TimeText(c.events[s.silenceFrom].local));
    j += ",\"gaps\":" + std::to_string(s.gaps) + ",\"unparseable\":" + std::to_string(s.unparseable) +
         ",\"answers_to_nothing\":" + std::to_string(s.stray) + ",\"late\":" + std::to_string(s.late) + "}";
    return j;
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
