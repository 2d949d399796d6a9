// SPDX-License-Identifier: MIT
// Reading the reference host's request outcomes and matching them with the exchange's answers.
#include "exchange/host_outcomes.h"

#include <algorithm>
#include <map>
#include <utility>

#include "host/store.h"

namespace pbxsim {
namespace {

// Compares two records of the same exchange of messages, which share no common key.
// ReadHostRequests copies the host's stored requests into plain values, with the outcome as its
// name. FindLostConfirmations then tallies answers and requests under command and room, with
// CommandOf turning the host's codes into the command names the answers carry. A code it does not
// know gives null, and such requests are passed over.
const char* CommandOf(const std::string& code) {
    if (code == "66" || code == "76") return "CheckIn";
    if (code == "67" || code == "77") return "CheckOut";
    return nullptr;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

}  // namespace

std::optional<std::vector<HostRequest>> ReadHostRequests(const std::string& path, std::string& error) {
    bool notOurs = false;
    auto store = pbxhost::Store::OpenServed(path, false, error, notOurs);
    if (!store) {
        error = notOurs ? path + " is not a pbxlink host's database"
                        : "cannot read the host's database " + path + ": " + error;
        return std::nullopt;
    }
    std::vector<pbxhost::StoredRequest> stored;
    if (!store->ReadRequests(0, stored, error)) {
        // A host older than the request outcomes has no column for them.
        error = "cannot read the requests of the host's database " + path + ": " + store->LastError();
        return std::nullopt;
    }
    std::vector<HostRequest> requests;
    for (const auto& r : stored)
        requests.push_back({r.id, r.code, r.room, r.completed, pbxhost::RequestOutcomeName(r.outcome)});
    return requests;
}

LostConfirmations FindLostConfirmations(const std::vector<Confirmation>& written,
                                        const std::vector<HostRequest>& requests) {
    struct Tally {
        std::vector<std::string> sequences;   // of the answers written
        int answered = 0;                     // accepted or refused, as the host recorded
        std::vector<std::string> unanswered;  // request ids recorded as unanswered
    };
    std::map<std::pair<std::string, std::string>, Tally> byRoom;
    // Only the answers written create entries, so a room the exchange never answered is not in the
    // map and its requests are skipped below.
    for (const auto& c : written) byRoom[{c.command, c.room}].sequences.push_back(std::to_string(c.sequence));
    for (const auto& r : requests) {
        const char* command = CommandOf(r.code);
        // A request not yet completed has no final outcome to hold against an answer.
        if (!command || !r.completed) continue;
        auto it = byRoom.find({command, r.room});
        if (it == byRoom.end()) continue;
        if (r.outcome == "accepted" || r.outcome == "refused")
            ++it->second.answered;
        else if (r.outcome == "no answer")
            it->second.unanswered.push_back(std::to_string(r.id));
    }
    LostConfirmations lost;
    // The map's order lists the problems by command, then by room as text, whatever the order of
    // the input.
    for (const auto& [key, t] : byRoom) {
        // With 3 answers written, 1 request accepted and 3 unanswered, 2 answers are untaken and n
        // is 2; with a single unanswered request n would be 1.
        const int untaken = static_cast<int>(t.sequences.size()) - t.answered;
        const int n = std::min(untaken, static_cast<int>(t.unanswered.size()));
        // Zero or below means that every answer is accounted for, that the host recorded more
        // outcomes than answers were written, or that no request stands as unanswered.
        if (n <= 0) continue;
        lost.count += n;
        lost.problems.push_back(key.first + " for room " + key.second + ": the exchange answered " +
                                std::to_string(t.sequences.size()) + " (Sequence " + Joined(t.sequences) +
                                "), the host recorded " + std::to_string(t.answered) +
                                " accepted or refused and NO ANSWER for request " + Joined(t.unanswered) + ": " +
                                std::to_string(n) + " answer(s) the driver did not take");
    }
    return lost;
}

}  // namespace pbxsim
