// SPDX-License-Identifier: MIT
// The hotel day: host callbacks, the exchange's side of the line, the scripted day and the
// check of the driver's promise over a whole day.
#include "support/hotel_day.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "support/hotel_heap.h"

namespace pbxtest::hotel {

// Plays a hotel's day against the driver in memory, with host callbacks on one side and a
// simulated exchange on the other, and then judges the result. PlayDay runs the driver, whose
// calls come back through the static callbacks: ReadByte hands out the bytes a Director has
// queued, and WriteBytes parses what the driver writes and queues the exchange's answers. Events
// that matter for the verdict go into the journal of the DayRecord in the order they happen, and
// CheckDay replays it afterwards. Requests move from queue_ to fetched_, and back again when a run
// ends before completing them.
AllocationSwitch gAllocation;

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr int32_t kRequestKeyBase = 1000;  // LookupKey = id + base, so that 0 is never an id
// Acknowledgements with a wrong Sequence carry one this far from the right one: the driver's
// numbering never reaches it within a day.
constexpr int32_t kWrongSequenceOffset = 20000;

// Thrown out of a callback when a day cut short still does not end.
struct DayAbort {};

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F pass
// unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The C library's text-to-long rule for the plain decimal texts of the model.
int32_t ToLong(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // Consumes at most one sign, so "+-5" stops at the second sign and reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps a long run of digits from overflowing the 64-bit value.
        // The bound is one above the largest int32_t so that "-2147483648" still comes out
        // exactly; a positive text that reaches it is lowered to 2147483647 further down.
        if (value > 0x7FFFFFFFLL + 1) value = 0x7FFFFFFFLL + 1;
    }
    value = negative ? -value : value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<int32_t>(value);
}

// Counts columns from 1: Piece("2024-05-22", 6, 2) reads "05" and gives 5. A text that ends before
// the column gives 0, and testing this first also keeps substr from throwing.
int32_t Piece(const std::string& text, size_t first, size_t count) {
    if (first > text.size()) return 0;
    return ToLong(std::string_view(text).substr(first - 1, count));
}

// Counts days from 1 January 1970. The year is taken to begin in March, which puts the leap day
// last and lets one formula give the day of the year. For 1970-01-01, y becomes 1969, era 4, yoe
// 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Turns date and time into days since 30 December 1899 with the time of day as the fraction:
// "2024-05-22" and "08:01:10" give 45434 + 28870 / 86400, about 45434.33414. On an impossible date
// or time it returns false and leaves out as it was.
bool CallTime(const std::string& date, const std::string& time, double& out) {
    const int y = Piece(date, 1, 4), mo = Piece(date, 6, 2), d = Piece(date, 9, 2);
    const int h = Piece(time, 1, 2), mi = Piece(time, 4, 2);
    // The seconds are the last two characters, not a fixed column, so "08:05" reads as 5 minutes
    // and 5 seconds. The length test keeps size() - 2 from wrapping around on a shorter text.
    const int s = ToLong(time.size() < 2 ? std::string_view(time) : std::string_view(time).substr(time.size() - 2));
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1) return false;  // the model covers the 20th century on
    if (d > kDays[mo - 1] + (mo == 2 && Leap(y) ? 1 : 0)) return false;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
    out = static_cast<double>(DaysFromCivil(y, mo, d) - DaysFromCivil(1899, 12, 30)) +
          (h * 3600 + mi * 60 + s) / 86400.0;
    return true;
}

// The tolerance is absolute while b is below 1 in size and relative above that. With 1e-9 a
// duration of a few minutes must agree to 1e-9 days, while a call time near 45434 may differ by
// about 4.5e-5 days, just under four seconds.
bool Close(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * std::fmax(1.0, std::fabs(b));
}

// Works in one pass and does not look again at what it has put out, so "&amp;lt;" becomes "&lt;"
// and not "<". An ampersand that starts none of the five entities is copied as it stands.
std::string Unescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Reads the text up to the next quote after the literal prefix; false when the prefix is not there.
bool Quoted(std::string_view& rest, std::string_view prefix, std::string& value) {
    // A missing prefix leaves rest untouched, but a missing closing quote is noticed after the
    // prefix has been consumed. A caller therefore has to give up on false and not try another
    // prefix.
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    const size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return false;
    value = Unescape(rest.substr(0, quote));
    rest.remove_prefix(quote + 1);
    return true;
}

// The Sequence is that of the driver's message being answered, not a new number of the exchange.
// These texts are not entered in day_.sent, so the check neither expects an answer to them nor
// finds them there.
std::string Acknowledgment(int32_t sequence, bool success) {
    return MessageText("Acknowledgment", std::to_string(sequence),
                       {{"Success", success ? "TRUE" : "FALSE"},
                        {"ErrorCode", success ? "0" : "12"},
                        {"ErrorMsg", success ? "OK" : "Room not in service"}});
}

}  // namespace

const char* CallbackName(Callback callback) {
    switch (callback) {
        case Callback::LookupGuest: return "LookupGuest";
        case Callback::FetchRequest: return "FetchRequest";
        case Callback::CompleteRequest: return "CompleteRequest";
        case Callback::SetRequestStatus: return "SetRequestStatus";
        case Callback::ReadByte: return "ReadByte";
        case Callback::WriteBytes: return "WriteBytes";
        case Callback::StopRequested: return "StopRequested";
        case Callback::PostCallCharge: return "PostCallCharge";
        case Callback::LogEvent: return "LogEvent";
        case Callback::SetLinkAlarm: return "SetLinkAlarm";
        case Callback::PollLink: return "PollLink";
        case Callback::ResetLink: return "ResetLink";
    }
    return "?";
}

// ModelCharge does not set kind, the two status fields or sameTimePointer, so their defaults in
// CallFields are what a posted call must carry to match a modelled one.
bool SameCall(const CallFields& a, const CallFields& b) {
    return a.kind == b.kind && a.callTimeStatus == b.callTimeStatus && Close(a.callTime, b.callTime, 1e-9) &&
           a.sameTimePointer == b.sameTimePointer && a.durationStatus == b.durationStatus &&
           Close(a.durationDays, b.durationDays, 1e-9) && a.calling == b.calling && a.impulses == b.impulses &&
           Close(a.charge, b.charge, 1e-12) && a.called == b.called;
}

