// Acknowledgement replies.
#include "inbound/replies.h"

#include "link/composer.h"

namespace pbx {
namespace {

Result SendAcknowledgment(Host& host, int32_t sequence, const char* success, const std::string& errorCode,
                          const std::string& errorText) {
    const ElementList elements = {
        FormatDataElement("Success", success, "Boolean"),
        FormatDataElement("ErrorCode", errorCode, "NUMERICAL"),
        FormatDataElement("ErrorMsg", errorText, "String"),
    };
    return host.SendMessage(FormatMessage("Acknowledgment", sequence, elements));
}

}  // namespace

Result SendPositiveAck(Host& host, DriverState& state, int32_t sequence) {
    state.ActivityClock = host.Os().MonotonicMs();
    // Every positive reply carries the same three elements: composed once, not once a message.
    static const ElementList kAccepted = {
        FormatDataElement("Success", "TRUE", "Boolean"),
        FormatDataElement("ErrorCode", "0", "NUMERICAL"),
        FormatDataElement("ErrorMsg", "OK", "String"),
    };
    return host.SendMessage(FormatMessage("Acknowledgment", sequence, kAccepted));
}

Result SendNegativeAck(Host& host, int32_t sequence, int32_t errorNumber, const std::string& errorText) {
    return SendAcknowledgment(host, sequence, "FALSE", std::to_string(errorNumber), errorText);
}

}  // namespace pbx
