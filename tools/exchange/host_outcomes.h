// SPDX-License-Identifier: MIT
// What the host recorded of its requests, beside the answers the exchange wrote for them: a
// check-in the exchange answered that the host holds for unanswered is a lost confirmation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pbxsim {

// An acknowledgement the exchange wrote, with the request's own Sequence, to one of the
// driver's CheckIn or CheckOut messages.
struct Confirmation {
    std::string command;  // "CheckIn" or "CheckOut"
    std::string room;
    int64_t sequence = 0;
};

// One request of the reference host's queue, as its database holds it.
struct HostRequest {
    int64_t id = 0;
    std::string code;  // "66"/"76" check in, "67"/"77" check out
    std::string room;
    bool completed = false;
    std::string outcome;  // "accepted", "refused", "no answer", "failed to send"; empty: none yet
};

// The requests of `pbxlink-host run`'s database, read only; nothing, and error, when it cannot
// be read or is not a host's database with request outcomes.
std::optional<std::vector<HostRequest>> ReadHostRequests(const std::string& path, std::string& error);

struct LostConfirmations {
    int count = 0;
    std::vector<std::string> problems;  // one per room and command
};

// The host does not say which message served a request, so the two are matched by command and
// room: where the exchange answered more of them than the host recorded as accepted or refused,
// that many of the host's requests recorded as unanswered (at most) lost an answer the exchange
// wrote, which the driver did not take.
LostConfirmations FindLostConfirmations(const std::vector<Confirmation>& written,
                                        const std::vector<HostRequest>& requests);

}  // namespace pbxsim