std::string Describe(const CallFields& call) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "kind %d, time %.6f/%d%s, duration %.8f/%d, impulses %d, charge %.4f",
                  call.kind, call.callTime, call.callTimeStatus, call.sameTimePointer ? "" : " (two pointers)",
                  call.durationDays, call.durationStatus, call.impulses, call.charge);
    return "{" + call.calling + " -> " + call.called + ", " + buffer + "}";
}

// Works out independently of the driver what a charge should be posted as. Field names match in
// any case, unknown fields are skipped, the last of several equal fields counts, and a missing
// field stays empty or 0.
ChargeModel ModelCharge(const std::vector<DataElement>& data) {
    std::string calling, called, date, time;
    int32_t duration = 0, impulses = 0;
    double charge = 0.0;
    for (const DataElement& element : data) {
        const std::string field = Lower(element.field);
        if (field == "callingnumber") {
            calling = element.value;
        } else if (field == "callednumber") {
            called = element.value;
        } else if (field == "duration") {
            duration = ToLong(element.value);
        } else if (field == "charge") {
            std::string number = element.value;
            // In the "C" locale strtod stops at a comma, so "1,50" would read as 1 without this
            // step; with it the charge is 1.5.
            for (char& c : number)
                if (c == ',') c = '.';
            charge = std::strtod(number.c_str(), nullptr);
        } else if (field == "impulses") {
            impulses = ToLong(element.value);
        } else if (field == "date") {
            date = element.value;
        } else if (field == "time") {
            time = element.value;
        }
    }
    ChargeModel model;
    model.call.calling = calling;
    model.call.called = called;
    model.call.impulses = impulses;
    model.call.charge = charge;
    // Splits the seconds into whole hours, minutes and the rest before turning them into a
    // fraction of a day: 3601 gives 1, 0 and 1, hence 1/24 + 1/86400, about 0.041678.
    const int32_t hours = duration / 3600;
    const int32_t minutes = (duration - 3600 * hours) / 60;
    const int32_t seconds = duration - 3600 * hours - 60 * minutes;
    model.call.durationDays = 0.0 + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    // A charge is valid with a calling number, at least one of duration, impulses and charge not
    // zero, and a possible date and time. CallTime comes last, so callTime keeps its default when
    // an earlier condition fails.
    model.valid = !calling.empty() && !(duration == 0 && impulses == 0 && charge == 0.0) &&
                  CallTime(date, time, model.call.callTime);
    return model;
}

// Puts command, sequence and values in as given, without escaping. A caller that wants an
// ampersand in a value passes the entity, and the sequence is a text so that it need not be a
// number.
std::string MessageText(std::string_view command, std::string_view sequence, const std::vector<DataElement>& data) {
    std::string text = "<Msg Command=\"";
    text += command;
    text += "\" Sequence=\"";
    text += sequence;
    text += "\">";
    for (const DataElement& element : data)
        text += "<Data Field=\"" + element.field + "\" Value=\"" + element.value + "\"/>";
    return text + "</Msg>";
}

// Takes the first element whose name matches exactly, case included. A missing field and an empty
// value look the same to the caller.
std::string Written::Value(std::string_view field) const {
    for (const DataElement& element : data)
        if (element.field == field) return element.value;
    return {};
}

