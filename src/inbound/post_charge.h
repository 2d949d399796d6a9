// SPDX-License-Identifier: MIT
// Call charge posting: validates a "PostCharge" message of the exchange and hands the call
// to the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/host.h"
#include "core/results.h"
#include "core/activity.h"
#include "inbound/watch.h"
#include "xml/document.h"

namespace pbx {

// The call's fields as the data elements give them.
struct CallCharge {
    std::string callingNumber;
    std::string calledNumber;
    int32_t duration = 0;  // seconds
    double charge = 0.0;
    int32_t impulses = 0;
    std::string date;  // "YYYY-MM-DD", read by position
    std::string time;  // "HH:MM:SS", read by position
};

// The charge by the protocol's grammar, whatever the process's locale: leading blanks, an
// optional sign, digits, "." or "," and digits, an exponent; reading stops at the first
// character that does not fit, and none gives 0 ("nan", "inf" and "0x1p3" too). A value too
// large for a double gives an infinity of its sign, one too small a zero: never NaN.
double ReadCharge(std::string_view text);

// The call's date-time from the character positions of "Date" and "Time"; status invalid unless
// the pieces form a Gregorian date and time.
DateTimeValue CallDateTime(const std::string& date, const std::string& time);

// A duration in seconds as a count of days.
DateTimeSpanValue CallDuration(int32_t seconds);

// Reads the "Data" children of the current "Msg" element.
CallCharge GatherCallCharge(XmlDocument& document);

// Sends exactly one acknowledgement. A valid call: the summary event and PostCallCharge, then
// the positive one; a call whose message text is identical to one recently posted is only
// acknowledged again, with an event saying so. An invalid call (no room, a charge out of range,
// no amount at all, no valid date-time: the first of these) the negative one with its reason,
// whose result is returned.
Result HandlePostCharge(Host& host, InboundWatch& watch, ActivityClock& activity, XmlDocument& document,
                        const std::string& message, int32_t sequence, const DateTimeValue& receiptTime);

}  // namespace pbx
