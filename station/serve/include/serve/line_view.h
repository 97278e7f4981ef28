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
#include "central/line_tile.h"
#include "serve/live_state.h"
#include "station/config.h"
#include "station/store.h"

namespace station::serve {

// A station not heard from for this long is shown offline.
using station::kOfflineAfterDefault_s;

// One station's tile (central/line_tile.h).
using central::LineTile;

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