// Accepts one exact form only: the attributes in this order with single spaces between them, then
// the Data elements, and CR LF straight after the end tag. Bytes after that, such as a second
// message, make it fail. On false, out may be partly filled, so the result has to be tested before
// out is used.
bool ParseWritten(std::string_view bytes, Written& out) {
    out = Written{};
    std::string_view rest = bytes;
    std::string sequence;
    if (!Quoted(rest, "<Msg Command=\"", out.command) || !Quoted(rest, " Sequence=\"", sequence)) return false;
    // Allowing digits only rules out signs and blanks, and six of them give at most 999999, which
    // atoi can hold.
    if (sequence.empty() || sequence.size() > 6 || sequence.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out.sequence = std::atoi(sequence.c_str());
    if (rest.substr(0, 1) != ">") return false;
    rest.remove_prefix(1);
    while (rest.substr(0, 5) == "<Data") {
        DataElement element;
        if (!Quoted(rest, "<Data Field=\"", element.field) || !Quoted(rest, " Value=\"", element.value)) return false;
        if (rest.substr(0, 2) != "/>") return false;
        rest.remove_prefix(2);
        out.data.push_back(std::move(element));
    }
    return rest == "</Msg>\r\n";
}

// ---------------------------------------------------------------------------------------------
// The check

std::vector<std::string> CheckDay(const DayRecord& day) {
    // The counters below hold what the journal has shown so far, so the position of an entry
    // matters as much as its presence. They run over the whole day: a charge posted in one run and
    // again after a restart counts as posted twice.
    std::vector<std::string> problems;
    // Sequence n is found at sent[n - 1]. A number outside 1 to sent.size() names no message and
    // gives null, which the acknowledgement cases treat differently.
    auto message = [&](int32_t sequence) -> const ExchangeMessage* {
        if (sequence < 1 || static_cast<size_t>(sequence) > day.sent.size()) return nullptr;
        return &day.sent[sequence - 1];
    };
    // Indexed by Sequence, which starts at 1, hence the extra slot; slot 0 stays unused.
    std::vector<int> posts(day.sent.size() + 1, 0);
    std::vector<int> completions(day.requests.size(), 0);
    std::vector<int> statuses(day.requests.size(), 0);
    bool stopSeen = false;
    bool passAfterStop = false;
    for (const Entry& e : day.journal) {
        switch (e.type) {
            case Entry::Post: {
                // The loop does not stop at the first match, so the last one takes the count. A
                // script's valid charges therefore have to differ in at least one compared field,
                // or posts of two equal ones would both count for the later.
                const ExchangeMessage* match = nullptr;
                for (const ExchangeMessage& m : day.sent)
                    if (m.kind == MessageKind::ValidCharge && SameCall(m.call, e.call)) match = &m;
                if (match == nullptr) {
                    problems.push_back("posted a call that the exchange never sent as a valid charge: " +
                                       Describe(e.call));
                } else if (++posts[match->sequence] == 2) {
                    // Reported on the step from one to two only, so a charge posted five times
                    // gives one problem and not four.
                    problems.push_back("charge " + std::to_string(match->sequence) +
                                       " posted twice: " + Describe(e.call));
                }
                break;
            }
            case Entry::PositiveAck: {
                // The journal order proves that posting came first: posts is still 0 here if the
                // Post entry follows the acknowledgement, even when the charge is posted a moment
                // later. Status messages may be acknowledged positively without any condition.
                const ExchangeMessage* m = message(e.number);
                if (m == nullptr)
                    problems.push_back("positive acknowledgement of Sequence " + std::to_string(e.number) +
                                       ", which no message of the exchange carried");
                else if (m->kind == MessageKind::ValidCharge && posts[e.number] == 0)
                    problems.push_back("charge " + std::to_string(e.number) +
                                       " acknowledged positively before it was posted");
                else if (m->kind == MessageKind::InvalidCharge || m->kind == MessageKind::Unknown)
                    problems.push_back("positive acknowledgement of message " + std::to_string(e.number) +
                                       ", which is " +
                                       (m->kind == MessageKind::Unknown ? "an unknown command" : "an invalid charge"));
                break;
            }
            case Entry::NegativeAck: {
                // Refusing an invalid charge or an unknown command is accepted, and so is a number
                // that belongs to no message; only valid charges and status messages must not be
                // refused.
                const ExchangeMessage* m = message(e.number);
                if (m != nullptr && (m->kind == MessageKind::ValidCharge || m->kind == MessageKind::Status))
                    problems.push_back("negative acknowledgement of message " + std::to_string(e.number) + ", a " +
                                       (m->kind == MessageKind::Status ? "status message" : "valid charge"));
                break;
            }
            case Entry::AckEvent:
                // LogEventCb worked out the flag at the moment of logging, because lastWrite_
                // describes the latest check-in or check-out and changes with the next one.
                if (!e.flag)
                    problems.push_back(
                        "\"Primljen je ACK\" logged while the last check-in or check-out written was not accepted by "
                        "the exchange");
                break;
            case Entry::Fetch: break;
            case Entry::Complete:
                // RequestOf gives -1 for a record it cannot match. The break leaves the switch
                // before that number is used as an index.
                if (e.number < 0 || static_cast<size_t>(e.number) >= day.requests.size()) {
                    problems.push_back("CompleteRequest with a record that no fetch handed out");
                    break;
                }
                if (++completions[e.number] == 2)
                    problems.push_back("request " + std::to_string(e.number) + " completed twice");
                // For a request of unknown kind the status has to come before the completion, so a
                // SetRequestStatus later in the journal does not help.
                if (!day.requests[e.number].Known() && statuses[e.number] == 0)
                    problems.push_back("request " + std::to_string(e.number) +
                                       " of unknown kind completed without its status");
                // The flag says that the request was in fetched_ when the call came. After a
                // hand-back it has to be fetched again before it may be completed.
                if (!e.flag)
                    problems.push_back("request " + std::to_string(e.number) + " completed while not handed out");
                break;
            case Entry::Status:
                if (e.number < 0 || static_cast<size_t>(e.number) >= day.requests.size()) {
                    problems.push_back("SetRequestStatus with a record that no fetch handed out");
                    break;
                }
                ++statuses[e.number];
                if (day.requests[e.number].Known())
                    problems.push_back("status \"" + e.text + "\" given to request " + std::to_string(e.number) +
                                       " of a known kind");
                else if (e.text != "0003")
                    problems.push_back("status \"" + e.text + "\" instead of 0003");
                break;
            case Entry::HandBack: break;
            // What is known about stopping belongs to a single run, because PlayDay starts the
            // driver again after a stop that came before the day was over.
            case Entry::RunStart:
                stopSeen = false;
                passAfterStop = false;
                break;
            case Entry::StopAnswer: stopSeen = true; break;
            case Entry::LinkPoll:
                // PollLinkCb journals polls only while a stop is pending, and passAfterStop limits
                // the report to one for each run.
                if (stopSeen && !passAfterStop) {
                    passAfterStop = true;
                    problems.push_back("another pass began after StopRequested had answered non-zero");
                }
                break;
            case Entry::Timeout:
                // A timeout before the stop answer is accepted; only one that follows it in the
                // same run is a problem.
                if (stopSeen) problems.push_back("the timeout procedure ran for a stop request");
                break;
            case Entry::RunEnd:
                // When an exception ended the run, number still holds the -1 that PlayDay started
                // with, so the return value and the missing stop answer are not reported as well.
                if (e.flag)
                    problems.push_back("Run let an exception out");
                else if (e.number != 0)
                    problems.push_back("Run returned " + std::to_string(e.number));
                if (!e.flag && !stopSeen) problems.push_back("Run returned before StopRequested answered non-zero");
                break;
            case Entry::BadWrite:
                problems.push_back("WriteBytes with bytes that are not one whole message: " + e.text);
                break;
        }
    }
    if (day.cutShort) problems.push_back("the day did not end: charges unanswered or requests unserved");
    if (day.liveStrings != 0)
        problems.push_back(std::to_string(day.liveStrings) + " heap block(s) of string objects never released");
    if (day.heapOverflow) problems.push_back("more heap blocks live at once than the tracker holds");
    // What is missing counts only for a day that was meant to finish and did. In a day cut short,
    // missing posts and completions follow from the cut, which has its own line above.
    if (day.mustFinish && !day.cutShort) {
        for (const ExchangeMessage& m : day.sent)
            if (m.kind == MessageKind::ValidCharge && posts[m.sequence] == 0)
                problems.push_back("charge " + std::to_string(m.sequence) + " never posted: " + Describe(m.call));
        for (size_t id = 0; id < day.requests.size(); ++id)
            if (completions[id] == 0) problems.push_back("request " + std::to_string(id) + " never completed");
    }
    return problems;
}

// ---------------------------------------------------------------------------------------------
// The host

struct HotelHost::Scope {
    HotelHost& host;
    // Opened at the start of each callback. The clock moves by 1 ms a call, so time passes even
    // for a driver that never waits. The destructor raises calls_, so during a callback it still
    // holds the number of calls before it, the value that ScriptedDay::Choose compares with
    // faultPosition.
    explicit Scope(HotelHost& h) : host(h) {
        ++gAllocation.hostDepth;
        host.clockMs += 1;
        // From the limit on, StopRequested answers 1, which lets the driver end in its ordinary
        // way. The stop is journaled only if it was not pending already, so a run has one
        // StopAnswer at most. Only a driver that goes on for another 100000 calls is ended by the
        // exception.
        if (host.calls_ >= host.callLimit) {
            host.cut_ = true;
            if (!host.stop_) host.day_.journal.push_back({Entry::StopAnswer});
            host.stop_ = true;
            if (host.calls_ >= host.callLimit + 100000) {
                // The destructor does not run for an object whose constructor throws, so the depth
                // has to be lowered by hand here.
                --gAllocation.hostDepth;
                throw DayAbort{};
            }
        }
    }
    ~Scope() {
        --gAllocation.hostDepth;
        ++host.calls_;
    }
};

HotelHost::HotelHost(Director& director) : director_(director) {
    // The instance pointer is the host's own address and is turned back by Self. The host must
    // therefore stay at that address for as long as the record is in use.
    record_.InstanceName = reinterpret_cast<PbxInstance>(this);
    record_.LookupGuest = &LookupGuestCb;
    record_.FetchRequest = &FetchRequestCb;
    record_.CompleteRequest = &CompleteRequestCb;
    record_.SetRequestStatus = &SetRequestStatusCb;
    record_.ReadByte = &ReadByteCb;
    record_.WriteBytes = &WriteBytesCb;
    record_.StopRequested = &StopRequestedCb;
    record_.PostCallCharge = &PostCallChargeCb;
    record_.LogEvent = &LogEventCb;
    record_.SetLinkAlarm = &SetLinkAlarmCb;
    record_.PollLink = &PollLinkCb;
    record_.ResetLink = &ResetLinkCb;
    record_.TraceTag = "hotel";
    record_.TraceNumber = 1;
}

HotelHost& HotelHost::Self(PbxInstance instance) { return *reinterpret_cast<HotelHost*>(const_cast<char*>(instance)); }

// Runs the driver again and again on the same state until the day is over or cut. Heap tracking
// spans all the runs, so a block allocated in one run and released in a later one does not count
// as left over.
void HotelHost::PlayDay(pbx::DriverState& state) {
    heap::Start();
    for (int run = 0;; ++run) {
        day_.journal.push_back({Entry::RunStart});
        stop_ = false;
        int32_t result = -1;
        bool threw = false;
        // Armed around the driver's run alone and switched off before the journal entries below
        // are made.
        gAllocation.armed = true;
        try {
            result = pbx::RunDriver(record_, state, *this);
        } catch (const DayAbort&) {
            // DayAbort ends the whole day. Another exception ends only this run: the journal notes
            // it, and the loop starts the driver again if work is left.
            threw = true;
            cut_ = true;
        } catch (...) {
            threw = true;
        }
        gAllocation.armed = false;
        Entry end{Entry::RunEnd};
        end.number = result;
        end.flag = threw;
        day_.journal.push_back(end);
        // A request fetched and not completed stays the host's: a restarted driver gets it again.
        for (auto it = fetched_.rbegin(); it != fetched_.rend(); ++it) {
            // Walking backwards while pushing to the front keeps the order: with 3 and 4 fetched
            // and 5 still queued, 4 goes in first and then 3, giving 3, 4, 5.
            queue_.push_front(*it);
            Entry back{Entry::HandBack};
            back.number = *it;
            day_.journal.push_back(back);
        }
        fetched_.clear();
        if (cut_ || DayOver()) break;
        // Bounds a day in which each run ends without getting any further; run counts from 0, so
        // this is reached after the 1001st run.
        if (run >= 1000) {
            cut_ = true;
            break;
        }
    }
    day_.cutShort = cut_;
    day_.heapOverflow = heap::Overflowed();
    day_.liveStrings = heap::Stop();
}

bool HotelHost::Override(Callback callback, int32_t& answer) { return director_.Choose(*this, callback, answer); }

// Each callback logs once, before its Scope closes, so the entries follow the order in which
// calls_ counts. That lets a caller use an entry's place in the list to choose a later
// faultPosition.
void HotelHost::Logged(Callback callback, int32_t answer) {
    if (callLog != nullptr) callLog->emplace_back(callback, answer);
}

// The script must have nothing left to play, no bytes or poll answers may be waiting, and requests
// and charges must be settled. Status messages and unknown commands left unacknowledged do not
// hold the day open. A cut day is over at once.
bool HotelHost::DayOver() const {
    return cut_ ||
           (director_.Finished(*this) && line_.empty() && polls_.empty() && RequestsDone() && AllChargesAnswered());
}

// Either kind of acknowledgement settles a charge here; whether it was the right kind is for
// CheckDay to say.
bool HotelHost::AllChargesAnswered() const {
    for (const ExchangeMessage& m : day_.sent)
        if ((m.kind == MessageKind::ValidCharge || m.kind == MessageKind::InvalidCharge) && !m.answered) return false;
    return true;
}

// Only records the message; it reaches the driver when DeliverFrame or a resend puts it on the
// line. CheckDay looks messages up by sent[sequence - 1], so the number has to agree with the
// place in the list.
int32_t HotelHost::NewRawMessage(MessageKind kind, std::string text) {
    ExchangeMessage m;
    m.sequence = NextSequence();
    m.kind = kind;
    m.text = std::move(text);
    day_.sent.push_back(std::move(m));
    return day_.sent.back().sequence;
}

int32_t HotelHost::NewMessage(MessageKind kind, std::string_view command, const std::vector<DataElement>& data) {
    // The number is asked for here for the text and again in NewRawMessage for the record. Both
    // must be equal, so no message may be added between the two.
    return NewRawMessage(kind, MessageText(command, std::to_string(NextSequence()), data));
}

int32_t HotelHost::NewCharge(const std::vector<DataElement>& data) {
    // The data itself decides whether the charge is valid, so a script cannot label one wrongly.
    // The modelled call is added through back(), since NewMessage has just put the message there.
    const ChargeModel model = ModelCharge(data);
    const int32_t sequence = NewMessage(model.valid ? MessageKind::ValidCharge : MessageKind::InvalidCharge,
                                        "PostCharge", data);
    day_.sent.back().call = model.call;
    return sequence;
}

void HotelHost::Deliver(std::string_view bytes) {
    for (char c : bytes) line_.push_back({0, static_cast<unsigned char>(c)});
}

// Queued among the bytes, this makes one ReadByte answer without a byte at exactly this place; the
// bytes behind it follow on the next calls.
void HotelHost::NoByte(int32_t answer) { line_.push_back({answer, 0}); }

void HotelHost::Push(const std::string& text) {
    if (echo) std::fprintf(stderr, "[%lld] exchange sends: %s\n", static_cast<long long>(calls_), text.c_str());
    Deliver(std::string{kStx, '0', '1'} + text + kEtx);
}

void HotelHost::DeliverFrame(const std::vector<int32_t>& sequences, const std::vector<size_t>& pauses) {
    std::vector<std::string> texts;
    for (int32_t sequence : sequences) texts.push_back(day_.sent[sequence - 1].text);
    DeliverTexts(texts, pauses);
}

// Builds one frame: STX, two characters, the texts separated and ended by CR LF, then ETX. A pause
// is an offset into the whole frame and falls before the byte at that offset, so 1 means right
// after STX. The offsets must ascend; one lower than its predecessor is never reached and holds up
// those behind it. Equal offsets give several pauses in a row.
void HotelHost::DeliverTexts(const std::vector<std::string>& texts, const std::vector<size_t>& pauses) {
    std::string frame{kStx, '0', '1'};
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) frame += "\r\n";
        frame += texts[i];
    }
    frame += "\r\n";
    frame += kEtx;
    if (echo)
        std::fprintf(stderr, "[%lld] exchange frame (%zu pauses): %s\n", static_cast<long long>(calls_), pauses.size(),
                     frame.c_str() + 3);
    size_t pause = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        while (pause < pauses.size() && pauses[pause] == i) {
            NoByte(static_cast<int32_t>(2 + pause % 3));  // 1 is the quiet line's answer
            ++pause;
        }
        line_.push_back({0, static_cast<unsigned char>(frame[i])});
    }
}

