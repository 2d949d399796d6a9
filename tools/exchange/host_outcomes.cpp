// Reading the reference host's request outcomes and matching them with the exchange's answers.
#include "exchange/host_outcomes.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <utility>

#include "host/store.h"

namespace pbxsim {
namespace {

const char* CommandOf(const std::string& code) {
    if (code == "66" || code == "76") return "CheckIn";
    if (code == "67" || code == "77") return "CheckOut";
    return nullptr;
}

std::string Column(sqlite3_stmt* s, int i) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(s, i));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

}  // namespace

std::optional<std::vector<HostRequest>> ReadHostRequests(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = "cannot read the host's database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    int64_t id = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        id = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (id != pbxhost::kApplicationId) {
        error = path + " is not a pbxlink host's database";
        sqlite3_close(db);
        return std::nullopt;
    }
    std::vector<HostRequest> requests;
    if (sqlite3_prepare_v2(db, "SELECT id, code, room, completed_at IS NOT NULL, outcome FROM requests ORDER BY id", -1,
                           &s, nullptr) != SQLITE_OK) {
        // A host older than the request outcomes has no column for them.
        error = "cannot read the requests of the host's database " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return std::nullopt;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        requests.push_back({sqlite3_column_int64(s, 0), Column(s, 1), Column(s, 2), sqlite3_column_int(s, 3) != 0,
                            Column(s, 4)});
    if (rc != SQLITE_DONE) error = "cannot read the requests of the host's database " + path + ": " + sqlite3_errmsg(db);
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) return std::nullopt;
    return requests;
}

LostConfirmations FindLostConfirmations(const std::vector<Confirmation>& written,
                                        const std::vector<HostRequest>& requests) {
    struct Tally {
        std::vector<std::string> sequences;  // of the answers written
        int answered = 0;                    // accepted or refused, as the host recorded
        std::vector<std::string> unanswered; // request ids recorded as unanswered
    };
    std::map<std::pair<std::string, std::string>, Tally> byRoom;
    for (const auto& c : written) byRoom[{c.command, c.room}].sequences.push_back(std::to_string(c.sequence));
    for (const auto& r : requests) {
        const char* command = CommandOf(r.code);
        if (!command || !r.completed) continue;
        auto it = byRoom.find({command, r.room});
        if (it == byRoom.end()) continue;
        if (r.outcome == "accepted" || r.outcome == "refused") ++it->second.answered;
        else if (r.outcome == "no answer") it->second.unanswered.push_back(std::to_string(r.id));
    }
    LostConfirmations lost;
    for (const auto& [key, t] : byRoom) {
        const int untaken = static_cast<int>(t.sequences.size()) - t.answered;
        const int n = std::min(untaken, static_cast<int>(t.unanswered.size()));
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
