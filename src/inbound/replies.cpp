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

// Every positive reply carries the same three elements: composed once, when the library is
// loaded, not once a message (and not lazily, so that no reply's cost depends on being the first).
const ElementList kAccepted = {
    FormatDataElement("Success", "TRUE", "Boolean"),
    FormatDataElement("ErrorCode", "0", "NUMERICAL"),
    FormatDataElement("ErrorMsg", "OK", "String"),
};

}  // namespace

Result SendPositiveAck(Host& host, DriverState& state, int32_t sequence) {
    state.ActivityClock = host.Os().MonotonicMs();
    return host.SendMessage(FormatMessage("Acknowledgment", sequence, kAccepted));
}

Result SendNegativeAck(Host& host, int32_t sequence, int32_t errorNumber, const std::string& errorText) {
    return SendAcknowledgment(host, sequence, "FALSE", std::to_string(errorNumber), errorText);
}

}  // namespace pbx