// Sends the same texts with the same Sequences again, each in a frame of its own. A charge whose
// acknowledgement failed to get through thus reaches the driver twice, while CheckDay allows it to
// be posted once.
void HotelHost::ResendUnanswered() {
    for (const ExchangeMessage& m : day_.sent)
        if ((m.kind == MessageKind::ValidCharge || m.kind == MessageKind::InvalidCharge) && !m.answered) Push(m.text);
}

// The id is the index into day_.requests, which only grows here. queue_, fetched_, the journal and
// LookupKey all refer to a request by it, so entries must not be removed or reordered.
int HotelHost::QueueRequest(std::string code, std::string room, Answer answer) {
    day_.requests.push_back({std::move(code), std::move(room), answer});
    const int id = static_cast<int>(day_.requests.size()) - 1;
    queue_.push_back(id);
    return id;
}

// Outage(3) queues -1, -1, -1 and then 1. Each poll takes one answer, and once they are used up
// PollLinkCb goes back to 0.
void HotelHost::Outage(int polls) {
    for (int i = 0; i < polls; ++i) polls_.push_back(-1);
    polls_.push_back(1);
}

// Derived from clockMs, so local time and the monotonic clock move together. The date is fixed and
// the hour wraps: at 90000000 ms it is 01:00 on the same date, not on the next.
pbx::LocalDateTime HotelHost::LocalNow() {
    const int64_t seconds = clockMs / 1000;
    pbx::LocalDateTime t{2024, 5, 22, 0, 0, 0};
    t.hour = static_cast<int>(seconds / 3600 % 24);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

bool HotelHost::ExecutablePath(std::string& path) {
    path = "/opt/hotel/bin/frontdesk";
    return true;
}

// The 2 added to each line stands for its line end. One total serves all paths, so the limit
// applies to the day's lines together.
pbx::AppendResult HotelHost::AppendLine(const std::string&, std::string_view bytes, uint64_t limit) {
    // Counted, not kept: the trace file's content is not what this day checks.
    if (traceBytes + bytes.size() + 2 > limit) return pbx::AppendResult::kOverLimit;
    ++traceLines;
    traceBytes += bytes.size() + 2;
    return pbx::AppendResult::kWritten;
}

void HotelHost::OnWrite(const Written& message) {
    if (message.command == "Acknowledgment") {
        // A Sequence outside the recorded messages is ignored here; WriteBytesCb has already
        // journaled it for CheckDay.
        if (message.sequence >= 1 && static_cast<size_t>(message.sequence) <= day_.sent.size())
            day_.sent[message.sequence - 1].answered = true;
        return;
    }
    if (message.command == "CheckIn" || message.command == "CheckOut") AnswerCheck(message);
}

// With check-in 5 left silent and check-out 6 written next, the line gets the acknowledgement of 5
// first and then the answer to 6. The driver must therefore match by Sequence and not take the
// first acknowledgement that arrives.
void HotelHost::AnswerCheck(const Written& message) {
    // A check-in left unanswered is answered late, ahead of the next answer.
    for (int32_t late : lateAnswers_) Push(Acknowledgment(late, true));
    lateAnswers_.clear();
    switch (director_.AnswerTo(*this, message)) {
        case Answer::Accept:
            // Set in this case alone. Late, refused and wrongly numbered answers leave it false,
            // so an ACK event the driver logs on the strength of one of those is reported by
            // CheckDay.
            lastWrite_.accepted = true;
            Push(Acknowledgment(message.sequence, true));
            break;
        case Answer::Refuse: Push(Acknowledgment(message.sequence, false)); break;
        case Answer::Silent: lateAnswers_.push_back(message.sequence); break;
        case Answer::WrongSequence: Push(Acknowledgment(message.sequence + kWrongSequenceOffset, true)); break;
    }
}

// Answers 0 in each case; an unknown room shows only in the guest record being left unfilled. An
// override counts as "no guest" whatever its answer is. The log holds 1 for an unfilled record, so
// it can differ from the value returned.
int32_t PBXLINK_CALL HotelHost::LookupGuestCb(PbxInstance instance, PbxString room, GuestRecord* guest) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    const std::string roomText = PbxStringText(&room);
    PbxStringRelease(&room);  // passed by value: the host's to release
    int32_t answer = 0;
    const bool empty = self.Override(Callback::LookupGuest, answer);
    auto it = self.guests_.find(roomText);
    const bool fill = !empty && it != self.guests_.end() && guest != nullptr;
    if (fill) {
        PbxStringAssign(&guest->GuestNumber, it->second.guestNumber.c_str());
        PbxStringAssign(&guest->FirstName, it->second.firstName.c_str());
        PbxStringAssign(&guest->LastName, it->second.lastName.c_str());
        PbxStringAssign(&guest->Language, it->second.language.c_str());
    }
    self.Logged(Callback::LookupGuest, fill ? 0 : 1);
    return 0;
}

