// SPDX-License-Identifier: MIT
// The whole driver under fuzzing: Run plays a hotel day whose exchange traffic, requests and
// guests come from the first part of the input and whose callback failures (line errors, failed
// writes, outages, empty lookups, stop requests) come from the rest, each at a callback position
// the input chooses. The day is then played out cleanly and checked whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/hotel_day.h"

namespace {

using namespace pbxtest::hotel;

struct Stream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // Up to n bytes, none of them zero (texts cross the host boundary zero-terminated).
    std::string Text(size_t n) {
        std::string out;
        for (size_t i = 0; i < n && !Empty(); ++i) {
            const char c = static_cast<char>(Byte());
            out += c == '\0' ? ' ' : c;
        }
        return out;
    }
};

// Charges beyond this many would outrun the driver's memory of posted charges; the exchange
// of a real day retransmits long before.
constexpr int kMaxCharges = 200;

const char* const kCallingNumbers[] = {"101", "102", "7", "0", "1203", "", "  5", "abc"};
const char* const kDates[] = {"2024-05-22", "2016-02-29", "2017-02-29", "2024-5-22",  "2024-13-01", "2024-00-10",
                              "1999-12-31", "9999-12-31", "",           "2024-04-31", "20240522",   "2024-05-2"};
const char* const kTimes[] = {"08:01:10", "23:59:59", "24:00:00", "12:34", "12:60:00", "00:00:00", "", "7", "12:00:60"};
const char* const kCharges[] = {"1.50", "0,75", "0.00", "-2.00", "12", "0.01", "", "3.999"};
const char* const kStatusCommands[] = {
    "RoomStatus", "WakeUpStatus", "GuestTextMessageDeliviered", "GuestTextMessageDeleted", "GuestBillRequest",
    "roomstatus", "WAKEUPSTATUS"};
const char* const kUnknownCommands[] = {"FaxStatus", "RoomStatu", "GuestTextMessageDelivered", "PostCharges",
                                        "",          "Check In",  "GuestBillRequests",         "Ack"};
const char* const kRequestCodes[] = {"66", "76", "77", "67", "55", "", "066", "7", "66 "};

std::string Number(Stream& in, int digits) {
    std::string out;
    const int n = in.Byte() % (digits + 1);
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + in.Byte() % 10);
    return out.empty() ? "0" : out;
}

