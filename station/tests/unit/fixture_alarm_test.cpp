// The fixture alarm read from a station's latest runs: which streaks raise
// it, what it names, and what clears it.
#include <gtest/gtest.h>

#include <set>

#include "station/read_model.h"

namespace station {
namespace {

constexpr const char* kVoltage = "Voltage_Output_Mode.Write_Read_Voltage";
constexpr const char* kRelay = "Relay.Switch";

// A run by outcome and first failed case; its start from its place.
struct Run {
    const char* serial;
    const char* outcome;
    const char* first_failed = "";
};

// Oldest first, as they ran; cases passed in the runs after them as given.
struct Case {
    const char* what;
    std::vector<Run> runs;
    std::set<std::string> passed_later;  // cases that passed after the streak
    std::optional<FixtureAlarm> expected;
};

std::vector<RecentRun> newest_first(const std::vector<Run>& runs) {
    std::vector<RecentRun> recent;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        recent.insert(recent.begin(), RecentRun{runs[i].serial, "2026-03-02T10:00:0" + std::to_string(i) + ".000Z",
                                                runs[i].outcome, runs[i].first_failed});
    }
    return recent;
}

FixtureAlarm alarm(const char* test_case, std::vector<std::string> serials, const char* since) {
    return FixtureAlarm{"st-1", test_case, static_cast<int>(serials.size()), std::move(serials), since};
}

TEST(FixtureAlarm, FromTheLatestRuns) {
    const std::vector<Case> cases = {
        {"three units failed first at one case", {{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "FAIL", kVoltage}},
         {}, alarm(kVoltage, {"A", "B", "C"}, "2026-03-02T10:00:00.000Z")},
        {"two are not enough", {{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}}, {}, std::nullopt},
        {"a unit retested counts once", {{"A", "FAIL", kVoltage}, {"A", "FAIL", kVoltage}, {"A", "FAIL", kVoltage}},
         {}, std::nullopt},
        {"retests within a streak of three units", {{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"B", "FAIL", kVoltage},
         {"C", "FAIL", kVoltage}}, {}, alarm(kVoltage, {"A", "B", "C"}, "2026-03-02T10:00:00.000Z")},
        {"different cases", {{"A", "FAIL", kVoltage}, {"B", "FAIL", kRelay}, {"C", "FAIL", kVoltage}}, {}, std::nullopt},
        {"a pass between breaks the streak", {{"A", "FAIL", kVoltage}, {"B", "PASS"}, {"C", "FAIL", kVoltage},
         {"D", "FAIL", kVoltage}}, {}, std::nullopt},
        {"ERROR and ABORTED runs judged no unit: skipped", {{"A", "FAIL", kVoltage}, {"X", "ERROR"}, {"B", "FAIL", kVoltage},
         {"Y", "ABORTED"}, {"C", "FAIL", kVoltage}}, {}, alarm(kVoltage, {"A", "B", "C"}, "2026-03-02T10:00:00.000Z")},
        {"a timeout is a verdict on the unit", {{"A", "TIMEOUT", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "TIMEOUT", kVoltage}},
         {}, alarm(kVoltage, {"A", "B", "C"}, "2026-03-02T10:00:00.000Z")},
        {"the count is the streak's length", {{"Z", "PASS"}, {"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage},
         {"C", "FAIL", kVoltage}, {"D", "FAIL", kVoltage}}, {}, alarm(kVoltage, {"A", "B", "C", "D"}, "2026-03-02T10:00:01.000Z")},
        {"the case passed since: cleared", {{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "FAIL", kVoltage},
         {"D", "PASS"}}, {kVoltage}, std::nullopt},
        {"a later run failed elsewhere before the case ran: still in alarm",
         {{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "FAIL", kVoltage}, {"D", "FAIL", kRelay}}, {},
         alarm(kVoltage, {"A", "B", "C"}, "2026-03-02T10:00:00.000Z")},
        {"a later run failed elsewhere after the case passed: cleared",
         {{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "FAIL", kVoltage}, {"D", "FAIL", kRelay}}, {kVoltage},
         std::nullopt},
        {"a failure without a failed case breaks the streak", {{"A", "FAIL", kVoltage}, {"B", "FAIL", ""},
         {"C", "FAIL", kVoltage}, {"D", "FAIL", kVoltage}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = find_alarm("st-1", newest_first(c.runs), 3,
                                      [&](const std::string& test_case, const std::string&) {
                                          return c.passed_later.count(test_case) > 0;
                                      });
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        if (!found) continue;
        EXPECT_EQ(found->station, "st-1") << c.what;
        EXPECT_EQ(found->test_case, c.expected->test_case) << c.what;
        EXPECT_EQ(found->count, c.expected->count) << c.what;
        EXPECT_EQ(found->serials, c.expected->serials) << c.what;
        EXPECT_EQ(found->since, c.expected->since) << c.what;
    }
}

TEST(FixtureAlarm, AfterIsTheNumberOfUnits) {
    const auto runs = newest_first({{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "FAIL", kVoltage}});
    const auto never_passed = [](const std::string&, const std::string&) { return false; };
    EXPECT_TRUE(find_alarm("st-1", runs, 2, never_passed));
    EXPECT_TRUE(find_alarm("st-1", runs, 3, never_passed));
    EXPECT_FALSE(find_alarm("st-1", runs, 4, never_passed));
}

// An older streak still holds when a newer, shorter one of the same case
// follows a failure elsewhere; the pass is looked for after the streak.
TEST(FixtureAlarm, PassLookedForAfterTheStreak) {
    const auto runs = newest_first({{"A", "FAIL", kVoltage}, {"B", "FAIL", kVoltage}, {"C", "FAIL", kVoltage},
                                    {"D", "FAIL", kRelay}});
    std::vector<std::string> after;
    const auto found = find_alarm("st-1", runs, 3, [&](const std::string& test_case, const std::string& start) {
        EXPECT_EQ(test_case, kVoltage);
        after.push_back(start);
        return false;
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(after, std::vector<std::string>{"2026-03-02T10:00:02.000Z"});
}

}  // namespace
}  // namespace station
