// Call charge posting.
#include "inbound/post_charge.h"

#include <charconv>

#include "driver/datetime.h"
#include "driver/format.h"
#include "inbound/replies.h"
#include "platform/text1250.h"

namespace pbx {
namespace {

// Characters first to first + count - 1 (counted from 1), cut at the end of the text.
int32_t PieceAt(const std::string& text, size_t first, size_t count) {
    if (first > text.size()) return 0;
    return TextToLong(std::string_view(text).substr(first - 1, count));
}

int32_t LastTwo(const std::string& text) {
    return TextToLong(text.size() < 2 ? std::string_view(text) : std::string_view(text).substr(text.size() - 2));
}

std::string SummaryText(const CallCharge& call, const DateTimeValue& callTime) {
    LocalDateTime t;
    FromOleDate(callTime.value, t);
    const std::string when = FormatDateTime(t);
    // The charge follows the process's numeric locale, as the operator's other texts do.
    return FormatText("Razgovor %s: %s %s %10.2f\n", call.callingNumber.c_str(), call.calledNumber.c_str(),
                      when.c_str(), call.charge);
}

}  // namespace

double ReadCharge(std::string_view text) {
    // Either separator becomes a point, which the locale-independent conversion reads; the
    // grammar is otherwise that of the C conversion.
    std::string number(text);
    for (char& c : number)
        if (c == ',') c = '.';
    size_t i = 0;
    while (i < number.size() && (number[i] == ' ' || (number[i] >= '\t' && number[i] <= '\r'))) ++i;
    if (i < number.size() && number[i] == '+') {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) return 0.0;
    }
    double value = 0.0;
    const auto result = std::from_chars(number.data() + i, number.data() + number.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

DateTimeValue CallDateTime(const std::string& date, const std::string& time) {
    DateTimeValue value{0.0, PBX_DATETIME_INVALID};
    if (MakeOleDate(PieceAt(date, 1, 4), PieceAt(date, 6, 2), PieceAt(date, 9, 2), PieceAt(time, 1, 2),
                    PieceAt(time, 4, 2), LastTwo(time), value.value))
        value.status = PBX_DATETIME_VALID;
    return value;
}

DateTimeSpanValue CallDuration(int32_t seconds) {
    const int32_t hours = seconds / 3600;
    const int32_t minutes = (seconds - 3600 * hours) / 60;
    const int32_t rest = seconds - 3600 * hours - 60 * minutes;
    return DateTimeSpanValue{0.0 + hours / 24.0 + minutes / 1440.0 + rest / 86400.0, PBX_DATETIME_VALID};
}

CallCharge GatherCallCharge(XmlDocument& document) {
    CallCharge call;
    while (document.FindChildElement("Data")) {
        document.IntoElement();
        const std::string field = document.GetAttribute("Field");
        std::string value = document.GetAttribute("Value");
        if (EqualsNoCase(field, "CallingNumber"))
            call.callingNumber = std::move(value);
        else if (EqualsNoCase(field, "CalledNumber"))
            call.calledNumber = std::move(value);
        else if (EqualsNoCase(field, "Duration"))
            call.duration = TextToLong(value);
        else if (EqualsNoCase(field, "Charge"))
            call.charge = ReadCharge(value);
        else if (EqualsNoCase(field, "Impulses"))
            call.impulses = TextToLong(value);
        else if (EqualsNoCase(field, "Date"))
            call.date = std::move(value);
        else if (EqualsNoCase(field, "Time"))
            call.time = std::move(value);
        document.OutOfElement();
    }
    return call;
}

Result HandlePostCharge(Host& host, DriverState& state, XmlDocument& document, const std::string& message,
                        int32_t sequence, const DateTimeValue& receiptTime) {
    const CallCharge call = GatherCallCharge(document);
    if (call.callingNumber.empty()) return SendNegativeAck(host, sequence, 99, "Room number missing");
    if (call.duration == 0 && call.impulses == 0 && call.charge == 0.0)
        return SendNegativeAck(host, sequence, 99, "Charge, impulses or duration missing");
    const DateTimeValue callTime = CallDateTime(call.date, call.time);
    if (callTime.status != PBX_DATETIME_VALID)
        return SendNegativeAck(host, sequence, 99, "Date and/or time is wrong or missing");

    const std::string summary = SummaryText(call, callTime);
    const uint64_t key = PostedCharges::KeyOf(message);
    if (state.Posted.Contains(message, key)) {
        // Our acknowledgement was lost and the exchange sent the call again: it is the same call.
        host.LogEvent(receiptTime, "Ponovljeni razgovor nije proknji\x9E" "en dva puta: " + summary);
        SendPositiveAck(host, state, sequence);
        return kOk;
    }
    const DateTimeSpanValue duration = CallDuration(call.duration);
    // Remembered before it is posted, and nothing between here and the posting allocates: a
    // charge handed to the host is never handed over again.
    state.Posted.Remember(message, key);
    host.LogEvent(receiptTime, summary);
    host.PostCallCharge(callTime, duration, call.callingNumber, call.impulses, call.charge, call.calledNumber);
    // Acknowledged only once the host has it: a failure before this point costs a retransmission,
    // never a charge. A failed write is logged there; the call stays posted.
    SendPositiveAck(host, state, sequence);
    return kOk;
}

}  // namespace pbx
