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
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
// A C++ library without threads (mingw-w64's win32 model) reads on one thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define PBXTRACE_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "pbxlink/texts.h"
#include "trace/render.h"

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

const KnownState* FindState(std::string_view text) {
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
        if (input.bytes) return;
        errno = 0;
        file_.open(pbxtools::PathFromUtf8(input.path), std::ios::binary);
        if (!file_.is_open()) {
            problem_ = std::strerror(errno != 0 ? errno : ENOENT);
        } else if (IsDirectory(input.path)) {
            // A directory opens on POSIX, and reads as nothing.
            file_.close();
            problem_ = std::strerror(EISDIR);
        }
    }
    bool Readable() const { return input_.bytes || file_.is_open(); }
    // Why the file cannot be read, in the system's words.
    const std::string& Problem() const { return problem_; }
    // The bytes given, or null for a file on disk.
    const std::string* Given() const { return input_.bytes ? &*input_.bytes : nullptr; }
    // The next bytes of the file on disk into `into`, at most n of them: how many (0 at its end).
    size_t ReadSome(char* into, size_t n) {
        if (!file_.read(into, static_cast<std::streamsize>(n)) && file_.gcount() <= 0) return 0;
        return static_cast<size_t>(file_.gcount());
    }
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
    static bool IsDirectory(const std::string& path) {
#ifdef _WIN32
        struct _stat64 st {};
        return _wstat64(pbxtools::PathFromUtf8(path).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
    }

    const InputFile& input_;
    std::ifstream file_;
    std::string buffer_;
    std::string problem_;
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

uint64_t HashOf(const InputFile& input) {
    FileBytes file(input);
    return HashOf(file);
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

StateLine StateLineOf(std::string_view text) {
    const KnownState* k = FindState(text);
    return k ? k->line : StateLine::None;
}

uint32_t StateMark(std::string_view text) {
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

int64_t DayNumber(const FileInfo& f) { return DaysFromCivil(f.day.year, f.day.month, f.day.day); }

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
    std::stable_sort(files.begin(), files.end(),
                     [](const Pending& a, const Pending& b) { return DayNumber(a.info) < DayNumber(b.info); });
    return files;
}

// One file of a day as far as the file itself tells: whether it is read (it can be, and it is
// not a copy of one read before it that day) and what is odd in it. What depends on the days
// before (another installation, a day without a file) is decided where the days are joined.
struct FileResult {
    FileInfo info;
    bool admitted = false;
    Notes before;  // cannot be read, no name, the same file twice
    Notes lines;   // its lines' damage, then its times
};

// The events of one local day: all its files' lines, the received texts cut into messages and
// decoded, in time order. The cutter's text is carried from day to day: a day is decoded from an
// empty cutter, which gives the same events as the previous day's text when that is blanks and
// the day's first use of the cutter is a reset or a text that starts a message (freshSafe).
struct DayResult {
    std::vector<FileResult> files;
    std::vector<Event> events;  // Event::file indexes files
    bool touched = false;       // the cutter was fed or reset
    bool freshSafe = false;
    std::string carry;  // the cutter's text at the end of the day
};

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Reads days; one per thread, for its zone cache, parser and buffers.
class DayDecoder {
public:
    explicit DayDecoder(const StreamOptions& options) : options_(options) { style_.color = options.colour; }

    DayResult Decode(std::vector<Pending>& files, const std::string& carry);

private:
    using Key = std::tuple<int64_t, std::string, int32_t>;  // day, tag, number

    // The file's place in the day, and what its lines carry from one to the next.
    struct Place {
        const FileInfo& info;
        size_t index;
        int64_t previous = INT64_MIN;
        Notes timeNotes;  // said after the file's damage, as when the lines were cut before they were read
    };

    void Read(Pending& p, DayResult& day);
    void Take(const TraceLineView& line, Place& place, DayResult& day);
    Event Stamped(const TraceLineView& line, Place& place);
    void Decoded(Event& e, DayResult& day);
    void Touch(DayResult& day, bool safe) {
        if (!day.touched) day.freshSafe = safe;
        day.touched = true;
    }

    const StreamOptions& options_;
    Style style_;
    Zone zone_;
    MessageDecoder decoder_;
    MessageCutter cutter_;
    std::map<Key, Pending*> seen_;  // the first file read of each, this day
    std::string buffer_;            // a file's bytes read and not yet cut, then the next read
    size_t lastEvents_ = 0;         // of the last day decoded
    std::vector<MessageCutter::PieceView> pieces_;
};

DayResult DayDecoder::Decode(std::vector<Pending>& files, const std::string& carry) {
    DayResult day;
    // Room for as many events as the last day had: a day's events are seldom moved as they grow.
    day.events.reserve(lastEvents_ + lastEvents_ / 8);
    cutter_ = MessageCutter();
    cutter_.Hold(carry);
    seen_.clear();
    for (Pending& p : files) Read(p, day);
    day.carry = cutter_.Held();
    lastEvents_ = day.events.size();
    day.events.shrink_to_fit();  // the days waiting to be joined take what they hold, no more
    // The lines of a day's file are in time order already but for a clock that went back, or
    // when several files of the day are given: then they are put in order, equal times as read.
    const auto earlier = [](const Event& a, const Event& b) { return a.utc < b.utc; };
    if (!std::is_sorted(day.events.begin(), day.events.end(), earlier))
        std::stable_sort(day.events.begin(), day.events.end(), earlier);
    return day;
}

void DayDecoder::Read(Pending& p, DayResult& day) {
    day.files.push_back({p.info, false, {}, {}});
    FileResult& out = day.files.back();
    FileBytes file(p.input);
    if (!file.Readable()) {
        out.before.Add(p.info.path, 0, "read", "cannot be read: " + file.Problem());
        return;
    }
    if (!p.info.named)
        out.before.Add(p.info.path, 0, "name",
                       "no YYYYMMDD-TAG-NUMBER.trace name: its lines are taken for " + DayText(p.info.day));
    // A file of a day, tag and number already read is looked at twice: once for its content,
    // then for its lines if the content is another.
    // The hashes are taken only then: two files of a day, tag and number are rare.
    const Key key = std::make_tuple(DayNumber(p.info), p.info.tag, p.info.number);
    const auto earlier = p.info.named ? seen_.find(key) : seen_.end();
    if (earlier != seen_.end() && HashOf(earlier->second->input) == HashOf(file)) {
        out.before.Add(p.info.path, 0, "duplicate", "the same file was given twice: read once");
        return;
    }
    out.admitted = true;
    Place place{out.info, day.files.size() - 1, INT64_MIN, {}};
    TraceLineSplitter splitter(p.info.path, out.lines);
    struct Context {
        DayDecoder* decoder;
        Place* place;
        DayResult* day;
    } context{this, &place, &day};
    const auto take = [](void* c, const TraceLineView& line) {
        auto& x = *static_cast<Context*>(c);
        x.decoder->Take(line, *x.place, *x.day);
    };
    size_t size = 0;
    if (const std::string* given = file.Given()) {
        size = given->size();
        splitter.Cut(*given, true, take, &context);
    } else {
        // Read a megabyte at a time after what the last cut left, and cut in place: the bytes
        // are copied once, from the system into this buffer, and a file of gigabytes is never
        // held whole (only a line not yet decided is kept from one read to the next).
        constexpr size_t kPiece = size_t{1} << 20;
        size_t held = 0;
        for (;;) {
            if (buffer_.size() < held + kPiece) buffer_.resize(held + kPiece);
            const size_t got = file.ReadSome(buffer_.data() + held, kPiece);
            size += got;
            held += got;
            const size_t used = splitter.Cut(std::string_view(buffer_.data(), held), got == 0, take, &context);
            if (got == 0) break;
            std::memmove(buffer_.data(), buffer_.data() + used, held - used);
            held -= used;
        }
        // A long damaged line may have made the buffer large: it does not stay so.
        if (buffer_.size() > 2 * kPiece) std::string().swap(buffer_);
    }
    out.lines.Merge(place.timeNotes);
    out.info.bytes = size;
    if (p.info.named) seen_.try_emplace(key, &p);
}

// An event at the line's time on the file's day, in the site's zone.
Event DayDecoder::Stamped(const TraceLineView& line, Place& place) {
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

// The data elements that pairing, the marks and the filters read: Success, ErrorCode, ErrorMsg,
// Room and CallingNumber, in any letter case.
bool KeptField(std::string_view field) {
    switch (field.size()) {
        case 4: return EqualNoCase(field, "Room");
        case 7: return EqualNoCase(field, "Success");
        case 8: return EqualNoCase(field, "ErrorMsg");
        case 9: return EqualNoCase(field, "ErrorCode");
        case 13: return EqualNoCase(field, "CallingNumber");
        default: return false;
    }
}

// The part of the event's line that pairing leaves alone, drawn here, on the decoding thread.
void DayDecoder::Decoded(Event& e, DayResult& day) {
    // A day's events wait to be joined: each holds no more room than its content needs.
    if (options_.head == LineHead::Text)
        e.head = EventLineHead(e, style_);
    else if (options_.head == LineHead::Json)
        e.head = EventJsonHead(e, day.files[e.file].info.path);
    e.head.shrink_to_fit();
    if (!options_.keepText && e.isMessage) std::string().swap(e.message.text);
    if (!options_.keepFields) {
        auto& fields = e.message.fields;
        const size_t kept = static_cast<size_t>(
            std::count_if(fields.begin(), fields.end(), [](const auto& f) { return KeptField(f.first); }));
        if (kept == 0) {
            std::vector<std::pair<std::string, std::string>>().swap(fields);
        } else if (kept < fields.size() || fields.capacity() > fields.size()) {
            std::vector<std::pair<std::string, std::string>> only;
            only.reserve(kept);
            for (auto& f : fields)
                if (KeptField(f.first)) only.push_back(std::move(f));
            fields.swap(only);
        }
    }
    day.events.push_back(std::move(e));
}

void DayDecoder::Take(const TraceLineView& line, Place& place, DayResult& day) {
    Event e = Stamped(line, place);
    if (line.kind == LineKind::State) {
        e.direction = Direction::State;
        e.marks |= StateMark(line.text);
        if (e.marks & (kTimeout | kRecovery)) {
            Touch(day, true);
            cutter_.Reset();
        }
        e.state.assign(line.text);
        Decoded(e, day);
    } else if (line.kind == LineKind::Sent) {
        e.direction = Direction::ToExchange;
        e.isMessage = line.text.find("<Msg") != std::string_view::npos ||
                      line.text.find("<msg") != std::string_view::npos;
        e.message = e.isMessage ? decoder_.Decode(line.text, options_.keepText) : Message{};
        if (!e.isMessage) e.message.text.assign(line.text);
        if (!e.isMessage || !e.message.error.empty()) e.marks |= kUnparseable;
        Decoded(e, day);
    } else {
        e.direction = Direction::FromExchange;
        if (!day.touched) {
            const size_t first = line.text.find_first_not_of(" \t\r\n");
            Touch(day, first != std::string_view::npos && line.text.size() - first >= 5 &&
                           EqualNoCase(line.text.substr(first, 5), "<Msg "));
        }
        pieces_.clear();
        cutter_.Feed(line.text, pieces_);
        for (const auto& piece : pieces_) {
            Event m = e;
            m.isMessage = piece.message;
            if (piece.message)
                m.message = decoder_.Decode(piece.text, options_.keepText);
            else
                m.message.text.assign(piece.text);
            if (!m.isMessage || !m.message.error.empty()) m.marks |= kUnparseable;
            Decoded(m, day);
        }
    }
}

// What an acknowledgement's line and filter need of the message it answers, kept after that
// message has been handed on: its time, Command and Sequence, and its Room and CallingNumber;
// into a, which holds nothing else.
void AnsweredInto(const Event& m, Event& a) {
    a.local = m.local;
    a.utc = m.utc;
    a.direction = m.direction;
    a.isMessage = m.isMessage;
    a.file = m.file;
    a.line = m.line;
    a.message.command = m.message.command;
    a.message.hasSequence = m.message.hasSequence;
    a.message.sequence = m.message.sequence;
    a.message.fields.clear();
    for (const auto& field : m.message.fields)
        if (EqualNoCase(field.first, "Room") || EqualNoCase(field.first, "CallingNumber"))
            a.message.fields.push_back(field);
}

Event Answered(const Event& m) {
    Event a;
    AnsweredInto(m, a);
    return a;
}

// Events paired and in order, to be handed to the sink later on another thread, with what they
// stand in: the day they came with, the events the pairing's window held, and what each
// acknowledgement answers.
struct Batch {
    struct Handed {
        long index;
        Event* event;
        const Event* answered;
    };
    DayResult day;
    std::deque<Event> held;  // addresses stay put as it grows
    std::vector<std::unique_ptr<Event>> answers;
    std::vector<Handed> order;
};

// Every acknowledgement paired with the message it answers, in time order: the driver's
// CheckIn and CheckOut by the one the driver waits for (or has given up on), the exchange's
// messages by the exchange's numbering; what stays unanswered, answers nothing, comes late or
// skips numbers is marked. An event is handed to the sink once nothing can change it any more:
// only the messages still waiting for an answer are held, and the events after them.
class Pairing {
public:
    explicit Pairing(EventSink& sink) : sink_(sink) {}

    // Events are handed into this batch from now on instead of to the sink; null: to the sink.
    void Into(Batch* batch) { batch_ = batch; }

    // The event is handed on from where it stands when nothing before it is held and it need
    // not wait itself (most events: an answer follows its message at once); it is moved into
    // the window only otherwise.
    void Add(Event& event) {
        const long i = base_ + static_cast<long>(window_.size());
        current_.event = &event;
        current_.index = i;
        current_.waiting = false;
        const Event& e = event;
        if (e.direction == Direction::State)
            State(e);
        else if (!e.isMessage || (e.marks & kCutOff))
            ;  // a cut-off text answers nothing for sure
        else if (e.direction == Direction::ToExchange)
            FromDriver(i);
        else if (e.message.Is("Acknowledgment"))
            AckFromExchange(i);
        else
            FromExchange(i);
        current_.index = -1;
        Flush();  // what this event answered may have been all that held the window
        if (window_.empty() && !current_.waiting) {
            Hand(i, event, current_.answered);
            ++base_;
            return;
        }
        window_.emplace_back(std::move(event), current_.waiting, std::move(current_.answered));
    }

    void Finish() {
        for (long k : toAnswer_) Settle(k, kUnanswered);
        toAnswer_.clear();
        if (outstanding_ >= 0) Settle(outstanding_, kUnanswered);
        outstanding_ = -1;
        Flush();
    }

private:
    struct Slot {
        Slot(Event&& e, bool w, std::unique_ptr<Event> a) : event(std::move(e)), waiting(w), answered(std::move(a)) {}
        Event event;
        bool waiting = false;             // a message that may still be answered
        std::unique_ptr<Event> answered;  // an acknowledgement: what it answers
    };

    // What an acknowledgement answers, in an event handed on before whose storage is taken again:
    // such an event only ever held what AnsweredInto sets, and AnsweredInto sets all of that.
    std::unique_ptr<Event> Fresh() {
        if (!spare_) return std::make_unique<Event>();
        return std::move(spare_);
    }
    // To the sink, or into the batch for it.
    void Hand(long index, Event& e, std::unique_ptr<Event>& answered) {
        if (!batch_) {
            sink_.Take(index, e, answered.get());
            Spare(answered);
            return;
        }
        batch_->order.push_back({index, &e, answered.get()});
        if (answered) batch_->answers.push_back(std::move(answered));
    }
    void Spare(std::unique_ptr<Event>& used) {
        if (used && !spare_) spare_ = std::move(used);
        used.reset();
    }

    // The event being added, not yet in the window: its slot's parts.
    struct Current {
        Event* event = nullptr;
        long index = -1;
        bool waiting = false;
        std::unique_ptr<Event> answered;
    };

    Slot& SlotOf(long i) { return window_[static_cast<size_t>(i - base_)]; }
    Event& At(long i) { return i == current_.index ? *current_.event : SlotOf(i).event; }
    bool& WaitingOf(long i) { return i == current_.index ? current_.waiting : SlotOf(i).waiting; }
    std::unique_ptr<Event>& AnsweredOf(long i) { return i == current_.index ? current_.answered : SlotOf(i).answered; }
    void Wait(long i) { WaitingOf(i) = true; }
    void Settle(long i, uint32_t marks) {
        At(i).marks |= marks;
        WaitingOf(i) = false;
    }

    void Flush() {
        while (!window_.empty() && !window_.front().waiting) {
            Slot& s = window_.front();
            if (batch_) batch_->held.push_back(std::move(s.event));
            Hand(base_, batch_ ? batch_->held.back() : s.event, s.answered);
            window_.pop_front();
            ++base_;
        }
    }

    void Answer(long message, long ack) {
        At(message).answeredBy = ack;
        At(ack).answers = message;
        At(ack).roundTripMs = (At(ack).utc - At(message).utc) * 1000;
        auto& answered = AnsweredOf(ack);
        answered = Fresh();
        AnsweredInto(At(message), *answered);
        Settle(message, 0);
    }

    void State(const Event& e) {
        if (e.marks & kTimeout) {
            if (outstanding_ >= 0) {
                if (givenUp_.size() > 1024) givenUp_.clear();  // answers that will not come any more
                givenUp_.insert_or_assign(At(outstanding_).message.sequence,
                                          std::make_pair(outstanding_, Answered(At(outstanding_))));
                Settle(outstanding_, kUnanswered);
                outstanding_ = -1;
            }
            haveLast_ = false;
        }
        if (e.marks & (kRecovery | kStart)) haveLast_ = false;
    }

    void FromDriver(long i) {
        Event& e = At(i);
        const Message& m = e.message;
        if (!m.Is("Acknowledgment")) {
            if (outstanding_ >= 0) Settle(outstanding_, kUnanswered);
            outstanding_ = i;
            Wait(i);
            return;
        }
        const auto it = std::find_if(toAnswer_.begin(), toAnswer_.end(),
                                     [&](long k) { return At(k).message.sequence == m.sequence; });
        if (it != toAnswer_.end()) {
            const long k = *it;
            toAnswer_.erase(it);
            Answer(k, i);
        } else {
            e.marks |= kStray;
        }
        const auto success = m.Field("Success");
        if (!success || !EqualNoCase(*success, "TRUE")) e.marks |= kNegative;
    }

    void AckFromExchange(long i) {
        Event& e = At(i);
        const Message& m = e.message;
        const auto success = m.Field("Success");
        if (!success || !EqualNoCase(*success, "true")) e.marks |= kNegative;
        if (outstanding_ >= 0 && At(outstanding_).message.sequence == m.sequence) {
            Answer(outstanding_, i);
            outstanding_ = -1;
        } else if (auto g = givenUp_.find(m.sequence); g != givenUp_.end()) {
            e.marks |= kLate;
            e.answers = g->second.first;
            e.roundTripMs = (e.utc - g->second.second.utc) * 1000;
            AnsweredOf(i) = std::make_unique<Event>(std::move(g->second.second));
            givenUp_.erase(g);
        } else {
            e.marks |= kStray;
        }
    }

    void FromExchange(long i) {
        Event& e = At(i);
        const Message& m = e.message;
        if (haveLast_ && m.sequence > last_ + 1) {
            e.marks |= kGap;
            e.gapFrom = last_ + 1;
            e.gapTo = m.sequence - 1;
        }
        haveLast_ = true;
        last_ = m.sequence;
        toAnswer_.push_back(i);
        Wait(i);
        if (toAnswer_.size() > 4096) {  // answers that never came; the driver answers in order
            Settle(toAnswer_.front(), kUnanswered);
            toAnswer_.pop_front();
        }
    }

    EventSink& sink_;
    Batch* batch_ = nullptr;
    Current current_;
    std::unique_ptr<Event> spare_;
    std::deque<Slot> window_;  // from the oldest event not yet handed on
    long base_ = 0;            // the index of window_.front()
    long outstanding_ = -1;    // the driver's message waiting for its answer
    // Sequence of a driver's message given up -> its event and what its answer needs of it.
    std::map<int64_t, std::pair<long, Event>> givenUp_;
    std::deque<long> toAnswer_;  // the exchange's messages not yet acknowledged
    bool haveLast_ = false;      // the exchange's last Sequence, for gaps in its numbering
    int64_t last_ = 0;
};

// The days joined in date order on this thread while other threads decode the next ones: the
// files and notes of each day, what depends on the days before, and the pairing.
class Joiner {
public:
    Joiner(Conversation& read, EventSink& sink, const StreamOptions& options)
        : read_(read), options_(options), pairing_(sink), decoder_(options) {}

    // The day's events are handed on from it (and may be moved from); it is left to the caller
    // to free, on another thread if it likes.
    void Join(DayResult& day, std::vector<Pending>& files) {
        // A day decoded from an empty cutter is taken as it is only when the previous day's text
        // cannot change it; otherwise it is decoded again here, from that text.
        if (!carry_.empty() && day.touched && !(Blank(carry_) && day.freshSafe)) day = decoder_.Decode(files, carry_);
        if (day.touched) carry_ = day.carry;
        std::vector<size_t> index(day.files.size());
        for (size_t k = 0; k < day.files.size(); ++k) {
            FileResult& f = day.files[k];
            read_.notes.Merge(f.before);
            if (!f.admitted) continue;
            Admit(f.info);
            index[k] = read_.files.size();
            read_.files.push_back(f.info);
            read_.notes.Merge(f.lines);
            doneBytes_ += f.info.bytes;
            ++doneFiles_;
            if (options_.progress) options_.progress(options_.context, doneFiles_, doneBytes_);
        }
        for (Event& e : day.events) {
            e.file = index[e.file];
            pairing_.Add(e);
        }
        for (Pending& p : files) p.input.bytes.reset();
    }

    void Finish() { pairing_.Finish(); }
    void Into(Batch* batch) { pairing_.Into(batch); }

private:
    void Admit(const FileInfo& info) {
        if (info.named) {
            installations_.insert({info.tag, info.number});
            if (installations_.size() == 2)
                read_.notes.Add(info.path, 0, "installations",
                                "files of more than one installation (tag and number) are read as one conversation");
        }
        const int64_t dayNumber = DayNumber(info);
        if (!read_.files.empty() && dayNumber > previousDay_ + 1) {
            const Civil from = CivilFromSeconds((previousDay_ + 1) * 86400),
                        to = CivilFromSeconds((dayNumber - 1) * 86400);
            read_.notes.Add(info.path, 0, "days",
                            "no trace file for " + (from == to ? DayText(from) : DayText(from) + " to " + DayText(to)) +
                                ": this file is of another day than the one before");
        }
        previousDay_ = dayNumber;
    }

    Conversation& read_;
    const StreamOptions& options_;
    Pairing pairing_;
    DayDecoder decoder_;
    std::string carry_;
    std::set<std::pair<std::string, int32_t>> installations_;
    int64_t previousDay_ = 0;
    size_t doneBytes_ = 0, doneFiles_ = 0;
};

// The sink of ReadConversation: every event kept.
class Keep : public EventSink {
public:
    explicit Keep(std::vector<Event>& events) : events_(events) {}
    void Take(long, Event& e, const Event*) override { events_.push_back(std::move(e)); }

private:
    std::vector<Event>& events_;
};

}  // namespace

void StreamConversation(std::vector<InputFile> inputs, EventSink& sink, Conversation& read,
                        const StreamOptions& options) {
    std::vector<Pending> files = InDayOrder(std::move(inputs));
    std::vector<std::vector<Pending>> days;
    for (Pending& p : files) {
        if (days.empty() || DayNumber(days.back().front().info) != DayNumber(p.info)) days.emplace_back();
        days.back().push_back(std::move(p));
    }
    Joiner joiner(read, sink, options);
#ifdef PBXTRACE_THREADS
    unsigned threads = options.threads >= 0 ? static_cast<unsigned>(options.threads)
                                            : std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1;
#else
    const unsigned threads = 0;
#endif
    if (threads == 0 || days.size() < 2) {
        DayDecoder decoder(options);
        for (auto& day : days) {
            DayResult result = decoder.Decode(day, std::string());
            joiner.Join(result, day);
        }
        joiner.Finish();
        return;
    }
#ifdef PBXTRACE_THREADS
    // Each day is decoded by one of the threads, at most `ahead` days beyond the one being
    // joined, so that the days waiting to be joined are few whatever their number. This thread
    // pairs; what it has paired goes in batches to a thread of its own that hands the events to
    // the sink (prints, counts, reports), at most one batch waiting, and gives them back to this
    // one to free: a day's output overlaps the pairing of the next and the decoding of those
    // after, and no more than some ahead + 3 days are held.
    const size_t ahead = threads + 1;
    constexpr size_t kBatchesWaiting = 1;
    std::vector<std::optional<DayResult>> decoded(days.size());
    std::deque<std::unique_ptr<Batch>> paired;
    std::vector<std::unique_ptr<Batch>> spent, freeing;  // handed on, for this thread to free
    std::mutex mutex;
    // A decoding thread may go on; the next day to join is decoded; a batch is paired or handed.
    std::condition_variable room, ready, pairedChanged;
    size_t next = 0, joined = 0;
    bool stop = false, pairingDone = false;
    const auto work = [&] {
        DayDecoder decoder(options);
        for (;;) {
            size_t d = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return stop || next >= days.size() || next < joined + ahead; });
                if (stop || next >= days.size()) return;
                d = next++;
            }
            DayResult day = decoder.Decode(days[d], std::string());
            std::lock_guard<std::mutex> lock(mutex);
            decoded[d] = std::move(day);
            ready.notify_one();
        }
    };
    const auto hand = [&] {
        for (;;) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock<std::mutex> lock(mutex);
                pairedChanged.wait(lock, [&] { return pairingDone || !paired.empty(); });
                if (paired.empty()) return;
                batch = std::move(paired.front());
                paired.pop_front();
            }
            pairedChanged.notify_all();
            for (const Batch::Handed& h : batch->order) sink.Take(h.index, *h.event, h.answered);
            std::lock_guard<std::mutex> lock(mutex);
            spent.push_back(std::move(batch));
        }
    };
    const auto pass = [&](std::unique_ptr<Batch> batch) {
        std::unique_lock<std::mutex> lock(mutex);
        pairedChanged.wait(lock, [&] { return paired.size() < kBatchesWaiting; });
        paired.push_back(std::move(batch));
        pairedChanged.notify_all();
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    std::thread handing;
    if (options.handOn) handing = std::thread(hand);
    for (size_t d = 0; d < days.size(); ++d) {
        auto batch = std::make_unique<Batch>();
        {
            std::lock_guard<std::mutex> lock(mutex);
            freeing.swap(spent);
        }
        freeing.clear();  // the pairing is the lightest stage: it frees, not the one that hands on
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return decoded[d].has_value(); });
            batch->day = std::move(*decoded[d]);
            decoded[d].reset();
        }
        joiner.Into(options.handOn ? batch.get() : nullptr);
        joiner.Join(batch->day, days[d]);
        {
            std::lock_guard<std::mutex> lock(mutex);
            joined = d + 1;
        }
        room.notify_one();
        if (options.handOn)
            pass(std::move(batch));
        else
            batch.reset();
    }
    auto last = std::make_unique<Batch>();
    joiner.Into(options.handOn ? last.get() : nullptr);
    joiner.Finish();
    joiner.Into(nullptr);
    if (options.handOn) {
        pass(std::move(last));
        {
            std::lock_guard<std::mutex> lock(mutex);
            pairingDone = true;
        }
        pairedChanged.notify_all();
        handing.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    room.notify_all();
    for (auto& t : pool) t.join();
#endif
}

Conversation ReadConversation(std::vector<InputFile> inputs, Progress progress, void* context) {
    Conversation c;
    Keep keep(c.events);
    StreamOptions options;
    options.progress = progress;
    options.context = context;
    options.threads = 1;
    StreamConversation(std::move(inputs), keep, c, options);
    return c;
}

}  // namespace pbxtrace
