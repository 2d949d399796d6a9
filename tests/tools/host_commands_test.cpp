// SPDX-License-Identifier: MIT
// `status`'s exit code, which a monitor acts on: 0 only for a served database with the link up
// and nothing for the operator to see to.
#include <gtest/gtest.h>

#include "host/commands.h"

namespace {

using pbxhost::LinkStatus;

struct StatusCase {
    const char* name;
    std::string state;
    int alarm;
    bool served;
    int64_t journal;
    int code;
    int64_t held = 0;      // the run's state file: charges on no disk
    int64_t setAside = 0;  // journal lines set aside as unreadable
};

class StatusExit : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusExit, Code) {
    LinkStatus s;
    s.state = GetParam().state;
    s.alarm = GetParam().alarm;
    pbxhost::RunState run;
    run.held = GetParam().held;
    EXPECT_EQ(pbxhost::StatusExitCode(s, GetParam().served, GetParam().journal, run, GetParam().setAside),
              GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusExit,
    ::testing::Values(StatusCase{"UpAlarmOff", "up", 0, true, 0, 0},
                      StatusCase{"UpAlarmNeverSet", "up", -1, true, 0, 0}, StatusCase{"UpAlarmOn", "up", 1, true, 0, 3},
                      StatusCase{"DownAlarmOn", "down", 1, true, 0, 3},
                      StatusCase{"DownBeforeTheAlarm", "down", 0, true, 0, 3},
                      StatusCase{"ChargesWaitInTheJournal", "up", 0, true, 2, 3},
                      StatusCase{"JournalUnreadable", "up", 0, true, -1, 3},
                      // Calls outside the store that the database cannot show: still the operator's to see to.
                      StatusCase{"ChargesHeldOnNoDisk", "up", 0, true, 0, 3, 2},
                      StatusCase{"JournalLinesSetAside", "up", 0, true, 0, 3, 0, 1},
                      StatusCase{"SetAsideFileUnreadable", "up", 0, true, 0, 3, 0, -1},
                      // A host killed while the link was up leaves "up" behind: nobody serves it.
                      StatusCase{"StaleUpNotServed", "up", 0, false, 0, 4},
                      StatusCase{"AlarmOnNotServed", "down", 1, false, 0, 4},
                      StatusCase{"NeverRun", "", -1, false, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
