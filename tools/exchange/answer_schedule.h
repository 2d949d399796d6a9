// SPDX-License-Identifier: MIT
// The answers the exchange holds back (an acknowledgement sent late), each tied to the
// connection its request came on. Times are passed in, so no clock here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pbxsim {

struct HeldAnswer {
    int64_t dueMs = 0;
    uint64_t connection = 0;  // the connection the driver's request came on
    std::string command;      // the request answered, UTF-8
    int64_t sequence = 0;
    std::string room;
    bool positive = true;
    std::string text;  // the acknowledgement, as it goes out
};

// An answer belongs to its connection: the driver that sent the request waits for it there, and
// on a later connection it would be taken for the answer to another message, a wrong Sequence.
class AnswerSchedule {
public:
    void Hold(HeldAnswer answer);
    // The answers due by nowMs for the open connection, in the order they fall due, taken off the
    // schedule; held answers of any other connection are moved to `dropped`, never returned.
    std::vector<HeldAnswer> Due(int64_t nowMs, uint64_t openConnection, std::vector<HeldAnswer>& dropped);
    // The connection closed: its held answers, taken off the schedule, in the order they would have been due.
    std::vector<HeldAnswer> Closed(uint64_t connection);
    bool Empty() const { return held_.empty(); }
    size_t Size() const { return held_.size(); }

private:
    std::vector<HeldAnswer> held_;  // in the order held
};

}  // namespace pbxsim
