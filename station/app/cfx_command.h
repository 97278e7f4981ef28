// acceptance-station cfx: sends the station's CFX messages to the plant's
// broker now, in the background after a run, or says how that stands.
#ifndef STATION_APP_CFX_COMMAND_H
#define STATION_APP_CFX_COMMAND_H

#include <string>

#include "station/config.h"

namespace CLI {
class App;
}

namespace station {

class Store;

struct CfxOptions {
    bool status = false;      // --status: say how it stands, send nothing
    bool background = false;  // --background: quiet, bounded, leaves if another sender is at work
};

// Adds `cfx` to app; given on the command line, it runs and sets status.
void add_cfx_command(CLI::App& app, const std::string& config_file, int& status);

// After a run with [cfx]: starts `cfx --background` detached from the
// operator's terminal and session; the run never waits for the broker.
void cfx_after_run(const std::string& config_file);

// In the on-demand library (cfx_on_demand.cpp):
int command_cfx(const std::string& config_file, const CfxOptions& o);

}  // namespace station

#endif
