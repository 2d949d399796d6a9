// SPDX-License-Identifier: MIT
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

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "pbxlink/texts.h"

namespace pbxtrace {
namespace {

// The driver's state lines, what each is, and its mark.
struct KnownState {
    const char* text;
    StateLine line;
    uint32_t mark;
};
const KnownState kStates[] = {
    {PBX_TRACE_STARTING, StateLine::Start, kStart},
    {PBX_TRACE_LINK_DOWN, StateLine::Outage, kOutage},
    {PBX_TRACE_LINK_UP, StateLine::Recovery, kRecovery},
    {PBX_TRACE_TIMEOUT, StateLine::Timeout, kTimeout},
    {PBX_TRACE_DAMAGED_DROPPED, StateLine::DamagedFrame, 0},
    {PBX_TRACE_TRAFFIC_SUSPENDED, StateLine::TrafficSuspended, kSuspended},
    {PBX_TRACE_STATE_SUSPENDED, StateLine::StatesSuspended, kSuspended},
};

const KnownState* FindState(const std::string& text) {
    for (const KnownState& k : kStates)
        if (text == k.text) return &k;
    return nullptr;
}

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
    const std::tm local = pbxtools::LocalTimeOf(static_cast<std::time_t>(utc));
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
        if (!input.bytes) file_.open(pbxtools::PathFromUtf8(input.path), std::ios::binary);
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
#ifdef _WIN32
    // The wide call: a narrow path is read in the ANSI code page.
    struct _stat64 st {};
    if (_wstat64(pbxtools::PathFromUtf8(path).c_str(), &st) != 0) return false;
#else
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
#endif
    day = LocalCivil(static_cast<int64_t>(st.st_mtime));
    day.hour = day.minute = day.second = 0;
    return true;
}

}  // namespace

StateLine StateLineOf(const std::string& text) {
    const KnownState* k = FindState(text);
    return k ? k->line : StateLine::None;
}

