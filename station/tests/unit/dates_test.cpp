// The one check of a date that the command line and the API share.
#include <gtest/gtest.h>

#include "station/input_check.h"

namespace station {
namespace {

struct DateRow {
    const char* text;
    bool date;
    bool date_or_time;
};

class Dates : public ::testing::TestWithParam<DateRow> {};

TEST_P(Dates, OnlyDaysAndTimesTheCalendarHas) {
    EXPECT_EQ(is_date(GetParam().text), GetParam().date) << GetParam().text;
    EXPECT_EQ(is_date_or_utc_time(GetParam().text), GetParam().date_or_time) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, Dates,
    ::testing::Values(DateRow{"2026-01-01", true, true}, DateRow{"2026-12-31", true, true},
                      DateRow{"2024-02-29", true, true}, DateRow{"2000-02-29", true, true},
                      DateRow{"2026-13-01", false, false}, DateRow{"2026-00-10", false, false},
                      DateRow{"2026-12-32", false, false}, DateRow{"2026-12-00", false, false},
                      DateRow{"2026-02-30", false, false}, DateRow{"2025-02-29", false, false},
                      DateRow{"1900-02-29", false, false}, DateRow{"2026-04-31", false, false},
                      DateRow{"2026-1-01", false, false}, DateRow{"", false, false},
                      DateRow{"2026-01-01 ", false, false}, DateRow{"2026-01-01T08:00", false, true},
                      DateRow{"2026-01-01T23:59:59.999Z", false, true}, DateRow{"2026-01-01T24:00Z", false, false},
                      DateRow{"2026-01-01T08:60Z", false, false}, DateRow{"2026-01-01T08:00:60Z", false, false},
                      DateRow{"2026-02-30T08:00Z", false, false}, DateRow{"yesterday", false, false}));

}  // namespace
}  // namespace station
