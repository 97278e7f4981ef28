// /metrics as text: one HELP and TYPE per family, labels escaped and valid
// UTF-8 whatever the records hold, yields summed per plan as the dashboard
// counts its days.
#include <gtest/gtest.h>

#include "serve/metrics.h"
#include "station/store.h"

namespace station::serve {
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
    // Records that keep no durations (the central ones) say no histogram
    // rather than one of zeros.
    EXPECT_EQ(text.find("acceptance_run_duration_seconds"), std::string::npos) << text;
}

TEST(Metrics, StationOnlyFamiliesOnlyForAStation) {
    MetricsInput central;
    const std::string records = render_metrics(central);
    EXPECT_EQ(records.find("acceptance_outbox_waiting"), std::string::npos);
    EXPECT_EQ(records.find("acceptance_station_state"), std::string::npos);
    MetricsInput station;
    station.station = "st-1";
    station.outbox_waiting = 5;
    station.states = {{"st-1", "running", std::nullopt, std::nullopt}};
    const std::string own = render_metrics(station);
    for (const char* line : {R"(acceptance_outbox_waiting{station="st-1"} 5)",
                             R"(acceptance_station_state{station="st-1",state="idle"} 0)",
                             R"(acceptance_station_state{station="st-1",state="running"} 1)"}) {
        EXPECT_TRUE(has_line(own, line)) << line << "\nin:\n" << own;
    }
    EXPECT_EQ(own.find("acceptance_heartbeat_age_seconds"), std::string::npos) << own;
}

// The CFX sender's backlog and whether its last attempt failed: only for a
// station with [cfx].
TEST(Metrics, CfxFamiliesOnlyWithCfx) {
    MetricsInput station;
    EXPECT_EQ(render_metrics(station).find("acceptance_cfx_"), std::string::npos);
    station.cfx_waiting = 12;
    station.cfx_failing = true;
    const std::string text = render_metrics(station);
    EXPECT_TRUE(has_line(text, "acceptance_cfx_waiting 12")) << text;
    EXPECT_TRUE(has_line(text, "acceptance_cfx_last_error 1")) << text;
    station.cfx_failing = false;
    EXPECT_TRUE(has_line(render_metrics(station), "acceptance_cfx_last_error 0"));
}

// The line's stations from their reports: every state, the age of the last
// report and the backlog it gave; a station never heard from has neither.
TEST(Metrics, LineStatesWithReportAgeAndBacklog) {
    MetricsInput line;
    line.state_names = {"idle", "running", "stopped", "offline"};
    line.states = {{"st-1", "stopped", 12.5, 3}, {"st-2", "offline", std::nullopt, std::nullopt}};
    const std::string text = render_metrics(line);
    for (const char* expected : {R"(acceptance_station_state{station="st-1",state="stopped"} 1)",
                                 R"(acceptance_station_state{station="st-1",state="offline"} 0)",
                                 R"(acceptance_station_state{station="st-2",state="offline"} 1)",
                                 R"(acceptance_heartbeat_age_seconds{station="st-1"} 12.5)",
                                 R"(acceptance_outbox_waiting{station="st-1"} 3)"}) {
        EXPECT_TRUE(has_line(text, expected)) << expected << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find(R"(acceptance_heartbeat_age_seconds{station="st-2"})"), std::string::npos) << text;
    EXPECT_EQ(text.find(R"(acceptance_outbox_waiting{station="st-2"})"), std::string::npos) << text;
}

TEST(Metrics, YieldsSummedPerPlanOverItsDays) {
    const std::vector<DayYield> days = {{"aio", "2026-03-01", 2, 1, 2, 1}, {"aio", "2026-03-02", 1, 0, 0, 0},
                                        {"relay", "2026-03-02", 4, 4, 4, 0}};
    MetricsInput input;
    input.yields = plan_yields(days);
    ASSERT_EQ(input.yields.size(), 2u);
    EXPECT_EQ(input.yields[0].units, 3);
    const std::string text = render_metrics(input);
    for (const char* line : {R"(acceptance_units_24h{plan="aio"} 3)", R"(acceptance_first_pass_yield_ratio{plan="aio"} 0.3333333333333333)",
                             R"(acceptance_final_yield_ratio{plan="aio"} 0.6666666666666666)",
                             R"(acceptance_first_pass_yield_ratio{plan="relay"} 1)"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\nin:\n" << text;
    }
}

// Every outcome of a station's own plans and of each plan counted, from 0;
// a histogram per plan, summed up to each bound; the latest run's end.
TEST(Metrics, EveryPlanAndOutcomeFromZeroWithDurationsAndLatestRun) {
    MetricsInput input;
    input.station = "st-1";
    input.plans = {"aio", "relay"};
    input.runs = {{"st-1", "aio", "PASS", 3}, {"st-0", "old", "TIMEOUT", 1}};
    std::vector<long long> aio(kRunDurationBuckets, 0);
    aio[0] = 1;  // up to 1 s
    aio[3] = 2;  // over 10 s, up to 30 s
    input.durations = std::vector<DurationCount>{{"st-1", "aio", aio, 41500}};
    input.last_runs = {{"st-1", "aio", "2026-03-02T10:00:01.250Z"}, {"st-1", "relay", "not a time"}};
    const std::string text = render_metrics(input);
    for (const char* line : {R"(acceptance_runs_total{station="st-1",plan="aio",outcome="PASS"} 3)",
                             R"(acceptance_runs_total{station="st-1",plan="aio",outcome="TIMEOUT"} 0)",
                             R"(acceptance_runs_total{station="st-1",plan="relay",outcome="PASS"} 0)",
                             R"(acceptance_runs_total{station="st-1",plan="relay",outcome="ABORTED"} 0)",
                             R"(acceptance_runs_total{station="st-0",plan="old",outcome="TIMEOUT"} 1)",
                             R"(acceptance_runs_total{station="st-0",plan="old",outcome="PASS"} 0)",
                             "# TYPE acceptance_run_duration_seconds histogram",
                             R"(acceptance_run_duration_seconds_bucket{station="st-1",plan="aio",le="1"} 1)",
                             R"(acceptance_run_duration_seconds_bucket{station="st-1",plan="aio",le="10"} 1)",
                             R"(acceptance_run_duration_seconds_bucket{station="st-1",plan="aio",le="30"} 3)",
                             R"(acceptance_run_duration_seconds_bucket{station="st-1",plan="aio",le="+Inf"} 3)",
                             R"(acceptance_run_duration_seconds_sum{station="st-1",plan="aio"} 41.5)",
                             R"(acceptance_run_duration_seconds_count{station="st-1",plan="aio"} 3)",
                             R"(acceptance_run_duration_seconds_bucket{station="st-1",plan="relay",le="+Inf"} 0)",
                             R"(acceptance_run_duration_seconds_count{station="st-1",plan="relay"} 0)",
                             R"(acceptance_last_run_timestamp_seconds{station="st-1",plan="aio"} 1772445601.25)"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find(R"(acceptance_last_run_timestamp_seconds{station="st-1",plan="relay"})"), std::string::npos);
    EXPECT_NE(text.find("\nacceptance_build_info{version=\""), std::string::npos) << text;
}

}  // namespace
}  // namespace station::serve
