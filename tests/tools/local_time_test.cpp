// SPDX-License-Identifier: MIT
// The tools' offsets from UTC for RFC 3339 times, across the site's clock changes: the repeated
// autumn hour gets two offsets, the skipped spring hour none of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/civil_date.h"
#include "common/local_time.h"

namespace {

// The process's zone for the test's length.
class ZoneFor {
public:
    explicit ZoneFor(const char* zone) {
        // The value is copied into a string before setenv, which may invalidate the pointer getenv
        // returned.
        if (const char* tz = std::getenv("TZ")) before_ = tz;
        setenv("TZ", zone, 1);
        // The C library takes up a changed TZ here; localtime_r, for one, need not read it again
        // by itself.
        tzset();
    }
    ~ZoneFor() {
        if (before_)
            setenv("TZ", before_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Holds no value when TZ was not set, so that the destructor removes it instead of setting it
    // empty.
    std::optional<std::string> before_;
};

// Computed by plain arithmetic, without mktime, so the zone a test has set cannot shift the
// instant.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::time_t>(pbxtools::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                                    second);
}

TEST(UtcOffset, FollowsTheSitesClockChanges) {
    // Both changes fall at 01:00 UTC. In autumn 00:59:59 UTC is 02:59:59 local, and a second later
    // it is 02:00:00 again; in spring 01:59:59 is followed by 03:00:00.
    ZoneFor zagreb("Europe/Zagreb");
    const struct {
        const char* what;
        std::time_t when;
        const char* offset;
    } cases[] = {
        {"autumn: the first 02:30, summer time", Utc(2026, 10, 25, 0, 30, 0), "+02:00"},
        {"autumn: the last second of summer time", Utc(2026, 10, 25, 0, 59, 59), "+02:00"},
        {"autumn: the second 02:00, winter time", Utc(2026, 10, 25, 1, 0, 0), "+01:00"},
        {"autumn: the second 02:30", Utc(2026, 10, 25, 1, 30, 0), "+01:00"},
        {"spring: 01:59:59, winter time", Utc(2026, 3, 29, 0, 59, 59), "+01:00"},
        {"spring: 03:00:00, summer time", Utc(2026, 3, 29, 1, 0, 0), "+02:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxtools::OffsetText(pbxtools::UtcOffsetOf(c.when)), c.offset) << c.what;
}

TEST(UtcOffset, IsWrittenAsRfc3339Does) {
    // For a negative offset both parts count downwards: -12600 seconds is -03:30, while rounding
    // the hours down would give -04.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "+00:00"},
                 {3600, "+01:00"},
                 {7200, "+02:00"},
                 {-3 * 3600 - 1800, "-03:30"},
                 {5 * 3600 + 2700, "+05:45"},
                 {-12 * 3600, "-12:00"}};
    for (const auto& c : cases) EXPECT_EQ(pbxtools::OffsetText(c.seconds), c.text) << c.seconds;
    ZoneFor utc("UTC");
    // The same instant has the offset +01:00 in Zagreb, so a zone left over from before would show
    // here.
    EXPECT_EQ(pbxtools::UtcOffsetOf(Utc(2026, 10, 25, 1, 30, 0)), 0);
}

}  // namespace
