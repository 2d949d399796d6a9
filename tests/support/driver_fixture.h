// SPDX-License-Identifier: MIT
// A fixture with a scripted host, a test platform, driver state and the host facade over
// them, for tests of the operations below the supervision loop.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host.h"
#include "driver/state.h"
#include "driver/wiring.h"
#include "support/fake_platform.h"
#include "support/scripted_host.h"

namespace pbxtest {

using Texts = std::vector<std::string>;

class DriverFixture : public ::testing::Test {
protected:
    // Today's trace lines without their time stamps.
    Texts TraceTexts() {
        Texts texts;
        for (const auto& line : os.TraceLines(pbxtest::Stamp(os.localTime))) texts.push_back(line.substr(9));
        return texts;
    }

    // Today's trace file as written, bytes unchanged.
    std::string TraceFile() { return os.ReadFile(os.directory + "/" + pbxtest::Stamp(os.localTime) + "-test-1.trace"); }

    ScriptedHost host;
    FakePlatform os;
    pbx::DriverState state;
    pbx::Host facade{host.Record(), os};
};

// The request dispatcher and the acknowledgement wait as the supervision loop calls them: the
// exchange's other messages meanwhile go to the inbound dispatcher.
pbx::Result ProcessRequest(pbx::Host& host, pbx::DriverState& state);
pbx::Result AwaitAcknowledgement(pbx::Host& host, pbx::DriverState& state, int32_t sequence);

// Leaves the reader as a line that delivered these bytes leaves it, nothing handed out; the
// reading's events and trace lines go to a host of its own.
void Preload(pbx::FrameReader& reader, std::string_view bytes);

// A data element as the exchange writes it.
std::string Data(const std::string& field, const std::string& value);
// A valid "PostCharge" of the exchange: room, called number 0123456, 75 s, 3 impulses,
// 22 May 2017 at the given time.
std::string PostCharge(int sequence, const std::string& room, const std::string& charge = "1.50",
                       const std::string& time = "07:09:12");
// The Sequence attribute of a message text.
int SequenceOf(const std::string& text);

// The positive acknowledgement the driver writes for a Sequence.
std::string PositiveAck(int sequence);
// The negative acknowledgement with error 99 and a reason.
std::string NegativeAck(int sequence, const std::string& reason);
// The exchange's acknowledgement of one of the driver's messages.
std::string ExchangeAck(int sequence, const std::string& success = "TRUE", const std::string& code = "0",
                        const std::string& text = "OK");

}  // namespace pbxtest
