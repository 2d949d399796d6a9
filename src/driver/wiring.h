// SPDX-License-Identifier: MIT
// The parts wired together as the supervision loop uses them: the inbound dispatcher as the
// handler of the exchange's messages during a wait, and each part's share of the state.
#pragma once

#include <string>

#include "core/host.h"
#include "driver/state.h"
#include "inbound/dispatcher.h"
#include "link/await_ack.h"
#include "requests/guest_messages.h"

namespace pbx {

// The exchange's own messages that arrive while the driver waits for an answer are served as
// the loop serves them.
class InboundHandler final : public MessageHandler {
public:
    InboundHandler(Host& host, DriverState& state) : host_(host), state_(state) {}
    void Handle(const std::string& message) override { Dispatch(message); }
    Result Dispatch(const std::string& message) {
        return HandleInboundMessage(host_, state_.inbound, state_.activity, state_.numbering, message);
    }

private:
    Host& host_;
    DriverState& state_;
};

// What a request's message needs of the state, with the handler for messages meanwhile.
inline Outgoing OutgoingOf(DriverState& state, MessageHandler& others) {
    return Outgoing{state.reader, state.numbering, state.activity, others};
}

}  // namespace pbx
