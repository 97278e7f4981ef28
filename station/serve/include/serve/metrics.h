// GET /metrics: the records and the station's state in Prometheus's text
// format (0.0.4), for the plant's monitoring. Rendered from plain figures,
// so that either records source, and the station's own state, fill them.
#ifndef STATION_SERVE_METRICS_H
#define STATION_SERVE_METRICS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station/read_model.h"

namespace station::serve {

// A plan's units first tested in the last 24 h, counted as the dashboard
// counts them (DayYield).
struct PlanYield {
    std::string plan;
    int units = 0;
    int first_pass = 0;
    int final_pass = 0;
};

// A station's state as its own panel knows it (idle, running), or as the
// line view shows it from the central records (also stopped, offline).
struct StationState {
    std::string station;
    std::string state;  // one of MetricsInput::state_names
    std::optional<double> heard_s_ago;     // the central records: age of its last report
    std::optional<long long> waiting;      // the central records: its outbox as it last reported
    std::optional<long long> clashes = std::nullopt;  // the central records: its run ids another station has too
    // The central records: its runs of plans, and programs, beyond those
    // counted of one station.
    std::optional<long long> runs_left_out = std::nullopt;
    std::optional<long long> programs_left_out = std::nullopt;
};

struct PlanBlocked {
    std::string station;
    std::string plan;
    bool blocked = false;
};

struct MetricsInput {
    std::vector<RunCount> runs;
    std::optional<std::vector<DurationCount>> durations;  // none: not kept by these records
    std::vector<LastRun> last_runs;
    // A station's own plans: with `station`, every outcome of each is said
    // from 0, before its first run (and so for every station and plan the
    // records hold).
    std::string station;
    std::vector<std::string> plans;
    std::vector<PlanYield> yields;
    std::optional<long long> outbox_waiting;  // none: not the station's own panel
    std::vector<StationState> states;
    std::vector<std::string> state_names = {"idle", "running"};
    std::vector<FixtureAlarm> alarms;
    // A station's own plans with limit samples, whether one blocked each;
    // on the central records, the blocked plans the stations reported.
    std::vector<PlanBlocked> plans_blocked;
    std::optional<long long> spool_unreadable;  // set aside beside the records; none: not the station's own panel
    std::optional<long long> cfx_waiting;  // none: no [cfx]
    bool cfx_failing = false;              // the last attempt to reach the CFX broker failed
    std::optional<long long> tls_days_left;  // none: plain HTTP
};

// The DayYield rows summed per plan.
std::vector<PlanYield> plan_yields(const std::vector<DayYield>& days);

std::string render_metrics(const MetricsInput& input);

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace station::serve

#endif
