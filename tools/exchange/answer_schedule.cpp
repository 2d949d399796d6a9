// SPDX-License-Identifier: MIT
// Held answers: due ones for the open connection, dropped ones of closed connections.
#include "exchange/answer_schedule.h"

#include <algorithm>

namespace pbxsim {
namespace {

// Keeps answers in the order held and sorts only those taken out. Due and Closed each split the
// list by moving every element once, then put the remainder back. The sort is stable, so answers
// due at the same millisecond leave in the order they were held.
void ByDueTime(std::vector<HeldAnswer>& answers) {
    std::stable_sort(answers.begin(), answers.end(),
                     [](const HeldAnswer& a, const HeldAnswer& b) { return a.dueMs < b.dueMs; });
}

}  // namespace

void AnswerSchedule::Hold(HeldAnswer answer) { held_.push_back(std::move(answer)); }

std::vector<HeldAnswer> AnswerSchedule::Due(int64_t nowMs, uint64_t openConnection, std::vector<HeldAnswer>& dropped) {
    std::vector<HeldAnswer> due, kept;
    for (auto& a : held_) {
        // The connection is tested before the time, so an answer for another connection is dropped
        // even when not yet due.
        if (a.connection != openConnection)
            dropped.push_back(std::move(a));
        else if (a.dueMs <= nowMs)
            due.push_back(std::move(a));
        else
            kept.push_back(std::move(a));
    }
    held_ = std::move(kept);
    ByDueTime(due);
    return due;
}

std::vector<HeldAnswer> AnswerSchedule::Closed(uint64_t connection) {
    std::vector<HeldAnswer> gone, kept;
    for (auto& a : held_) (a.connection == connection ? gone : kept).push_back(std::move(a));
    held_ = std::move(kept);
    ByDueTime(gone);
    return gone;
}

}  // namespace pbxsim
