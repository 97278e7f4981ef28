// acceptance-station sync: sends the station's finished runs to the central
// records now, in the background after a run, or says how that stands.
#ifndef STATION_APP_SYNC_COMMAND_H
#define STATION_APP_SYNC_COMMAND_H

#include <string>

#include "station/config.h"

namespace CLI {
class App;
}

namespace station {

class Store;

struct SyncOptions {
    bool status = false;      // --status: say how it stands, send nothing
    bool background = false;  // --background: quiet, bounded, leaves if another sync runs
};

// Adds `sync` to app; given on the command line, it runs and sets status.
void add_sync_command(CLI::App& app, const std::string& config_file, int& status);

// In the on-demand library (sync_on_demand.cpp):

int command_sync(const std::string& config_file, const SyncOptions& o);

// After a run: starts `sync --background` detached from the operator's
// terminal and session (it never holds the run up) and prints how many runs
// wait for the central records. Nothing when the station has none.
void sync_after_run(const std::string& config_file, const Config& config, Store& store);

}  // namespace station

#endif
