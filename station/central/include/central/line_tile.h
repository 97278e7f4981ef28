// One station's tile of the line at a glance: its state, unit, plan,
// progress, last verdict, outbox and last contact. The central records read
// every station's from its reports; a station's own panel makes its own.
#ifndef STATION_CENTRAL_LINE_TILE_H
#define STATION_CENTRAL_LINE_TILE_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace station::central {

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit move is nlohmann::json's, which is noexcept
struct LineTile {
    std::string station;
    std::string state;  // idle, running, stopped, offline
    std::string serial, plan, since;
    std::optional<int> cases_done, cases_listed;
    std::string last_outcome;
    bool last_limit_sample = false;     // the last verdict was a limit sample's run
    std::string last_seen;              // UTC; empty: never heard from
    std::optional<double> heard_s_ago;  // by the central records' clock; none: never, or the station's own tile
    std::optional<long long> waiting;
    std::string oldest_waiting;
    std::string software;
    nlohmann::json alarm;  // the fixture alarm (alarm_json); null: none
    // The station's verification as it reported it: its blocked plans
    // (blocked_json) and the plans whose limit samples are due (due_json);
    // empty arrays: none.
    nlohmann::json blocked = nlohmann::json::array();
    nlohmann::json verification_due = nlohmann::json::array();
    // Run ids of this station that another station's runs have too (the
    // central records); their count and the first few.
    long long clashes = 0;
    std::vector<std::string> clash_ids;
    // Its runs of plans, and programs, beyond those the figures count of
    // one station (the central records).
    long long runs_left_out = 0;
    long long programs_left_out = 0;
    // How far the station's clock was off the central records' at its last
    // report (seconds, ahead positive); none: not known.
    std::optional<double> clock_offset_s;
};

}  // namespace station::central

#endif