uint32_t StateMark(const std::string& text) {
    const KnownState* k = FindState(text);
    return k ? k->mark : 0;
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

namespace {

// A file given, what its name says, and its place among the files given.
struct Pending {
    InputFile input;
    FileInfo info;
    size_t order;
};

// The files in the order of their days (equal days in the order given); a file without a date in
// its name is taken for the day it was last written, or today.
std::vector<Pending> InDayOrder(std::vector<InputFile> inputs) {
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
    return files;
}

// One file after another into one list of events. It owns what lasts across the files: the
// site's zone, the received text not yet cut into a message (a frame the driver traced in
// pieces), the files already read (for duplicates) and the last file's day (for missing days).
class FileReader {
public:
    FileReader(Conversation& c, Progress progress, void* context) : c_(c), progress_(progress), context_(context) {}

    void Read(Pending& p);
    std::vector<Event> TakeEvents() { return std::move(raw_); }

private:
    using Key = std::tuple<int64_t, std::string, int32_t>;  // day, tag, number

    // The file's place in the conversation, and what its lines carry from one to the next.
    struct Place {
        const FileInfo& info;
        size_t index;
        int64_t previous = INT64_MIN;
        Notes timeNotes;  // said after the file's damage, as when the lines were cut before they were read
    };

    // False when the file is not read; what is odd about it goes to the notes either way.
    bool Admit(const Pending& p, FileBytes& file, const Key& key);
    void Take(TraceLine& line, Place& place);
    Event Stamped(const TraceLine& line, Place& place);

    Conversation& c_;
    Progress progress_;
    void* context_;
    Zone zone_;
    MessageCutter cutter_;
    std::set<std::pair<std::string, int32_t>> installations_;
    std::map<Key, uint64_t> seen_;  // -> content hash
    int64_t previousDay_ = 0;
    size_t doneBytes_ = 0, doneFiles_ = 0;
    std::vector<Event> raw_;
    std::vector<TraceLine> lines_;
};

bool FileReader::Admit(const Pending& p, FileBytes& file, const Key& key) {
    if (!file.Readable()) {
        c_.notes.Add(p.info.path, 0, "read", "cannot be read");
        return false;
    }
    if (!p.info.named)
        c_.notes.Add(p.info.path, 0, "name",
                     "no YYYYMMDD-TAG-NUMBER.trace name: its lines are taken for " + DayText(p.info.day));
    // A file of a day, tag and number already read is looked at twice: once for its content,
    // then for its lines if the content is another.
    const auto earlier = p.info.named ? seen_.find(key) : seen_.end();
    if (earlier != seen_.end() && earlier->second == HashOf(file)) {
        c_.notes.Add(p.info.path, 0, "duplicate", "the same file was given twice: read once");
        return false;
    }
    if (p.info.named) {
        installations_.insert({p.info.tag, p.info.number});
        if (installations_.size() == 2)
            c_.notes.Add(p.info.path, 0, "installations",
                         "files of more than one installation (tag and number) are read as one conversation");
    }
    const int64_t dayNumber = std::get<0>(key);
    if (!c_.files.empty() && dayNumber > previousDay_ + 1) {
        const Civil from = CivilFromSeconds((previousDay_ + 1) * 86400), to = CivilFromSeconds((dayNumber - 1) * 86400);
        c_.notes.Add(p.info.path, 0, "days",
                     "no trace file for " + (from == to ? DayText(from) : DayText(from) + " to " + DayText(to)) +
                         ": this file is of another day than the one before");
    }
    previousDay_ = dayNumber;
    return true;
}

void FileReader::Read(Pending& p) {
    FileBytes file(p.input);
    const Key key = std::make_tuple(DaysFromCivil(p.info.day.year, p.info.day.month, p.info.day.day), p.info.tag,
                                    p.info.number);
    if (!Admit(p, file, key)) return;
    Place place{p.info, c_.files.size(), INT64_MIN, {}};
    c_.files.push_back(p.info);
    TraceLineSplitter splitter(p.info.path, c_.notes);
    ContentHash hash;
    size_t size = 0;
    file.Read([&](std::string_view piece, bool last) {
        hash.Add(piece);
        size += piece.size();
        if (last)
            splitter.Finish(piece, lines_);
        else
            splitter.Feed(piece, lines_);
        for (TraceLine& line : lines_) Take(line, place);
        lines_.clear();
    });
    c_.notes.Merge(place.timeNotes);
    c_.files[place.index].bytes = size;
    if (p.info.named) seen_.try_emplace(key, hash.Value());
    p.input.bytes.reset();
    doneBytes_ += size;
    ++doneFiles_;
    if (progress_) progress_(context_, doneFiles_, doneBytes_);
}

// An event at the line's time on the file's day, in the site's zone.
Event FileReader::Stamped(const TraceLine& line, Place& place) {
    Event e;
    e.local = place.info.day;
    e.local.hour = line.hour;
    e.local.minute = line.minute;
    e.local.second = line.second;
    e.utc = zone_.ToUtc(e.local, place.previous == INT64_MIN ? INT64_MIN / 2 : place.previous);
    if (place.previous != INT64_MIN && e.utc < place.previous)
        place.timeNotes.Add(place.info.path, line.number, "back",
                            "the time goes back here: lines of another day or another driver mixed in?");
    place.previous = std::max(place.previous, e.utc);
    e.file = place.index;
    e.line = line.number;
    if (line.cutOff) e.marks |= kCutOff;
    return e;
}

void FileReader::Take(TraceLine& line, Place& place) {
    Event e = Stamped(line, place);
    if (line.kind == LineKind::State) {
        e.direction = Direction::State;
        e.marks |= StateMark(line.text);
        if (e.marks & (kTimeout | kRecovery)) cutter_.Reset();
        e.state = std::move(line.text);
        raw_.push_back(std::move(e));
    } else if (line.kind == LineKind::Sent) {
        e.direction = Direction::ToExchange;
        e.isMessage = line.text.find("<Msg") != std::string::npos || line.text.find("<msg") != std::string::npos;
        e.message = e.isMessage ? DecodeMessage(line.text) : Message{};
        if (!e.isMessage) e.message.text = line.text;
        if (!e.isMessage || !e.message.error.empty()) e.marks |= kUnparseable;
        raw_.push_back(std::move(e));
    } else {
        e.direction = Direction::FromExchange;
        std::vector<MessageCutter::Piece> pieces;
        cutter_.Feed(line.text, pieces);
        for (auto& piece : pieces) {
            Event m = e;
            m.isMessage = piece.message;
            m.message = piece.message ? DecodeMessage(piece.text) : Message{};
            if (!piece.message) m.message.text = std::move(piece.text);
            if (!m.isMessage || !m.message.error.empty()) m.marks |= kUnparseable;
            raw_.push_back(std::move(m));
        }
    }
}

// Every acknowledgement paired with the message it answers, in time order: the driver's
// CheckIn and CheckOut by the one the driver waits for (or has given up on), the exchange's
// messages by the exchange's numbering; what stays unanswered, answers nothing, comes late or
// skips numbers is marked.
class Pairing {
public:
    explicit Pairing(std::vector<Event>& events) : ev_(events) {}

    void Run() {
        for (long i = 0; i < static_cast<long>(ev_.size()); ++i) {
            const Event& e = ev_[i];
            if (e.direction == Direction::State)
                State(e);
            else if (!e.isMessage || (e.marks & kCutOff))
                continue;  // a cut-off text answers nothing for sure
            else if (e.direction == Direction::ToExchange)
                FromDriver(i);
            else if (e.message.Is("Acknowledgment"))
                AckFromExchange(i);
            else
                FromExchange(i);
        }
        for (long k : toAnswer_) ev_[k].marks |= kUnanswered;
        if (outstanding_ >= 0) ev_[outstanding_].marks |= kUnanswered;
    }

private:
    void Answer(long message, long ack) {
        ev_[message].answeredBy = ack;
        ev_[ack].answers = message;
        ev_[ack].roundTripMs = (ev_[ack].utc - ev_[message].utc) * 1000;
    }

    void State(const Event& e) {
        if (e.marks & kTimeout) {
            if (outstanding_ >= 0) {
                ev_[outstanding_].marks |= kUnanswered;
                if (givenUp_.size() > 1024) givenUp_.clear();  // answers that will not come any more
                givenUp_[ev_[outstanding_].message.sequence] = outstanding_;
                outstanding_ = -1;
            }
            haveLast_ = false;
        }
        if (e.marks & (kRecovery | kStart)) haveLast_ = false;
    }

    void FromDriver(long i) {
        Event& e = ev_[i];
        const Message& m = e.message;
        if (!m.Is("Acknowledgment")) {
            if (outstanding_ >= 0) ev_[outstanding_].marks |= kUnanswered;
            outstanding_ = i;
            return;
        }
        const auto it = std::find_if(toAnswer_.begin(), toAnswer_.end(),
                                     [&](long k) { return ev_[k].message.sequence == m.sequence; });
        if (it != toAnswer_.end()) {
            Answer(*it, i);
            toAnswer_.erase(it);
        } else {
            e.marks |= kStray;
        }
        const auto success = m.Field("Success");
        if (!success || !EqualNoCase(*success, "TRUE")) e.marks |= kNegative;
    }

    void AckFromExchange(long i) {
        Event& e = ev_[i];
        const Message& m = e.message;
        const auto success = m.Field("Success");
        if (!success || !EqualNoCase(*success, "true")) e.marks |= kNegative;
        if (outstanding_ >= 0 && ev_[outstanding_].message.sequence == m.sequence) {
            Answer(outstanding_, i);
            outstanding_ = -1;
        } else if (auto g = givenUp_.find(m.sequence); g != givenUp_.end()) {
            e.marks |= kLate;
            e.answers = g->second;
            e.roundTripMs = (e.utc - ev_[g->second].utc) * 1000;
            givenUp_.erase(g);
        } else {
            e.marks |= kStray;
        }
    }

    void FromExchange(long i) {
        Event& e = ev_[i];
        const Message& m = e.message;
        if (haveLast_ && m.sequence > last_ + 1) {
            e.marks |= kGap;
            e.gapFrom = last_ + 1;
            e.gapTo = m.sequence - 1;
        }
        haveLast_ = true;
        last_ = m.sequence;
        toAnswer_.push_back(i);
        if (toAnswer_.size() > 4096) {  // answers that never came; the driver answers in order
            ev_[toAnswer_.front()].marks |= kUnanswered;
            toAnswer_.pop_front();
        }
    }

    std::vector<Event>& ev_;
    long outstanding_ = -1;            // the driver's message waiting for its answer
    std::map<int64_t, long> givenUp_;  // Sequence of a driver's message given up -> its event
    std::deque<long> toAnswer_;        // the exchange's messages not yet acknowledged
    bool haveLast_ = false;            // the exchange's last Sequence, for gaps in its numbering
    int64_t last_ = 0;
};

}  // namespace

Conversation ReadConversation(std::vector<InputFile> inputs, Progress progress, void* context) {
    Conversation c;
    FileReader reader(c, progress, context);
    for (Pending& p : InDayOrder(std::move(inputs))) reader.Read(p);
    std::vector<Event> raw = reader.TakeEvents();
    // The lines of consecutive days' files are in time order already but for a clock that went
    // back: then the sort's buffer of events is not taken.
    const auto earlier = [](const Event& a, const Event& b) { return a.utc < b.utc; };
    if (!std::is_sorted(raw.begin(), raw.end(), earlier)) std::stable_sort(raw.begin(), raw.end(), earlier);
    c.events = std::move(raw);
    Pairing(c.events).Run();
    return c;
}

}  // namespace pbxtrace
