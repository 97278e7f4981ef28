// The on-demand library's entry: the commands of the central records and
// of the panel, as the program calls them.
#include "on_demand.h"
#include "serve/serve_modes.h"

namespace {

void serve(const station::Config& config, const station::ListenSettings& listen) { station::serve::serve(config, listen); }

void serve_central(const station::CentralSettings& settings, const station::ListenSettings& listen, int alarm_after,
                   int offline_after_s) {
    station::serve::serve_central(settings, listen, alarm_after, offline_after_s);
}

const station::OnDemandCommands kCommands{serve, serve_central, station::command_sync, station::sync_after_run,
                                          station::command_db, station::command_cfx};

}  // namespace

extern "C" __attribute__((visibility("default"))) const station::OnDemandCommands* station_on_demand_commands() {
    return &kCommands;
}
