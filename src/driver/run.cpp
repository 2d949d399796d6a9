// SPDX-License-Identifier: MIT
// The supervision loop: line state, at most one request and one message per pass, the
// timeout procedure and the inactivity rule.
#include "driver/run.h"

#include <exception>
#include <string>

#include "core/host.h"
#include "core/trace.h"
#include "driver/wiring.h"
#include "pbxlink/texts.h"
#include "requests/dispatcher.h"

namespace pbx {
namespace {

constexpr int64_t kInactivitySeconds = 120;

class Supervisor {
public:
    Supervisor(const HostInterface& record, DriverState& state, Platform& os)
        : host_(record, os, state.trace), state_(state), os_(os), inbound_(host_, state) {}

    int32_t Run() {
        state_.activity.Touch(os_.MonotonicMs());
        host_.Trace(kTraceInfo, PBX_TRACE_STARTING);
        host_.CloseTrace();
        if (host_.StopRequested()) return 0;
        for (;;) {
            try {
                Pass();
            } catch (const std::exception&) {
                // Out of memory, chiefly: this pass is lost, the loop and the host go on.
            }
            // A pass's lines share one open of the trace file; between passes the file is free
            // (the host may remove or move it, and the next pass opens it by its name again).
            host_.CloseTrace();
            // Asked after every pass, also when a stop was already seen inside it: a host whose
            // answer is a one-time signal still sees the calls in their order, and a stop it
            // gave anywhere in the pass ends Run.
            const bool seenInPass = host_.StopSeen();
            if (host_.StopRequested() || seenInPass) return 0;
        }
    }

private:
    void Pass() {
        const int32_t line = host_.PollLink();
        if (line == kLinkDown) {
            if (linkUp_) {
                host_.ResetLink();
                host_.Trace(kTraceInfo, PBX_TRACE_LINK_DOWN);
                host_.LogEvent(PBX_EVENT_LINK_DOWN);
                host_.SetLinkAlarm(1);
                linkUp_ = false;
            }
            return;
        }
        if (line == kLinkUpAgain) {
            host_.Trace(kTraceInfo, PBX_TRACE_LINK_UP);
            state_.activity.Touch(os_.MonotonicMs());
            host_.LogEvent(PBX_EVENT_LINK_UP);
            host_.SetLinkAlarm(0);
            state_.reader.DropUnfinished(host_);
            ClearLinkState(state_);
            linkUp_ = true;
            return;
        }
        if (line == kLinkUp) linkUp_ = true;

        const Result request = ServeRequest();
        if (request == kFatal || request == kNothing) {
            // A stop request is not a missing answer: the pass ends and Run returns.
            if (!host_.StopSeen()) LinkTimeout();
            return;
        }
        ServeMessage();
        ApplyInactivityRule();
    }

    // Serves at most one request of the host's queue.
    Result ServeRequest() { return ProcessRequest(host_, OutgoingOf(state_, inbound_)); }

    // Takes at most one complete message from the exchange and dispatches it.
    void ServeMessage() {
        if (state_.reader.Receive(host_, message_) != kOk) return;
        state_.activity.Touch(os_.MonotonicMs());
        inbound_.Dispatch(message_);
    }

    void ApplyInactivityRule() {
        if (state_.activity.IdleSeconds(os_.MonotonicMs()) > kInactivitySeconds) {
            host_.SetLinkAlarm(0);
            state_.activity.Touch(os_.MonotonicMs());
        }
    }

    // Its fixed steps allocate nothing, so that it always runs to its end. The numbering goes
    // on: the message that went unanswered may still be answered late.
    void LinkTimeout() {
        host_.LogEvent(PBX_EVENT_ANSWER_TIMEOUT);
        host_.SetLinkAlarm(1);
        host_.ResetLink();
        host_.Trace(kTraceInfo, PBX_TRACE_TIMEOUT);
        state_.reader.DropUnfinished(host_);
        ClearLinkState(state_);
        linkUp_ = true;
    }

    Host host_;
    DriverState& state_;
    Platform& os_;
    InboundHandler inbound_;  // also the wait's handler of the exchange's other messages
    bool linkUp_ = true;
    std::string message_;
};

}  // namespace

int32_t RunDriver(const HostInterface& record, DriverState& state, Platform& os) {
    return Supervisor(record, state, os).Run();
}

}  // namespace pbx
