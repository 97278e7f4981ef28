// /metrics as text: one HELP and TYPE per family, labels escaped and valid
// UTF-8 whatever the records hold, yields summed per plan as the dashboard
// counts its days.
#include <gtest/gtest.h>

#include "metrics.h"

namespace station::panel {
namespace {

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, LabelsEscapedAndUtf8) {
    MetricsInput input;
    input.runs = {{"st \"a\"", "p\\1\nx", "FAIL", 2}, {"st-\xff\xfe", "gen", "PASS", 7}, {"Straße", "gen", "PASS", 1}};
    input.alarms = {FixtureAlarm{"st-1", "Suite.Name", 4, {"A", "B", "C", "D"}, "2026-03-02T10:00:00.000Z"}};
    const std::string text = render_metrics(input);
    for (const char* line : {R"(acceptance_runs_total{station="st \"a\"",plan="p\\1\nx",outcome="FAIL"} 2)",
                             R"(acceptance_runs_total{station="st-??",plan="gen",outcome="PASS"} 7)",
                             "acceptance_runs_total{station=\"Straße\",plan=\"gen\",outcome=\"PASS\"} 1",
                             "# TYPE acceptance_runs_total counter",
                             R"(acceptance_fixture_alarm{station="st-1",case="Suite.Name"} 4)"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\nin:\n" << text;
    }
}

TEST(Metrics, StationOnlyFamiliesOnlyForAStation) {
    MetricsInput central;
    const std::string records = render_metrics(central);
    EXPECT_EQ(records.find("acceptance_outbox_waiting"), std::string::npos);
    EXPECT_EQ(records.find("acceptance_station_state"), std::string::npos);
    MetricsInput station;
    station.outbox_waiting = 5;
    station.states = {{"st-1", "running"}};
    const std::string own = render_metrics(station);
    for (const char* line : {"acceptance_outbox_waiting 5", R"(acceptance_station_state{station="st-1",state="idle"} 0)",
                             R"(acceptance_station_state{station="st-1",state="running"} 1)"}) {
        EXPECT_TRUE(has_line(own, line)) << line << "\nin:\n" << own;
    }
}

TEST(Metrics, YieldsSummedPerPlanOverItsDays) {
    const std::vector<DayYield> days = {{"aio", "2026-03-01", 2, 1, 2, 1}, {"aio", "2026-03-02", 1, 0, 0, 0},
                                        {"relay", "2026-03-02", 4, 4, 4, 0}};
    MetricsInput input;
    input.yields = plan_yields(days);
    ASSERT_EQ(input.yields.size(), 2u);
    EXPECT_EQ(input.yields[0].units, 3);
    const std::string text = render_metrics(input);
    for (const char* line : {R"(acceptance_units_24h{plan="aio"} 3)", R"(acceptance_first_pass_yield{plan="aio"} 0.3333333333333333)",
                             R"(acceptance_final_yield{plan="aio"} 0.6666666666666666)",
                             R"(acceptance_first_pass_yield{plan="relay"} 1)"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\nin:\n" << text;
    }
}

}  // namespace
}  // namespace station::panel
