// SPDX-License-Identifier: MIT
// Call charge posting.
#include "inbound/post_charge.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/datetime.h"
#include "core/format.h"
#include "inbound/replies.h"
#include "core/text1250.h"
#include "pbxlink/texts.h"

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
    return FormatText(PBX_EVENT_CHARGE_SUMMARY_FORMAT, call.callingNumber.c_str(), call.calledNumber.c_str(),
                      when.c_str(), call.charge);
}

// The C rule's leading blanks.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the first significant digit stands: positive when the number is at least 1, the count of
// its digits before the point; zero or less for a number below 1. Saturates instead of
// overflowing, whatever the exponent's length.
int64_t DecimalMagnitude(std::string_view whole, std::string_view fraction, std::string_view exponent) {
    constexpr int64_t kFar = int64_t{1} << 40;
    int64_t power = 0;
    const bool negativePower = !exponent.empty() && exponent[0] == '-';
    for (char c : exponent) {
        if (c < '0' || c > '9') continue;
        if (power < kFar) power = power * 10 + (c - '0');
    }
    if (negativePower) power = -power;
    size_t lead = 0;
    while (lead < whole.size() && whole[lead] == '0') ++lead;
    if (lead < whole.size()) return power + static_cast<int64_t>(whole.size() - lead);
    size_t zeros = 0;
    while (zeros < fraction.size() && fraction[zeros] == '0') ++zeros;
    return power - static_cast<int64_t>(zeros);
}

}  // namespace

double ReadCharge(std::string_view text) {
    // The grammar is the protocol's own, not the C conversion's: that one also reads "nan",
    // "inf", "infinity" and hexadecimal forms, none of which is an amount. The matched pieces
    // are rewritten with a point and handed to the locale-independent conversion, which sees
    // nothing the grammar did not admit.
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') number += '-';
        ++i;
    }
    const auto digitsFrom = [&](size_t at) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end;
    };
    const size_t wholeEnd = digitsFrom(i);
    std::string_view whole = text.substr(i, wholeEnd - i);
    std::string_view fraction;
    i = wholeEnd;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const size_t fractionEnd = digitsFrom(i + 1);
        fraction = text.substr(i + 1, fractionEnd - i - 1);
        if (!whole.empty() || !fraction.empty()) i = fractionEnd;
    }
    if (whole.empty() && fraction.empty()) return 0.0;
    // The exponent counts only with at least one digit: "2e" and "2e+" read as 2.
    std::string_view exponent;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t at = i + 1;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t exponentEnd = digitsFrom(at);
        if (exponentEnd > at) exponent = text.substr(i + 1, exponentEnd - i - 1);
    }
    number += whole.empty() ? std::string_view("0") : whole;
    if (!fraction.empty()) {
        number += '.';
        number += fraction;
    }
    if (!exponent.empty()) {
        number += 'e';
        number += exponent;
    }
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc()) return value;
    // Out of the range of a double. Too small, it is the nearest value there is, a zero; too
    // large, it is no amount at all, and the infinity says so to the caller, which refuses it.
    const bool negative = number[0] == '-';
    if (DecimalMagnitude(whole, fraction, exponent) > 0)
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return negative ? -0.0 : 0.0;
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

Result HandlePostCharge(Host& host, InboundWatch& watch, ActivityClock& activity, XmlDocument& document,
                        const std::string& message, int32_t sequence, const DateTimeValue& receiptTime) {
    const CallCharge call = GatherCallCharge(document);
    if (call.callingNumber.empty()) return SendNegativeAck(host, sequence, 99, "Room number missing");
    // An amount beyond a double's range cannot be billed, nor read as 0 or any other amount:
    // the exchange hears so and may correct it. Nothing that is not finite reaches the host.
    if (!std::isfinite(call.charge)) return SendNegativeAck(host, sequence, 99, "Charge out of range");
    if (call.duration == 0 && call.impulses == 0 && call.charge == 0.0)
        return SendNegativeAck(host, sequence, 99, "Charge, impulses or duration missing");
    const DateTimeValue callTime = CallDateTime(call.date, call.time);
    if (callTime.status != PBX_DATETIME_VALID)
        return SendNegativeAck(host, sequence, 99, "Date and/or time is wrong or missing");

    const std::string summary = SummaryText(call, callTime);
    const uint64_t key = PostedCharges::KeyOf(message);
    if (watch.Posted().Contains(message, key)) {
        // Our acknowledgement was lost and the exchange sent the call again: it is the same call.
        host.LogEvent(receiptTime, PBX_EVENT_CHARGE_REPEATED + summary);
        SendPositiveAck(host, activity, sequence);
        return kOk;
    }
    const DateTimeSpanValue duration = CallDuration(call.duration);
    // Remembered before it is posted, and nothing between here and the posting allocates: a
    // charge handed to the host is never handed over again.
    watch.Posted().Remember(message, key);
    host.LogEvent(receiptTime, summary);
    host.PostCallCharge(callTime, duration, call.callingNumber, call.impulses, call.charge, call.calledNumber);
    // Acknowledged only once the host has it: a failure before this point costs a retransmission,
    // never a charge. A failed write is logged there; the call stays posted.
    SendPositiveAck(host, activity, sequence);
    return kOk;
}

}  // namespace pbx
