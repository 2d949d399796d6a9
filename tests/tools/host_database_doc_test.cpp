// SPDX-License-Identifier: MIT
// The queries docs/database.md gives an accountant, as written there, run on a database the real
// store filled, with the answers they must give.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/store.h"
#include "pbxlink/host_interface.h"
#include "tools_temp_dir.h"

namespace {

// The ```sql blocks of the page, by the name their first line gives ("-- NAME: ...").
std::map<std::string, std::string> DocumentedQueries() {
    // A page that cannot be opened makes the first getline fail, so the map comes back empty. The
    // count check at the top of each test then stops it by name.
    std::ifstream in(std::string(PBXLINK_TEST_DATA) + "/../../docs/database.md");
    std::map<std::string, std::string> queries;
    std::string line, name, sql;
    bool inside = false;
    while (std::getline(in, line)) {
        // The fences are compared as whole lines, so an indented fence or one with a trailing
        // blank is not recognised.
        if (!inside && line == "```sql") {
            inside = true;
            name.clear();
            sql.clear();
        } else if (inside && line == "```") {
            inside = false;
            // A block without a name line is dropped, and a later block of the same name replaces
            // the earlier one.
            if (!name.empty()) queries[name] = sql;
        } else if (inside) {
            // An empty sql marks the block's first line, so a later comment cannot rename the
            // query. For "-- stay-calls: ..." the colon is at 13, and 13 - 3 = 10 characters from
            // position 3 give "stay-calls".
            if (sql.empty() && line.rfind("-- ", 0) == 0) name = line.substr(3, line.find(':') - 3);
            // The line break getline removed has to come back: without it the name's "--" comment
            // would swallow the rest of the SQL.
            sql += line + "\n";
        }
    }
    return queries;
}

// Rows joined by '|', with the named parameters bound as text.
std::vector<std::string> Answer(const std::string& path, const std::string& sql,
                                const std::map<std::string, std::string>& parameters) {
    sqlite3* db = nullptr;
    // Read-only, so a documented query cannot change the data, and a missing file is an error
    // rather than a new empty database.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
    for (const auto& [name, value] : parameters) {
        // SQLite's parameter names include the colon, so the keys are written ":guest", not
        // "guest". An unknown name gives index 0.
        const int index = sqlite3_bind_parameter_index(s, name.c_str());
        EXPECT_GT(index, 0) << name << " is not a parameter of\n" << sql;
        sqlite3_bind_text(s, index, value.c_str(), -1, SQLITE_TRANSIENT);
    }
    // Catches a parameter the page has but the test does not supply. SQLite would take it as NULL
    // without complaint and the query would just find fewer rows.
    EXPECT_EQ(sqlite3_bind_parameter_count(s), static_cast<int>(parameters.size())) << sql;
    // The statement stays null when the SQL did not compile; the loop is then skipped and the
    // failure above tells why.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char* text = sqlite3_column_text(s, i);
            row += std::string(i ? "|" : "") + (text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// Gives each test a new database with the same content: calls and events go in through the store,
// the stays by plain SQL. The expected rows of the tests depend on these values, so a changed call
// here changes the answers below.
class DatabaseDoc : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto store = pbxhost::Store::Open(Path(), pbxhost::Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        // December in room 101: a call of the guest before, guest 7's stay, a call after it.
        Call(*store, "101", "0100", "2026-12-01T11:00:00", 1.0);
        // The sum is 0.30000000000000004 as a double; the stay's answer must still show 0.3000.
        Call(*store, "101", "0123", "2026-12-02T08:00:00", 0.1 + 0.2);
        Call(*store, "101", "0124", "2026-12-04T20:00:00", 1.005);
        Call(*store, "101", "0125", "2026-12-05T16:00:00", 2.0);
        Call(*store, "102", "0200", "2026-12-10T09:30:00", 0.1);
        // This call and the next lie just outside December, one second before it begins and on the
        // first second after it, to test both bounds of the month.
        Call(*store, "102", "0201", "2026-11-30T23:59:59", 5.0);    // November
        Call(*store, "102", "0202", "2027-01-01T00:00:00", 3.0);    // January
        store->AddEvent(46376.0 + 10.0 / 24.0, "Primljen je ACK");  // 2026-12-20 10:00
        // Midnight belongs to the 21st, so this event must be missing from the answer for the
        // 20th.
        store->AddEvent(46377.0, "Prekinuta je veza");              // 2026-12-21 00:00
        // The stays as the front desk queued them: guest 7 from the 1st to the 5th, guest 9 after.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        // Guest 7 has a 66 row and a 67 row, which bound the stay; guest 9 has a 66 row alone, not
        // yet completed, and so an open stay in the same room.
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, "
                               "queued_at, completed_at, completions) VALUES "
                               "('66', '101', '7', 'Šime', 'Đurđević', 'HR', '2026-12-01T12:00:00+01:00', "
                               "'2026-12-01T12:00:01+01:00', 1), "
                               "('67', '101', '7', 'Šime', 'Đurđević', 'HR', '2026-12-05T10:00:00+01:00', "
                               "'2026-12-05T10:00:01+01:00', 1), "
                               "('66', '101', '9', 'Ana', 'Čačić', 'HR', '2026-12-05T14:00:00+01:00', NULL, 0)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    static void Call(pbxhost::Store& store, const std::string& room, const std::string& called, const char* at,
                     double charge) {
        pbxhost::StoredCharge c;
        c.kind = 105;
        int y, mo, d, h, mi, s;
        ASSERT_EQ(std::sscanf(at, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
        // OLE date: days from 1899-12-30.
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        // timegm reads the fields as UTC, so the machine's time zone cannot move the day. 25569 is
        // the days from 1899-12-30 to 1970-01-01: 2026-12-02 is 20789 + 25569 = 46358, and 08:00
        // adds 28800 / 86400, a third of a day.
        const double days = std::floor((static_cast<double>(timegm(&t)) / 86400.0)) + 25569.0;
        c.callTime = days + (h * 3600 + mi * 60 + s) / 86400.0;
        c.callTimeStatus = PBX_DATETIME_VALID;
        // 75 seconds as a fraction of a day; the stay query gives them back as 75.
        c.durationDays = 75 / 86400.0;
        c.callingNumber = room;
        c.calledNumber = called;
        c.impulses = 2;
        c.charge = charge;
        ASSERT_EQ(store.AddCharge(c), pbxhost::Store::ChargeResult::Stored);
    }
    std::string Path() const { return dir.File("hotel.db"); }
    pbxtoolstest::TempDir dir;
};

// All four calls of room 101 share the room, so time alone decides. 0100 at 11:00 comes before
// guest 7's start at 12:00, and 0125 comes after the end on the 5th.
TEST_F(DatabaseDoc, TheGuestsCallsOfAStay) {
    const auto queries = DocumentedQueries();
    ASSERT_EQ(queries.count("stay-calls"), 1u);
    EXPECT_EQ(Answer(Path(), queries.at("stay-calls"), {{":guest", "7"}, {":room", "101"}}),
              (std::vector<std::string>{"2026-12-02T08:00:00|0123|75|0.3000", "2026-12-04T20:00:00|0124|75|1.0050"}));
    // A stay not yet ended runs to now.
    EXPECT_EQ(Answer(Path(), queries.at("stay-calls"), {{":guest", "9"}, {":room", "101"}}),
              (std::vector<std::string>{"2026-12-05T16:00:00|0125|75|2.0000"}));
}

// The columns after the room are the number of calls, the sum in ten-thousandths, and the sum with
// four and with two decimals. 43050 must round up to 4.31; rounding the floating-point sum would
// give 4.30.
TEST_F(DatabaseDoc, TheMonthsTotalPerRoomInEuros) {
    const auto queries = DocumentedQueries();
    ASSERT_EQ(queries.count("month-per-room"), 1u);
    // 1.00 + 0.30 + 1.005 + 2.00 = 4.305, which floating-point sums make 4.3049999999999997.
    EXPECT_EQ(Answer(Path(), queries.at("month-per-room"), {{":month", "2026-12"}}),
              (std::vector<std::string>{"101|4|43050|4.3050|4.31", "102|1|1000|0.1000|0.10"}));
    EXPECT_EQ(Answer(Path(), queries.at("month-per-room"), {{":month", "2027-01"}}),
              (std::vector<std::string>{"102|1|30000|3.0000|3.00"}));
}

TEST_F(DatabaseDoc, TheEventsOfADay) {
    const auto queries = DocumentedQueries();
    ASSERT_EQ(queries.count("day-events"), 1u);
    EXPECT_EQ(Answer(Path(), queries.at("day-events"), {{":day", "2026-12-20"}}),
              (std::vector<std::string>{"10:00:00|Primljen je ACK"}));
}

}  // namespace
