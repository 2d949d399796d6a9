// SPDX-License-Identifier: MIT
// Acknowledgement replies.
#include "inbound/replies.h"

#include "link/composer.h"

namespace pbx {
namespace {

// The three elements of a reply: success, error number, error text.
ElementList ReplyElements(const char* success, const std::string& errorCode, const std::string& errorText) {
    return {
        FormatDataElement("Success", success, "Boolean"),
        FormatDataElement("ErrorCode", errorCode, "NUMERICAL"),
        FormatDataElement("ErrorMsg", errorText, "String"),
    };
}

Result SendAcknowledgment(Host& host, int32_t sequence, const ElementList& elements) {
    return host.SendMessage(ComposeMessage("Acknowledgment", sequence, elements));
}

// Every positive reply carries the same three elements: composed once, when the library is
// loaded, not once a message (and not lazily, so that no reply's cost depends on being the first).
const ElementList kAccepted = ReplyElements("TRUE", "0", "OK");

}  // namespace

Result SendPositiveAck(Host& host, ActivityClock& activity, int32_t sequence) {
    activity.Touch(host.Os().MonotonicMs());
    return SendAcknowledgment(host, sequence, kAccepted);
}

Result SendNegativeAck(Host& host, int32_t sequence, int32_t errorNumber, const std::string& errorText) {
    return SendAcknowledgment(host, sequence, ReplyElements("FALSE", std::to_string(errorNumber), errorText));
}

}  // namespace pbx
