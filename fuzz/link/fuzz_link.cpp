// SPDX-License-Identifier: MIT
// Any byte stream on the exchange line, delivered with random "no byte now", fatal-read and
// failed-write answers, through the frame reader and the inbound dispatcher. Between the
// random chunks it places valid "PostCharge" frames: each one that reaches a clean receive
// state must be posted exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/host.h"
#include "driver/state.h"
#include "inbound/dispatcher.h"
#include "link/receive.h"
#include "platform/platform.h"
#include "support/scripted_host.h"

namespace {

class QuietPlatform : public pbx::Platform {
public:
    int64_t MonotonicMs() override { return clock += 7; }
    pbx::LocalDateTime LocalNow() override { return {2024, 1, 31, 10, 0, 0}; }
    bool ExecutablePath(std::string&) override { return false; }  // no trace file
    char PathSeparator() const override { return '/'; }
    pbx::AppendResult AppendLine(const std::string&, std::string_view, uint64_t) override {
        return pbx::AppendResult::kNotOpened;
    }
    int64_t clock = 0;
};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Bytes(size_t n) {
        n = std::min(n, size - at);
        std::string out(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return out;
    }
};

std::string ValidPostCharge(int index, uint8_t room, uint8_t cents) {
    return "<Msg Command=\"PostCharge\" Sequence=\"" + std::to_string(index) +
           "\"><Data Field=\"CallingNumber\" Value=\"" + std::to_string(100 + room) +
           "\"/><Data Field=\"CalledNumber\" Value=\"tag" + std::to_string(index) +
           "x\"/><Data Field=\"Charge\" Value=\"0." + std::to_string(cents % 100) +
           "1\"/><Data Field=\"Date\" Value=\"2024-01-31\"/><Data Field=\"Time\" Value=\"10:00:00\"/></Msg>";
}

// Reads and dispatches until the line is drained and nothing is queued.
void Drain(pbx::Host& host, pbx::DriverState& state, pbxtest::ScriptedHost& scripted) {
    std::string message;
    for (int guard = 0; guard < 1 << 22; ++guard) {
        const int32_t r = state.reader.Receive(host, message);
        if (r == 0) {
            pbx::HandleInboundMessage(host, state.inbound, state.activity, state.numbering, message);
            continue;
        }
        // A call that found no byte has also split what the line brought.
        if (r == 1 && scripted.ScriptDrained()) return;
    }
    std::abort();  // the reader stopped making progress
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    pbxtest::ScriptedHost scripted;
    QuietPlatform os;
    pbx::DriverState state;
    pbx::Host host(scripted.Record(), os);
    std::string raw;  // everything delivered outside the valid frames
    std::vector<std::string> expected;

    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 4) {
            case 0: {  // raw bytes, any content
                const std::string bytes = in.Bytes(in.Byte());
                raw += bytes;
                scripted.Deliver(bytes);
                break;
            }
            case 1: scripted.NoByte(static_cast<int32_t>(op >> 2) + 1); break;
            case 2: scripted.FatalRead(); break;
            case 3: {  // a valid call charge, at a frame boundary
                Drain(host, state, scripted);
                const bool clean = pbx::FindNoCase("<Msg ", state.reader.Pending(), 0) == -1;
                const int index = static_cast<int>(expected.size());
                const std::string text = ValidPostCharge(index, in.Byte(), in.Byte());
                scripted.NoByte();  // ends any frame left open by the bytes before
                scripted.DeliverFrame(text);
                scripted.NoByte();
                expected.push_back(clean ? "tag" + std::to_string(index) + "x" : std::string());
                break;
            }
        }
        scripted.writeDefault = (op & 0x40) ? 5 : ((op & 0x80) ? -99 : 0);
    }
    Drain(host, state, scripted);

    for (const std::string& tag : expected) {
        if (tag.empty() || raw.find(tag) != std::string::npos) continue;
        int posted = 0;
        for (const auto& charge : scripted.charges) posted += charge.calledNumber == tag;
        if (posted != 1) std::abort();
    }
    if (state.reader.Pending().size() > pbx::kMaxPendingMessage + pbx::kMaxBytesPerCall) std::abort();
    return 0;
}
