// Acknowledgement wait.
#include "link/await_ack.h"

#include <string>

#include "inbound/dispatcher.h"
#include "link/receive.h"
#include "platform/text1250.h"
#include "xml/document.h"

namespace pbx {
namespace {

struct AckContent {
    bool success = false;
    std::string errorCode;
    std::string errorMessage;
};

AckContent ReadAcknowledgment(XmlDocument& document) {
    AckContent ack;
    while (document.FindChildElement("Data")) {
        document.IntoElement();
        const std::string field = document.GetAttribute("Field");
        if (EqualsNoCase(field, "Success"))
            ack.success = EqualsNoCase(document.GetAttribute("Value"), "True");
        else if (EqualsNoCase(field, "ErrorCode"))
            ack.errorCode = document.GetAttribute("Value");
        else if (EqualsNoCase(field, "ErrorMsg"))
            ack.errorMessage = document.GetAttribute("Value");
        document.OutOfElement();
    }
    return ack;
}

}  // namespace

Result AwaitAcknowledgement(Host& host, DriverState& state, int32_t sequence) {
    XmlDocument document;  // one document for the whole wait
    std::string message;
    const DateTimeValue waitStartTime = host.Now();  // every event of the wait carries this time
    const int64_t waitStartClock = host.Os().MonotonicMs();
    // Checked on every turn: a steady stream of the exchange's own messages cannot hold the wait.
    const auto timeUp = [&] {
        return (host.Os().MonotonicMs() - waitStartClock) / 1000 > kAcknowledgementWaitSeconds;
    };
    for (;;) {
        if (host.StopRequested()) return kNothing;
        const int32_t received = ReceiveMessage(host, state, message);
        if (received == -1) return kFatal;  // the line is gone: no answer can come over it
        if (received != 0) {
            if (timeUp()) return kNothing;
            continue;
        }
        document.Load(message);
        document.SetFlags(document.Flags() | kNamesIgnoreCase);
        if (!document.FindElement("Msg")) return kNothing;
        const std::string command = document.GetAttribute("Command");
        if (!EqualsNoCase(command, "Acknowledgment")) {
            HandleInboundMessage(host, state, message);
            if (timeUp()) return kNothing;
            continue;
        }
        if (TextToLong(document.GetAttribute("Sequence")) != sequence) return kNothing;
        const AckContent ack = ReadAcknowledgment(document);
        if (ack.success) {
            host.LogEvent(waitStartTime, "Primljen je ACK");
            return kOk;
        }
        host.LogEvent(waitStartTime, "Primljen je odgovor gre\x9Ake " + ack.errorCode + ":" + ack.errorMessage);
        return kRefused;
    }
}

}  // namespace pbx