std::string FieldName(const char* name, uint8_t style) {
    std::string out = name;
    if (style & 1)
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (style & 2)
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <size_t N>
const char* Pick(Stream& in, const char* const (&table)[N]) {
    return table[in.Byte() % N];
}

class FuzzDay final : public Director {
public:
    FuzzDay(Stream script, Stream faults) : script_(script), faults_(faults) { ScheduleFault(); }

    void Quiet(HotelHost& host) override {
        if (!host.AllChargesAnswered()) {
            host.ResendUnanswered();
            return;
        }
        if (script_.Empty()) return;
        Play(host, script_.Byte());
    }
    bool Finished(const HotelHost&) const override { return script_.Empty() && nextFault_ < 0; }
    Answer AnswerTo(HotelHost& host, const Written&) override {
        const int id = host.LastFetched();
        return id < 0 ? Answer::Accept : host.Day().requests[id].answer;
    }
    bool Choose(HotelHost& host, Callback callback, int32_t& answer) override {
        if (nextFault_ < 0 || host.Calls() < nextFault_) return false;
        const uint8_t code = faultCode_;
        ScheduleFault();
        if (host.echo)
            std::fprintf(stderr, "[%lld] failure %u at %s\n", static_cast<long long>(host.Calls()), code,
                         CallbackName(callback));
        switch (callback) {
            case Callback::ReadByte: answer = code & 1 ? -99 : 2 + (code >> 1) % 4; break;
            case Callback::WriteBytes: answer = code & 1 ? -99 : 5; break;
            case Callback::PollLink: answer = code & 1 ? -1 : 1; break;
            case Callback::FetchRequest: answer = 1; break;
            case Callback::LookupGuest: answer = 1; break;
            case Callback::StopRequested: answer = 1; break;
            default: answer = -99; break;
        }
        return true;
    }

private:
    // The next failure: a distance in callbacks and a code the callback there reads its answer from.
    void ScheduleFault() {
        if (faults_.Empty()) {
            nextFault_ = -1;
            return;
        }
        const int64_t distance = faults_.Byte() | ((faults_.Byte() & 0x0F) << 8);
        faultCode_ = faults_.Byte();
        nextFault_ = (nextFault_ < 0 ? 0 : nextFault_) + distance + 1;
    }

    std::vector<size_t> Pauses(size_t frameSize) {
        std::vector<size_t> pauses;
        const int n = script_.Byte() % 4;
        for (int i = 0; i < n; ++i) pauses.push_back(script_.Byte() * frameSize / 256);
        std::sort(pauses.begin(), pauses.end());
        return pauses;
    }

    std::vector<DataElement> ChargeData(bool aimValid) {
        const uint8_t style = script_.Byte();
        std::vector<DataElement> data;
        const std::string calling = aimValid ? kCallingNumbers[script_.Byte() % 5] : Pick(script_, kCallingNumbers);
        if (!calling.empty() || (style & 4)) data.push_back({FieldName("CallingNumber", style), calling});
        data.push_back({FieldName("CalledNumber", style), "09" + std::to_string(++charges_)});
        data.push_back({FieldName("Duration", style), (style & 8 ? "-" : "") + Number(script_, 5)});
        data.push_back({FieldName("Charge", style), aimValid ? "1.25" : Pick(script_, kCharges)});
        data.push_back({FieldName("Impulses", style), Number(script_, 3)});
        const char* date = aimValid ? kDates[script_.Byte() % 2] : Pick(script_, kDates);
        if (*date || (style & 4)) data.push_back({FieldName("Date", style), date});
        const char* time = aimValid ? kTimes[script_.Byte() % 2] : Pick(script_, kTimes);
        if (*time || (style & 4)) data.push_back({FieldName("Time", style), time});
        if (style & 16) data.insert(data.begin(), {"Impulses", "999"});  // the last occurrence counts
        if (style & 32) data.push_back({"Extension", "12"});             // not a field of the call
        if (style & 64) std::rotate(data.begin(), data.begin() + data.size() / 2, data.end());
        return data;
    }

    // A message text for one frame, or -1 when the frame is full of texts of no message of its own.
    int32_t Message(HotelHost& host, uint8_t kind, std::string& text) {
        switch (kind % 5) {
            case 0:
            case 1:
                if (charges_ >= kMaxCharges) break;
                return host.NewCharge(ChargeData(kind % 5 == 0));
            case 2: {
                const char* command = Pick(script_, kStatusCommands);
                return host.NewMessage(MessageKind::Status, command, {{"Room", "10" + std::to_string(kind % 10)}});
            }
            case 3: {
                const std::string seq = std::to_string(host.NextSequence());
                const char* command = Pick(script_, kUnknownCommands);
                static const char* const kBroken[] = {
                    "<Msg Command=\"%s\" Sequence=\"%s\"><Data Field=\"a\" Value=\"b\"></Msg>",
                    "<Msg Command=\"%s\" Sequence=\"%s\"><Data Field=a Value=\"b\"/></Msg>",
                    "<Msg Command=\"%s\"></Msg>",
                    "<Msg Sequence=\"%s\"></Msg>",
                    "<Msg Command=\"%s\" Sequence=\"%s\">&bogus;<![CDATA[x]]><!-- note --></Msg>",
                    "<Msg Command=\"%s\" Sequence=\"%s\"><Data Field=\"Success\" Value=\"TRUE\"/></Msg>",
                };
                const uint8_t form = script_.Byte() % 6;
                char buffer[512];
                if (form == 3)
                    std::snprintf(buffer, sizeof buffer, kBroken[form], seq.c_str());
                else
                    std::snprintf(buffer, sizeof buffer, kBroken[form], command, seq.c_str());
                std::string body = buffer;
                // Noise inside the message, never a marker of its own.
                std::string noise = script_.Text(script_.Byte() % 16);
                for (char& c : noise)
                    if (c == '<' || c == 0x02 || c == 0x03) c = '.';
                body.insert(body.size() - 6, noise);
                return host.NewRawMessage(MessageKind::Unknown, body);
            }
            case 4: {
                // An acknowledgement from the exchange that answers nothing the driver sent: a
                // Sequence the driver's numbering never reaches within a day. (One with a Sequence
                // of the driver's would be a second answer to its message.)
                const bool positive = script_.Byte() & 1;
                const int32_t sequence = 20000 + script_.Byte();
                text = MessageText("Acknowledgment", std::to_string(sequence),
                                   {{"Success", positive ? "TRUE" : "FALSE"}, {"ErrorCode", "1"}});
                return -1;
            }
        }
        return -1;
    }

    void Play(HotelHost& host, uint8_t op) {
        switch (op % 8) {
            case 0:
            case 1:
            case 2:
            case 3: {  // one frame of one to four messages
                const int count = 1 + (op >> 3) % 4;
                std::vector<std::string> texts;
                for (int i = 0; i < count; ++i) {
                    std::string text;
                    const int32_t sequence = Message(host, script_.Byte(), text);
                    if (sequence > 0) text = host.Day().sent[sequence - 1].text;
                    if (!text.empty()) texts.push_back(text);
                }
                size_t size = 6;
                for (const std::string& t : texts) size += t.size() + 2;
                host.DeliverTexts(texts, op & 0x80 ? Pauses(size) : std::vector<size_t>{});
                break;
            }
            case 4: {  // bytes between frames: no start of a message, any framing byte
                std::string raw = script_.Text(script_.Byte() % 64);
                for (char& c : raw)
                    if (c == '<') c = '>';
                host.Deliver(raw);
                if (op & 0x10) host.NoByte(2 + op % 3);
                break;
            }
            case 5: {  // a request of the host's queue, with the guest of its room
                std::string code = op & 0x80 ? script_.Text(script_.Byte() % 4) : Pick(script_, kRequestCodes);
                std::string room = script_.Text(1 + script_.Byte() % 8);
                const Answer answer = static_cast<Answer>(script_.Byte() % 4);
                if (op & 0x40)
                    host.SetGuest(room, {script_.Text(script_.Byte() % 6), script_.Text(script_.Byte() % 12),
                                         script_.Text(script_.Byte() % 12), script_.Text(script_.Byte() % 3)});
                host.QueueRequest(code, room, answer);
                break;
            }
            case 6: host.Outage(1 + (op >> 3) % 4); break;
            case 7:  // the line says nothing for a while
                for (int i = 0; i < 1 + (op >> 3); ++i) host.NoByte(2 + i % 3);
                break;
        }
    }

    Stream script_;
    Stream faults_;
    int64_t nextFault_ = -1;
    uint8_t faultCode_ = 0;
    int charges_ = 0;
};

[[noreturn]] void Fail(const std::vector<std::string>& problems) {
    for (const std::string& p : problems) std::fprintf(stderr, "fuzz_run: %s\n", p.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes split the rest into the day's script and its failures.
    const size_t scriptSize = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    Stream script{data + 2, scriptSize};
    Stream faults{data + 2 + scriptSize, size - 2 - scriptSize};
    FuzzDay day(script, faults);
    HotelHost host(day);
    host.callLimit = 400000;
    host.idleReadMs = 1000;  // a quiet line's read waits a second: an unanswered wait costs 11 reads
    host.echo = std::getenv("PBXLINK_FUZZ_RUN_ECHO") != nullptr;
    pbx::DriverState state;
    host.PlayDay(state);
    const std::vector<std::string> problems = CheckDay(host.Day());
    if (std::getenv("PBXLINK_FUZZ_RUN_SUMMARY") != nullptr) {
        // What the day held, to see that an input plays what it should.
        int kinds[4] = {0, 0, 0, 0}, entries[Entry::BadWrite + 1] = {};
        for (const ExchangeMessage& m : host.Day().sent) ++kinds[static_cast<int>(m.kind)];
        for (const Entry& e : host.Day().journal) ++entries[e.type];
        std::fprintf(stderr,
                     "day: %lld callbacks, %d runs; sent %d valid / %d invalid charges, %d status, %d unknown; "
                     "%d posted, %d positive and %d negative acknowledgements, %d ACK events, %zu requests, "
                     "%d completed, %d timeouts, %llu trace lines\n",
                     static_cast<long long>(host.Calls()), entries[Entry::RunStart], kinds[0], kinds[1], kinds[2],
                     kinds[3], entries[Entry::Post], entries[Entry::PositiveAck], entries[Entry::NegativeAck],
                     entries[Entry::AckEvent], host.Day().requests.size(), entries[Entry::Complete],
                     entries[Entry::Timeout], static_cast<unsigned long long>(host.traceLines));
    }
    if (!problems.empty()) Fail(problems);
    return 0;
}
