// acceptance-station serve: the operator panel and the production dashboard
// over HTTP, for the station of this configuration.
#ifndef STATION_PANEL_SERVER_H
#define STATION_PANEL_SERVER_H

#include <string>

#include "station/config.h"

namespace station::panel {

// Serves until SIGINT, SIGTERM or SIGHUP; a run still going is stopped and
// recorded as ABORTED. Returns the exit status; says why on standard error.
int serve(const Config& config, const std::string& listen);

}  // namespace station::panel

#endif
