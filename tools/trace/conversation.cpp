// Reading files into one conversation, the site's zone, and the pairing of acknowledgements.
#include "trace/conversation.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>
#include <climits>
#include <cstdio>

namespace pbxtrace {
namespace {

const char* const kStateTexts[] = {
    "Pokretanje komunikacije",
    "Detektiran je prekid komunikacije",
    "Komunikacija je ponovo uspostavljena",
    "Timeout: Komunikacija je prekinuta",
    "Pra\xE6" "enje prometa je obustavljeno do idu\xE6" "eg dana: datoteka je dosegla najve\xE6" "u veli\xE8" "inu",
    "Pra\xE6" "enje promjena stanja je obustavljeno do idu\xE6" "eg dana: previ\x9A" "e promjena stanja",
};
constexpr uint32_t kStateMarks[] = {kStart, kOutage, kRecovery, kTimeout, kSuspended, kSuspended};

std::tm ToTm(const Civil& c) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    t.tm_isdst = -1;
    return t;
}

Civil LocalCivil(int64_t utc) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

int64_t MkTime(const Civil& c) {
    std::tm t = ToTm(c);
    return static_cast<int64_t>(std::mktime(&t));
}

std::string Two(int v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02d", v);
    return s;
}

std::string DayText(const Civil& c) { return std::to_string(c.year) + "-" + Two(c.month) + "-" + Two(c.day); }

// A file's bytes piece by piece: from disk a megabyte at a time, so that a file of gigabytes is
// never held whole, or the bytes given as one piece.
class FileBytes {
public:
    explicit FileBytes(const InputFile& input) : input_(input) {
        if (!input.bytes) file_.open(input.path, std::ios::binary);
    }
    bool Readable() const { return input_.bytes || file_.is_open(); }
    // Hands every piece from the start of the file to take(std::string_view, bool last).
    template <class Take>
    void Read(Take&& take) {
        if (input_.bytes) {
            take(std::string_view(*input_.bytes), true);
            return;
        }
        file_.clear();
        file_.seekg(0);
        buffer_.resize(size_t{1} << 20);
        while (file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size())) || file_.gcount() > 0)
            take(std::string_view(buffer_.data(), static_cast<size_t>(file_.gcount())), false);
        take(std::string_view(), true);
    }

private:
    const InputFile& input_;
    std::ifstream file_;
    std::string buffer_;
};

// FNV-1a over the bytes, piece by piece: the same for the same content however it was read.
class ContentHash {
public:
    void Add(std::string_view bytes) {
        for (unsigned char b : bytes) value_ = (value_ ^ b) * 0x100000001B3ull;
    }
    uint64_t Value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ull;
};

uint64_t HashOf(FileBytes& file) {
    ContentHash hash;
    file.Read([&](std::string_view piece, bool) { hash.Add(piece); });
    return hash.Value();
}

// A file without a date in its name is taken for the local day it was last written.
bool ModificationDay(const std::string& path, Civil& day) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    day = LocalCivil(static_cast<int64_t>(st.st_mtime));
    day.hour = day.minute = day.second = 0;
    return true;
}

}  // namespace

uint32_t StateMark(const std::string& text) {
    for (size_t i = 0; i < std::size(kStateTexts); ++i)
        if (text == kStateTexts[i]) return kStateMarks[i];
    return 0;
}

int64_t Zone::ToUtc(const Civil& local, int64_t after) {
    const int64_t dayNumber = DaysFromCivil(local.year, local.month, local.day);
    auto found = days_.find(dayNumber);
    if (found == days_.end()) {
        Civil midnight = local;
        midnight.hour = midnight.minute = midnight.second = 0;
        const Civil next = CivilFromSeconds((dayNumber + 1) * 86400);
        const int64_t a = CivilSeconds(midnight) - MkTime(midnight);
        const int64_t b = CivilSeconds(next) - MkTime(next);
        found = days_.emplace(dayNumber, Day{a != b, a}).first;
    }
    const int64_t civil = CivilSeconds(local);
    if (!found->second.changes) return civil - found->second.offset;
    // A day of a daylight-saving change: of the instants that show this local time, the earliest
    // not before the previous line.
    const int64_t guess = MkTime(local);
    int64_t best = guess;
    bool have = false;
    for (const int64_t candidate : {guess - 3600, guess, guess + 3600}) {
        if (!(LocalCivil(candidate) == local)) continue;
        if (candidate >= after && (!have || candidate < best)) {
            best = candidate;
            have = true;
        }
    }
    return best;
}

