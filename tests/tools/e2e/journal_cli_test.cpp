// SPDX-License-Identifier: MIT
// The charge journal through the front desk's commands: a journal with a line that is no charge
// (as the host once wrote one for a NaN charge) is imported all the same, and `status` names what
// was set aside.
#include <gtest/gtest.h>

#include <fstream>

#include "host/journal.h"
#include "host/store.h"
#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

TEST(JournalCommands, AnImportGoesOnPastLinesThatAreNoChargeAndStatusCountsThem) {
    TempDir dir;
    const std::string db = dir.File("hotel.db");
    {
        std::string error;
        ASSERT_TRUE(pbxhost::Store::Open(db, pbxhost::Store::Mode::Create, error)) << error;
    }
    pbxhost::StoredCharge c;
    c.kind = 105;
    c.callTime = 45413.25;
    c.durationDays = 0.001;
    c.callingNumber = "101";
    c.calledNumber = "0123456";
    c.impulses = 3;
    c.charge = 1.5;
    std::string nan = pbxhost::JournalLine(c);
    nan.replace(nan.find("\"charge\":1.5"), 12, "\"charge\":nan");
    c.charge = 2.5;
    std::ofstream(pbxhost::JournalPath(db), std::ios::binary) << nan << "\n" << pbxhost::JournalLine(c) << "\n";

    Finished imported = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "charges", "--import-journal"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("moved 1 call charge(s)"), std::string::npos) << imported.out;
    EXPECT_NE(imported.err.find("1 line(s) of " + pbxhost::JournalPath(db) + " are not call charges"),
              std::string::npos)
        << imported.err;
    Finished listed = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "charges"});
    EXPECT_NE(listed.out.find("1 call(s), total 2.50"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err, "") << "nothing waits in the journal any more";

    Finished status = RunToEnd(PBXLINK_HOST_EXE, {"--db", db, "status"});
    EXPECT_EQ(status.status, 4) << "no run serves it";
    EXPECT_NE(status.out.find("journal: 1 line(s) that are not call charges are set aside in " +
                              pbxhost::UnreadableJournalPath(pbxhost::JournalPath(db))),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("wait in"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace pbxtoolstest