int32_t PBXLINK_CALL HotelHost::FetchRequestCb(PbxInstance instance, RequestRecord* request) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    int32_t answer = 1;
    // An override that chooses 0 does not end here but goes on to the ordinary fetch, since a
    // success without a filled record would mean nothing.
    if (self.Override(Callback::FetchRequest, answer) && answer != 0) {
        // The host has nothing for the driver now; the queue keeps its requests.
    } else if (self.queue_.empty() || request == nullptr) {
        answer = 1;
    } else {
        const int id = self.queue_.front();
        self.queue_.pop_front();
        // The request stays in fetched_ until CompleteRequest names it; otherwise PlayDay puts it
        // back in the queue when the run ends.
        self.fetched_.push_back(id);
        const RequestInfo& info = self.day_.requests[id];
        PbxStringAssign(&request->RequestCode, info.code.c_str());
        PbxStringAssign(&request->RoomNumber, info.room.c_str());
        request->LookupKey = id + kRequestKeyBase;
        Entry fetch{Entry::Fetch};
        fetch.number = id;
        self.day_.journal.push_back(fetch);
        answer = 0;
    }
    self.Logged(Callback::FetchRequest, answer);
    return answer;
}

namespace {

// The request a record handed back names, or -1 when its fields are not those of any request.
int RequestOf(const DayRecord& day, const RequestRecord* request) {
    // Code and room are compared as well as the key, so a record the driver has altered does not
    // pass for the request. Key 1000 is request 0, while a key left at 0 gives -1000 and so -1.
    if (request == nullptr) return -1;
    const int id = request->LookupKey - kRequestKeyBase;
    if (id < 0 || static_cast<size_t>(id) >= day.requests.size()) return -1;
    const RequestInfo& info = day.requests[id];
    if (info.code != PbxStringText(&request->RequestCode) || info.room != PbxStringText(&request->RoomNumber))
        return -1;
    return id;
}

}  // namespace

