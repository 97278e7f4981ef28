// The line at a glance: one tile per station (its state, unit, plan,
// progress, last verdict, outbox and last contact), as the page /line and
// as the JSON of /api/line. Over the central records from the stations'
// reports; on a station's own panel from its own state.
#ifndef STATION_SERVE_LINE_VIEW_H
#define STATION_SERVE_LINE_VIEW_H

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "central/heartbeat.h"
#include "serve/live_state.h"
#include "station/config.h"
#include "station/store.h"

namespace station::serve {

// A station not heard from for this long is shown offline.
using station::kOfflineAfterDefault_s;

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit move is nlohmann::json's, which is noexcept
struct LineTile {
    std::string station;
    std::string state;  // idle, running, stopped, offline
    std::string serial, plan, since;
    std::optional<int> cases_done, cases_listed;
    std::string last_outcome;
    bool last_limit_sample = false;  // the last verdict was a limit sample's run
    std::string last_seen;  // UTC; empty: never heard from
    std::optional<double> heard_s_ago;  // by the central records' clock; none: never, or the station's own tile
    std::optional<long long> waiting;
    std::string oldest_waiting;
    std::string software;
    nlohmann::json alarm;  // the fixture alarm (alarm_json); null: none
    // The station's verification as it reported it: its blocked plans
    // (central::blocked_json) and the plans whose limit samples are due
    // (central::due_json); empty arrays: none.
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

// A station's clock further off than this is said on its tile.
constexpr double kClockOffWarning_s = 120;

// The stations' tiles as their reports say, read anew at each call.
using LineReader = std::function<std::vector<LineTile>()>;

// The station as this panel knows it: its records and run lock, and the
// progress of the panel's own run.
central::StationReport panel_report(const Config& config, Store& store, const LiveState& live);
// The station's own tile, from that report (heard from now).
LineTile own_tile(const std::string& station, const central::StationReport& report);

// One object per station: station, state, serial, plan, since, progress,
// last_outcome, last_limit_sample, last_seen, waiting, software, alarm, blocked,
// verification_due, clashes, left_out, clock_offset_s.
nlohmann::json line_json(const std::vector<LineTile>& tiles);
// The page; its tiles are redrawn by line.js from the event stream.
std::string line_page(const std::string& title, const std::vector<LineTile>& tiles);

}  // namespace station::serve

#endif
