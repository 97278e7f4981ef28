// Reading what a googletest program says of itself, without starting one:
// its list of cases and the durations of its JSON result.
#include "station/gtest_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A JSON result of one suite with one passed case that took `time`.
std::string result_with_time(const std::string& time) {
    return R"({"tests": 1, "failures": 0, "testsuites": [{"name": "Fake", "tests": 1, "testsuite": [)"
           R"({"name": "One", "status": "RUN", "result": "COMPLETED", "time": ")" +
           time + R"(", "classname": "Fake"}]}]})";
}

long long duration_of(const std::string& time) {
    const auto result = station::parse_gtest_json(result_with_time(time));
    EXPECT_EQ(result.error, "") << time;
    EXPECT_EQ(result.cases.size(), 1U) << time;
    return result.cases.empty() ? -12345 : result.cases[0].duration_ms;
}

TEST(GtestDurations, RoundToTheNearestMillisecond) {
    EXPECT_EQ(duration_of("0s"), 0);
    EXPECT_EQ(duration_of("0.012s"), 12);
    EXPECT_EQ(duration_of("0.0004s"), 0);
    EXPECT_EQ(duration_of("0.0016s"), 2);
    EXPECT_EQ(duration_of("2.5s"), 2500);
}

TEST(GtestDurations, NegativeTimesRoundAwayFromZeroAsPositiveOnes) {
    EXPECT_EQ(duration_of("-0.0016s"), -2);
    EXPECT_EQ(duration_of("-0.0004s"), 0);
}

TEST(GtestDurations, TimesNoMillisecondCountHoldsReadAsZero) {
    EXPECT_EQ(duration_of("nan"), 0);
    EXPECT_EQ(duration_of("inf"), 0);
    EXPECT_EQ(duration_of("-inf"), 0);
    EXPECT_EQ(duration_of("1e300s"), 0);
    EXPECT_EQ(duration_of("1e400s"), 0);
    EXPECT_EQ(duration_of("soon"), 0);
}

TEST(GtestTestList, NamesEachCaseWithItsSuite) {
    const std::string listing =
        "Running main() from gtest_main.cc\n"
        "Aio.\n"
        "  ReadsChannel\n"
        "  WritesChannel\n"
        "Param/Relay.  # TypeParam = int\n"
        "  Switches/0  # GetParam() = 1\n";
    const std::vector<std::string> expected = {"Aio.ReadsChannel", "Aio.WritesChannel", "Param/Relay.Switches/0"};
    EXPECT_EQ(station::parse_test_list(listing), expected);
}

}  // namespace
