// SPDX-License-Identifier: MIT
// Inbound message dispatcher.
#include "inbound/dispatcher.h"

#include "core/format.h"
#include "inbound/post_charge.h"
#include "inbound/replies.h"
#include "link/await_ack.h"
#include "core/text1250.h"
#include "pbxlink/texts.h"
#include "xml/document.h"

namespace pbx {
namespace {

// Commands that are only acknowledged; their data elements are not read.
constexpr const char* kStatusCommands[] = {
    "RoomStatus", "WakeUpStatus", "GuestTextMessageDeliviered", "GuestTextMessageDeleted", "GuestBillRequest",
};

void WarnOfSequenceGap(Host& host, const InboundWatch& watch, int32_t sequence, const DateTimeValue& at) {
    if (watch.LastSequence() == kNoSequence) return;
    // In 64 bits, so that a last Sequence at the 32-bit maximum cannot overflow.
    const int64_t firstMissing = int64_t{watch.LastSequence()} + 1;
    if (firstMissing >= sequence) return;
    host.LogEvent(at, FormatText(PBX_EVENT_SEQUENCE_GAP_FORMAT, static_cast<long long>(firstMissing),
                                 static_cast<long long>(int64_t{sequence} - 1)));
}

}  // namespace

Result HandleInboundMessage(Host& host, InboundWatch& watch, ActivityClock& activity, const Numbering& numbering,
                            const std::string& message) {
    XmlDocument document;
    document.Load(message);  // a broken text is read as far as its element table goes
    document.SetFlags(document.Flags() | kNamesIgnoreCase);
    document.FindElement("Msg");
    const std::string command = document.GetAttribute("Command");
    const int32_t sequence = TextToLong(document.AttributeView("Sequence"));
    if (EqualsNoCase(command, "Acknowledgment")) {
        NoteLateAnswer(host, numbering, sequence);  // outside a wait an answer is late at best
        return kOk;
    }

    const DateTimeValue receiptTime = host.Now();
    WarnOfSequenceGap(host, watch, sequence, receiptTime);
    watch.Saw(sequence);
    host.LogEvent(receiptTime, PBX_EVENT_COMMAND_RECEIVED + command);

    if (EqualsNoCase(command, "PostCharge"))
        return HandlePostCharge(host, watch, activity, document, message, sequence, receiptTime);
    for (const char* status : kStatusCommands)
        if (EqualsNoCase(command, status)) return SendPositiveAck(host, activity, sequence);
    return SendNegativeAck(host, sequence, 99, "Unsupported command");
}

}  // namespace pbx
