// SPDX-License-Identifier: MIT
// Acknowledgement wait.
#include "link/await_ack.h"

#include <string>

#include "core/format.h"
#include "link/receive.h"
#include "core/text1250.h"
#include "pbxlink/texts.h"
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
        // Compared before the value is read, which may take the buffer a replaced reference left it in.
        const std::string_view field = document.AttributeView("Field");
        if (EqualsNoCase(field, "Success"))
            ack.success = EqualsNoCase(document.AttributeView("Value"), "True");
        else if (EqualsNoCase(field, "ErrorCode"))
            ack.errorCode = document.GetAttribute("Value");
        else if (EqualsNoCase(field, "ErrorMsg"))
            ack.errorMessage = document.GetAttribute("Value");
        document.OutOfElement();
    }
    return ack;
}

// Loads a message; true when it holds a "Msg" element, which the document then stands on.
bool LoadMessage(XmlDocument& document, const std::string& message) {
    document.Load(message);
    document.SetFlags(document.Flags() | kNamesIgnoreCase);
    return document.FindElement("Msg");
}

bool IsAcknowledgment(XmlDocument& document) {
    return EqualsNoCase(document.AttributeView("Command"), "Acknowledgment");
}

int32_t SequenceOf(XmlDocument& document) { return TextToLong(document.AttributeView("Sequence")); }

// The outcome of the awaited answer, the document standing on its "Msg" element.
Result Outcome(Host& host, XmlDocument& document, const DateTimeValue& waitStartTime) {
    const AckContent ack = ReadAcknowledgment(document);
    if (ack.success) {
        host.LogEvent(waitStartTime, PBX_EVENT_ACK_RECEIVED);
        return kOk;
    }
    host.LogEvent(waitStartTime, PBX_EVENT_ERROR_ANSWER + ack.errorCode + ":" + ack.errorMessage);
    return kRefused;
}

class Wait {
public:
    Wait(Host& host, FrameReader& reader, const Numbering& numbering, int32_t sequence, MessageHandler& others)
        : host_(host),
          reader_(reader),
          numbering_(numbering),
          others_(others),
          sequence_(sequence),
          startTime_(host.Now()),  // every event of the wait carries this time
          startClock_(host.Os().MonotonicMs()) {}

    Result Run() {
        int64_t receivedMs = 0;
        for (;;) {
            if (host_.StopRequested()) {
                if (TakeQueuedAnswer()) return Outcome(host_, document_, startTime_);
                host_.LogEvent(PBX_EVENT_STOPPED_WAITING);
                return kNothing;
            }
            const Result received = reader_.Receive(host_, message_, &receivedMs);
            if (received == kFatal) return GiveUp(kFatal);  // the line is gone: no answer can come over it
            if (received != kOk) {
                if (TimeUp()) return GiveUp(kNothing);
                continue;
            }
            if (!LoadMessage(document_, message_)) return GiveUp(kNothing);
            if (!IsAcknowledgment(document_)) {
                others_.Handle(message_);
                // Checked on every turn: a steady stream of the exchange's own messages cannot hold the wait.
                if (TimeUp()) return GiveUp(kNothing);
                continue;
            }
            const int32_t answered = SequenceOf(document_);
            if (answered == sequence_) return Outcome(host_, document_, startTime_);
            if (!NoteLateAnswer(host_, numbering_, answered)) return GiveUp(kNothing);
            if (TimeUp()) return GiveUp(kNothing);
        }
    }

private:
    bool InTime(int64_t clock) const { return (clock - startClock_) / 1000 <= kAcknowledgementWaitSeconds; }
    bool TimeUp() { return !InTime(host_.Os().MonotonicMs()); }

    // Before the wait gives up: the awaited answer may already have been received in time and be
    // queued behind other messages, which stay queued in their order for the loop.
    Result GiveUp(Result result) { return TakeQueuedAnswer() ? Outcome(host_, document_, startTime_) : result; }

    // Takes the awaited answer out of the queue when one was received in time, leaving the
    // document on it.
    bool TakeQueuedAnswer() {
        ReceivedMessage answer;
        const bool taken = reader_.TakeQueued(
            [this](const ReceivedMessage& m) { return !InTime(m.receivedMs); },  // the queue is in the order of receipt
            [this](const ReceivedMessage& m) {
                if (FindNoCase("Acknowledgment", m.text, 0) < 0) return false;  // most are not: no parse
                return LoadMessage(document_, m.text) && IsAcknowledgment(document_) &&
                       SequenceOf(document_) == sequence_;
            },
            answer);
        if (!taken) return false;
        message_ = std::move(answer.text);
        return LoadMessage(document_, message_);
    }

    Host& host_;
    FrameReader& reader_;
    const Numbering& numbering_;
    MessageHandler& others_;
    const int32_t sequence_;
    const DateTimeValue startTime_;
    const int64_t startClock_;
    XmlDocument document_;  // one document for the whole wait
    std::string message_;
};

}  // namespace

bool NoteLateAnswer(Host& host, const Numbering& numbering, int32_t sequence) {
    if (!numbering.Unanswered(sequence)) return false;
    host.LogEvent(FormatText(PBX_EVENT_LATE_ANSWER_FORMAT, static_cast<int>(sequence)));
    return true;
}

Result AwaitAcknowledgement(Host& host, FrameReader& reader, const Numbering& numbering, int32_t sequence,
                            MessageHandler& others) {
    return Wait(host, reader, numbering, sequence, others).Run();
}

}  // namespace pbx