int32_t PBXLINK_CALL HotelHost::CompleteRequestCb(PbxInstance instance, RequestRecord* request) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    Entry complete{Entry::Complete};
    complete.number = RequestOf(self.day_, request);
    // The request leaves fetched_ before the answer is chosen. Even if an override makes this call
    // fail, the request counts as completed and is not handed out again.
    for (auto it = self.fetched_.begin(); it != self.fetched_.end(); ++it) {
        if (*it == complete.number) {
            self.fetched_.erase(it);
            complete.flag = true;
            break;
        }
    }
    self.day_.journal.push_back(complete);
    int32_t answer = 0;
    self.Override(Callback::CompleteRequest, answer);
    self.Logged(Callback::CompleteRequest, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::SetRequestStatusCb(PbxInstance instance, const char* status, RequestRecord* request) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    Entry entry{Entry::Status};
    // Giving a status does not take the request out of fetched_; it still has to be completed. The
    // entry is made whatever the answer turns out to be.
    entry.number = RequestOf(self.day_, request);
    entry.text = status ? status : "";
    self.day_.journal.push_back(entry);
    int32_t answer = 0;
    self.Override(Callback::SetRequestStatus, answer);
    self.Logged(Callback::SetRequestStatus, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::ReadByteCb(PbxInstance instance, unsigned char* byte) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    int32_t answer = 0;
    // An overridden failure returns before the line is touched, so the waiting bytes are kept for
    // later reads. Answer -99 is the one failure that does not add the idle time to the clock.
    if (self.Override(Callback::ReadByte, answer) && answer != 0) {
        if (answer != -99) self.clockMs += self.idleReadMs;
        self.Logged(Callback::ReadByte, answer);
        return answer;
    }
    // The director is asked only when nothing is waiting and no stop is pending, which keeps new
    // work from being started for a driver about to end. It may queue bytes, so the line is tested
    // again afterwards.
    if (self.line_.empty() && !self.stop_) self.director_.Quiet(self);
    if (self.line_.empty()) {
        answer = 1;
    } else {
        const LineItem item = self.line_.front();
        self.line_.pop_front();
        answer = item.answer;
        // The caller's byte is written only with answer 0; during a pause it keeps its old value.
        if (answer == 0 && byte != nullptr) *byte = item.byte;
    }
    if (answer != 0 && answer != -99) self.clockMs += self.idleReadMs;
    self.Logged(Callback::ReadByte, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::WriteBytesCb(PbxInstance instance, const char* bytes, int32_t count) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    // A null pointer or a count of 0 or less gives an empty text, which does not parse and is
    // journaled as a bad write.
    const std::string text(bytes ? bytes : "", bytes && count > 0 ? static_cast<size_t>(count) : 0);
    Written message;
    const bool parsed = ParseWritten(text, message);
    if (!parsed) {
        Entry bad{Entry::BadWrite};
        bad.text = text;
        self.day_.journal.push_back(bad);
    } else if (message.command == "Acknowledgment") {
        // Journaled before the answer is chosen, so an acknowledgement whose write fails is still
        // judged. The charge then stays unanswered and is sent again, and the driver has to
        // acknowledge it once more.
        Entry ack{message.Value("Success") == "TRUE" ? Entry::PositiveAck : Entry::NegativeAck};
        ack.number = message.sequence;
        self.day_.journal.push_back(ack);
    }
    int32_t answer = 0;
    self.Override(Callback::WriteBytes, answer);
    // This has to come before OnWrite, where AnswerCheck may set accepted; afterwards it would
    // wipe out that result. A check-in whose write failed also resets it, and nothing then sets it
    // to accepted.
    if (parsed && (message.command == "CheckIn" || message.command == "CheckOut")) self.lastWrite_ = {true, false};
    if (self.echo)
        std::fprintf(stderr, "[%lld] driver writes (answer %d): %s", static_cast<long long>(self.calls_), answer,
                     text.c_str());
    // A write the host failed never reaches the exchange.
    if (parsed && answer == 0) self.OnWrite(message);
    self.Logged(Callback::WriteBytes, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::StopRequestedCb(PbxInstance instance) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    // A host that asked to stop goes on asking until Run has returned; the first answer is the one
    // the check needs.
    if (!self.stop_) {
        // stop_ holds until PlayDay starts the next run, so the journal gets one StopAnswer
        // however often the driver asks. The override can stop a run early; otherwise the end of
        // the day does.
        int32_t answer = 0;
        if ((self.Override(Callback::StopRequested, answer) && answer != 0) || self.DayOver()) {
            self.stop_ = true;
            self.day_.journal.push_back({Entry::StopAnswer});
        }
    }
    self.Logged(Callback::StopRequested, self.stop_ ? 1 : 0);
    return self.stop_ ? 1 : 0;
}

int32_t PBXLINK_CALL HotelHost::PostCallChargeCb(PbxInstance instance, int32_t kind, const DateTimeValue* callTime,
                                                 const DateTimeValue* callTimeAgain, const DateTimeSpanValue* duration,
                                                 const char* callingNumber, int32_t impulses, double charge,
                                                 const char* calledNumber) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    Entry post{Entry::Post};
    post.call.kind = kind;
    // Null pointers are recorded as -1 or an empty text, so the journal can hold such a call and
    // CheckDay compares it like any other.
    post.call.callTime = callTime ? callTime->value : -1.0;
    post.call.callTimeStatus = callTime ? callTime->status : -1;
    // Compares the addresses and not the values: the driver is expected to pass one and the same
    // time object for both parameters.
    post.call.sameTimePointer = callTime == callTimeAgain;
    post.call.durationDays = duration ? duration->value : -1.0;
    post.call.durationStatus = duration ? duration->status : -1;
    post.call.calling = callingNumber ? callingNumber : "";
    post.call.impulses = impulses;
    post.call.charge = charge;
    post.call.called = calledNumber ? calledNumber : "";
    // Journaled before the answer is chosen, so a post that the host answers with a failure still
    // counts as posted, and a second attempt is reported as a duplicate.
    self.day_.journal.push_back(std::move(post));
    int32_t answer = 0;
    self.Override(Callback::PostCallCharge, answer);
    self.Logged(Callback::PostCallCharge, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::LogEventCb(PbxInstance instance, const DateTimeValue*, const char* text) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    const std::string_view event = text ? text : "";
    // The driver's event texts are the only sign of these two moments. The acknowledgement has to
    // match in full, while the timeout is known by its first 24 bytes, so more text may follow it.
    if (event == "Primljen je ACK") {
        Entry ack{Entry::AckEvent};
        ack.flag = self.lastWrite_.any && self.lastWrite_.accepted;
        self.day_.journal.push_back(ack);
    } else if (event.substr(0, 24) == "Istek vremena za odgovor") {
        self.day_.journal.push_back({Entry::Timeout});
    }
    int32_t answer = 0;
    self.Override(Callback::LogEvent, answer);
    self.Logged(Callback::LogEvent, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::SetLinkAlarmCb(PbxInstance instance, int32_t) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    int32_t answer = 0;
    self.Override(Callback::SetLinkAlarm, answer);
    self.Logged(Callback::SetLinkAlarm, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::PollLinkCb(PbxInstance instance) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    if (self.stop_) self.day_.journal.push_back({Entry::LinkPoll});  // only a poll after a stop matters
    int32_t answer = 0;
    // An overridden poll takes nothing from polls_, so a queued outage keeps its full length and
    // only starts later.
    if (!self.Override(Callback::PollLink, answer)) {
        if (!self.polls_.empty()) {
            answer = self.polls_.front();
            self.polls_.pop_front();
        }
    }
    if (answer == -1) self.clockMs += 50;
    self.Logged(Callback::PollLink, answer);
    return answer;
}

int32_t PBXLINK_CALL HotelHost::ResetLinkCb(PbxInstance instance) {
    HotelHost& self = Self(instance);
    Scope scope(self);
    // After a reset the exchange sends again what it still waits to have acknowledged.
    self.ResendUnanswered();
    // The override comes after the resend, so the exchange repeats its charges even when the reset
    // is made to answer with a failure.
    int32_t answer = 0;
    self.Override(Callback::ResetLink, answer);
    self.Logged(Callback::ResetLink, answer);
    return answer;
}

// ---------------------------------------------------------------------------------------------
// The scripted day

namespace {

// An empty calling number, date or time leaves the whole element out instead of sending it blank;
// the other four elements are always written.
std::vector<DataElement> Call(const char* calling, const char* called, const char* duration, const char* charge,
                              const char* impulses, const char* date, const char* time) {
    std::vector<DataElement> data;
    if (*calling) data.push_back({"CallingNumber", calling});
    data.push_back({"CalledNumber", called});
    data.push_back({"Duration", duration});
    data.push_back({"Charge", charge});
    data.push_back({"Impulses", impulses});
    if (*date) data.push_back({"Date", date});
    if (*time) data.push_back({"Time", time});
    return data;
}

int32_t Status(HotelHost& h, const char* command, const char* room) {
    return h.NewMessage(MessageKind::Status, command, {{"Room", room}, {"Status", "1"}});
}

}  // namespace

ScriptedDay::ScriptedDay() {
    // Quiet plays the steps in this order, one for each quiet moment. A step only queues requests,
    // frames or poll answers; the driver meets them in its next calls. The leading flag makes a
    // step wait until the requests queued before it are done.
    steps_ = {
        {false,
         [](HotelHost& h) {
             // Room 101 checks in here and is accepted; a later step checks it out and is refused.
             // AnswerTo tells the two apart by code, so both can be queued for one room.
             h.QueueRequest("66", "101", Answer::Accept);
             h.QueueRequest("55", "104");
         }},
        {false,
         [](HotelHost& h) {
             h.DeliverFrame({h.NewCharge(Call("101", "0912345671", "75", "1.50", "3", "2024-05-22", "08:01:10"))});
         }},
        // Several messages in one frame.
        {false,
         [](HotelHost& h) {
             const int32_t a = Status(h, "RoomStatus", "101");
             const int32_t b = h.NewCharge(Call("102", "0998877662", "300", "4.20", "10", "2024-05-22", "08:05:00"));
             const int32_t c = Status(h, "WakeUpStatus", "102");
             h.DeliverFrame({a, b, c});
         }},
        // A frame that arrives in pieces: right after STX, between the two bytes after it, before
        // the text, inside an attribute and inside the end marker.
        {false,
         [](HotelHost& h) {
             const int32_t a = h.NewCharge(Call("103", "0038514803", "45", "0.90", "1", "2024-05-22", "08:07:30"));
             // The 3 covers STX and the two characters after it. The text ends with the six
             // characters of the end tag, so end - 3 falls between its "M" and "s".
             const size_t end = 3 + h.Day().sent[a - 1].text.size();  // offset of the CR after the text
             h.DeliverFrame({a}, {1, 2, 3, 40, 120, end - 3});
         }},
        {false,
         [](HotelHost& h) {
             // The first has no calling number, the second has neither duration, charge nor
             // impulses. Both are modelled as invalid, so a positive acknowledgement of either is
             // a problem.
             const int32_t noRoom = h.NewCharge(Call("", "0911111111", "20", "0.30", "1", "2024-05-22", "08:09:00"));
             const int32_t nothing = h.NewCharge(Call("101", "0922222222", "0", "0.00", "0", "2024-05-22", "08:09:30"));
             h.DeliverFrame({noRoom, nothing});
         }},
        {false,
         [](HotelHost& h) {
             // Nothing waits for an answer to this message, but acknowledging it positively is
             // reported.
             h.DeliverFrame({h.NewMessage(MessageKind::Unknown, "FaxStatus", {{"Room", "101"}})});
         }},
        {true, [](HotelHost& h) { h.Outage(3); }},
        // The exchange will not answer this check-in until its next answer.
        {false, [](HotelHost& h) { h.QueueRequest("76", "102", Answer::Silent); }},
        {false,
         [](HotelHost& h) {
             h.DeliverFrame({h.NewCharge(Call("101", "0915550004", "600", "12.00", "25", "2024-05-22", "09:10:00"))});
         }},
        {true, [](HotelHost& h) { h.QueueRequest("77", "101", Answer::Refuse); }},
        {false,
         [](HotelHost& h) {
             const int32_t a = Status(h, "GuestTextMessageDeliviered", "103");
             const int32_t b = Status(h, "GuestTextMessageDeleted", "103");
             const int32_t c = Status(h, "GuestBillRequest", "102");
             // 2017 was not a leap year, so CallTime turns 29 February down and the charge is
             // invalid although its other fields are in order.
             const int32_t d = h.NewCharge(Call("102", "0913333333", "30", "0.40", "1", "2017-02-29", "09:30:00"));
             h.DeliverFrame({a, b, c, d});
         }},
        {true, [](HotelHost& h) { h.QueueRequest("67", "103", Answer::Accept); }},
        {false,
         [](HotelHost& h) {
             const int32_t a = h.NewCharge(Call("102", "0125550005", "61", "0.75", "2", "2024-05-22", "10:00:59"));
             const int32_t b = Status(h, "RoomStatus", "103");
             // Adds the 3 leading bytes, the first text and its CR LF. The pauses then fall
             // between CR and LF, just before the second text, after its first character and 30
             // bytes into it.
             const size_t second = 3 + h.Day().sent[a - 1].text.size() + 2;  // where the second text starts
             h.DeliverFrame({a, b}, {90, second - 1, second, second + 1, second + 30});
         }},
        {false,
         [](HotelHost& h) {
             const int32_t a = h.NewCharge(Call("103", "0915550006", "3601", "20.10", "44", "2024-05-22", "11:30:00"));
             // Hour 24 is out of range for CallTime, so this charge is invalid while its neighbour
             // in the same frame has to be posted.
             const int32_t b = h.NewCharge(Call("103", "0914444444", "10", "0.10", "1", "2024-05-22", "24:00:00"));
             h.DeliverFrame({a, b});
         }},
    };
}

void ScriptedDay::Guests(HotelHost& host) {
    // The names carry single bytes above 0x7F. The literals are split because a hex escape takes
    // in each hex digit that follows, so "\xF0" joined to "evi" would swallow the "e". Room 104
    // has a request but no guest here, and room 102 has an empty language.
    host.SetGuest("101", {"1001",
                          "\x8A"
                          "ime",
                          "\xD0"
                          "ur"
                          "\xF0"
                          "evi"
                          "\xE6",
                          "HR"});
    host.SetGuest("102", {"1002", "Ana",
                          "Kova"
                          "\xE8",
                          ""});
    host.SetGuest("103", {"1003", "John", "Smith", "EN"});
}

void ScriptedDay::Quiet(HotelHost& host) {
    // Unanswered charges come before new steps: the exchange repeats them at each quiet moment
    // until they are acknowledged. The script therefore cannot run ahead of a driver that has lost
    // one.
    if (!host.AllChargesAnswered()) {
        host.ResendUnanswered();
        return;
    }
    if (next_ >= steps_.size()) return;
    // Returning without a step leaves the line empty, so ReadByte answers 1 and the driver has
    // time to serve its requests.
    if (steps_[next_].afterRequests && !host.RequestsDone()) return;
    steps_[next_++].play(host);
}

Answer ScriptedDay::AnswerTo(HotelHost& host, const Written& message) {
    const bool checkIn = message.command == "CheckIn";
    const std::string room = message.Value("Room");
    // The first request of the day with this room and direction decides, so a second check-in of
    // the same room would get the first one's answer. For room 101 a check-in finds "66" and is
    // accepted, a check-out finds "77" and is refused. A message without a request is accepted.
    for (const RequestInfo& request : host.Day().requests) {
        const bool in = request.code == "66" || request.code == "76";
        const bool out = request.code == "67" || request.code == "77";
        if (request.room == room && ((checkIn && in) || (!checkIn && out))) return request.answer;
    }
    return Answer::Accept;
}

bool ScriptedDay::Choose(HotelHost& host, Callback, int32_t& answer) {
    // Replaces the answer of a single call, whichever callback it is. A position the count never
    // reaches leaves the whole day undisturbed.
    if (host.Calls() != faultPosition) return false;
    answer = faultAnswer;
    return true;
}

std::vector<std::string> PlayScriptedDay(int64_t faultPosition, int32_t faultAnswer,
                                         std::vector<std::pair<Callback, int32_t>>* callLog, DayRecord* record) {
    // The host keeps a reference to the script, so the script is declared first and outlives it.
    ScriptedDay script;
    script.faultPosition = faultPosition;
    script.faultAnswer = faultAnswer;
    HotelHost host(script);
    ScriptedDay::Guests(host);
    host.callLog = callLog;
    // One state serves all the runs of the day, so what the driver remembers carries over a
    // restart, while each scripted day begins with a new one.
    pbx::DriverState state;
    host.PlayDay(state);
    std::vector<std::string> problems = CheckDay(host.Day());
    // Copied out because the host, which owns the record, ends with this function.
    if (record != nullptr) *record = host.Day();
    return problems;
}

}  // namespace pbxtest::hotel