Conversation ReadConversation(std::vector<InputFile> inputs, Progress progress, void* context) {
    Conversation c;
    struct Pending {
        InputFile input;
        FileInfo info;
        size_t order;
    };
    std::vector<Pending> files;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Pending p{std::move(inputs[i]), {}, i};
        p.info.path = p.input.path;
        if (auto name = ParseTraceFileName(p.info.path)) {
            p.info.day = {name->year, name->month, name->day, 0, 0, 0};
            p.info.named = true;
            p.info.tag = name->tag;
            p.info.number = name->number;
        } else if (!ModificationDay(p.info.path, p.info.day)) {
            p.info.day = LocalCivil(static_cast<int64_t>(std::time(nullptr)));
            p.info.day.hour = p.info.day.minute = p.info.day.second = 0;
        }
        files.push_back(std::move(p));
    }
    std::stable_sort(files.begin(), files.end(), [](const Pending& a, const Pending& b) {
        return DaysFromCivil(a.info.day.year, a.info.day.month, a.info.day.day) <
               DaysFromCivil(b.info.day.year, b.info.day.month, b.info.day.day);
    });

    Zone zone;
    MessageCutter cutter;
    std::set<std::pair<std::string, int32_t>> installations;
    std::map<std::tuple<int64_t, std::string, int32_t>, uint64_t> seen;  // day, tag, number -> content hash
    int64_t previousDay = 0;
    size_t doneBytes = 0, doneFiles = 0;
    std::vector<Event> raw;
    std::vector<TraceLine> lines;
    for (Pending& p : files) {
        FileBytes file(p.input);
        if (!file.Readable()) {
            c.notes.Add(p.info.path, 0, "read", "cannot be read");
            continue;
        }
        if (!p.info.named)
            c.notes.Add(p.info.path, 0, "name",
                        "no YYYYMMDD-TAG-NUMBER.trace name: its lines are taken for " + DayText(p.info.day));
        const int64_t dayNumber = DaysFromCivil(p.info.day.year, p.info.day.month, p.info.day.day);
        // A file of a day, tag and number already read is looked at twice: once for its
        // content, then for its lines if the content is another.
        const auto key = std::make_tuple(dayNumber, p.info.tag, p.info.number);
        const auto earlier = p.info.named ? seen.find(key) : seen.end();
        if (earlier != seen.end() && earlier->second == HashOf(file)) {
            c.notes.Add(p.info.path, 0, "duplicate", "the same file was given twice: read once");
            continue;
        }
        if (p.info.named) {
            installations.insert({p.info.tag, p.info.number});
            if (installations.size() == 2)
                c.notes.Add(p.info.path, 0, "installations",
                            "files of more than one installation (tag and number) are read as one conversation");
        }
        if (!c.files.empty() && dayNumber > previousDay + 1) {
            const Civil from = CivilFromSeconds((previousDay + 1) * 86400), to = CivilFromSeconds((dayNumber - 1) * 86400);
            c.notes.Add(p.info.path, 0, "days",
                        "no trace file for " + (from == to ? DayText(from) : DayText(from) + " to " + DayText(to)) +
                            ": this file is of another day than the one before");
        }
        previousDay = dayNumber;
        const size_t fileIndex = c.files.size();
        c.files.push_back(p.info);

        int64_t previous = INT64_MIN;
        Notes timeNotes;  // said after the file's damage, as when the lines were cut before they were read
        const auto take = [&](TraceLine& line) {
            Event e;
            e.local = p.info.day;
            e.local.hour = line.hour;
            e.local.minute = line.minute;
            e.local.second = line.second;
            e.utc = zone.ToUtc(e.local, previous == INT64_MIN ? INT64_MIN / 2 : previous);
            if (previous != INT64_MIN && e.utc < previous)
                timeNotes.Add(p.info.path, line.number, "back",
                              "the time goes back here: lines of another day or another driver mixed in?");
            previous = std::max(previous, e.utc);
            e.file = fileIndex;
            e.line = line.number;
            if (line.cutOff) e.marks |= kCutOff;
            if (line.kind == LineKind::State) {
                e.direction = Direction::State;
                e.marks |= StateMark(line.text);
                if (e.marks & (kTimeout | kRecovery)) cutter.Reset();
                e.state = std::move(line.text);
                raw.push_back(std::move(e));
            } else if (line.kind == LineKind::Sent) {
                e.direction = Direction::ToExchange;
                e.isMessage = line.text.find("<Msg") != std::string::npos || line.text.find("<msg") != std::string::npos;
                e.message = e.isMessage ? DecodeMessage(line.text) : Message{};
                if (!e.isMessage) e.message.text = line.text;
                if (!e.isMessage || !e.message.error.empty()) e.marks |= kUnparseable;
                raw.push_back(std::move(e));
            } else {
                e.direction = Direction::FromExchange;
                std::vector<MessageCutter::Piece> pieces;
                cutter.Feed(line.text, pieces);
                for (auto& piece : pieces) {
                    Event m = e;
                    m.isMessage = piece.message;
                    m.message = piece.message ? DecodeMessage(piece.text) : Message{};
                    if (!piece.message) m.message.text = std::move(piece.text);
                    if (!m.isMessage || !m.message.error.empty()) m.marks |= kUnparseable;
                    raw.push_back(std::move(m));
                }
            }
        };
        TraceLineSplitter splitter(p.info.path, c.notes);
        ContentHash hash;
        size_t size = 0;
        file.Read([&](std::string_view piece, bool last) {
            hash.Add(piece);
            size += piece.size();
            if (last) splitter.Finish(piece, lines);
            else splitter.Feed(piece, lines);
            for (TraceLine& line : lines) take(line);
            lines.clear();
        });
        c.notes.Merge(timeNotes);
        c.files[fileIndex].bytes = size;
        if (p.info.named) seen.try_emplace(key, hash.Value());
        p.input.bytes.reset();
        doneBytes += size;
        ++doneFiles;
        if (progress) progress(context, doneFiles, doneBytes);
    }
    // The lines of consecutive days' files are in time order already but for a clock that went
    // back: then the sort's buffer of events is not taken.
    const auto earlier = [](const Event& a, const Event& b) { return a.utc < b.utc; };
    if (!std::is_sorted(raw.begin(), raw.end(), earlier)) std::stable_sort(raw.begin(), raw.end(), earlier);
    c.events = std::move(raw);

    // Pairing, in time order.
    std::vector<Event>& ev = c.events;
    long outstanding = -1;            // the driver's message waiting for its answer
    std::map<int64_t, long> givenUp;  // Sequence of a driver's message given up -> its event
    std::deque<long> toAnswer;        // the exchange's messages not yet acknowledged
    bool haveLast = false;
    int64_t last = 0;
    const auto answer = [&](long message, long ack) {
        ev[message].answeredBy = ack;
        ev[ack].answers = message;
        ev[ack].roundTripMs = (ev[ack].utc - ev[message].utc) * 1000;
    };
    for (long i = 0; i < static_cast<long>(ev.size()); ++i) {
        Event& e = ev[i];
        if (e.direction == Direction::State) {
            if (e.marks & kTimeout) {
                if (outstanding >= 0) {
                    ev[outstanding].marks |= kUnanswered;
                    if (givenUp.size() > 1024) givenUp.clear();  // answers that will not come any more
                    givenUp[ev[outstanding].message.sequence] = outstanding;
                    outstanding = -1;
                }
                haveLast = false;
            }
            if (e.marks & (kRecovery | kStart)) haveLast = false;
            continue;
        }
        if (!e.isMessage || (e.marks & kCutOff)) continue;  // a cut-off text answers nothing for sure
        const Message& m = e.message;
        if (e.direction == Direction::ToExchange) {
            if (m.Is("Acknowledgment")) {
                const auto it = std::find_if(toAnswer.begin(), toAnswer.end(),
                                             [&](long k) { return ev[k].message.sequence == m.sequence; });
                if (it != toAnswer.end()) {
                    answer(*it, i);
                    toAnswer.erase(it);
                } else {
                    e.marks |= kStray;
                }
                const auto success = m.Field("Success");
                if (!success || !EqualNoCase(*success, "TRUE")) e.marks |= kNegative;
            } else {
                if (outstanding >= 0) ev[outstanding].marks |= kUnanswered;
                outstanding = i;
            }
            continue;
        }
        if (m.Is("Acknowledgment")) {
            const auto success = m.Field("Success");
            if (!success || !EqualNoCase(*success, "true")) e.marks |= kNegative;
            if (outstanding >= 0 && ev[outstanding].message.sequence == m.sequence) {
                answer(outstanding, i);
                outstanding = -1;
            } else if (auto g = givenUp.find(m.sequence); g != givenUp.end()) {
                e.marks |= kLate;
                e.answers = g->second;
                e.roundTripMs = (e.utc - ev[g->second].utc) * 1000;
                givenUp.erase(g);
            } else {
                e.marks |= kStray;
            }
            continue;
        }
        if (haveLast && m.sequence > last + 1) {
            e.marks |= kGap;
            e.gapFrom = last + 1;
            e.gapTo = m.sequence - 1;
        }
        haveLast = true;
        last = m.sequence;
        toAnswer.push_back(i);
        if (toAnswer.size() > 4096) {  // answers that never came; the driver answers in order
            ev[toAnswer.front()].marks |= kUnanswered;
            toAnswer.pop_front();
        }
    }
    for (long k : toAnswer) ev[k].marks |= kUnanswered;
    if (outstanding >= 0) ev[outstanding].marks |= kUnanswered;
    return c;
}

}  // namespace pbxtrace
