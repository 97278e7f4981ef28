// acceptance-station serve: the operator panel and the production dashboard
// over HTTP, for the station of this configuration or over records alone.
#ifndef STATION_SERVE_SERVE_MODES_H
#define STATION_SERVE_SERVE_MODES_H

#include <string>
#include <vector>

#include "serve/line_view.h"
#include "station/config.h"
#include "station/read_model.h"

namespace station::serve {

// Serves until SIGINT, SIGTERM or SIGHUP; a run still going is stopped and
// recorded as ABORTED. On a non-loopback address it speaks HTTPS only,
// unless allowed otherwise. What stops it is thrown (station/faults.h,
// DatabaseError) for the command line to say and give its exit status.
void serve(const Config& config, const ListenSettings& listen);

// The pages, API reads and exports over records alone, without run control
// ("/" shows the dashboard); title: whose records they are; shown: the
// records as the first line names them (no secret in it). Serves until
// SIGINT, SIGTERM or SIGHUP; throws as serve does. alarm_after: units
// in a row failed one way before a station is in alarm; line: the
// stations' tiles of /line (looked at every second or two for /events).
void serve_records(ReadModel& records, const std::string& title, const std::string& shown, const ListenSettings& listen,
                   int alarm_after, LineReader line);

// The same over the central records of all stations, read with the
// dashboard's role; /line shows a station offline once it has not been
// heard from for offline_after_s. The central records' faults are thrown
// as they are (central/central_error.h).
void serve_central(const CentralSettings& settings, const ListenSettings& listen, int alarm_after,
                  int offline_after_s = kOfflineAfterDefault_s);

}  // namespace station::serve

#endif
