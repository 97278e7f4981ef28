// acceptance-station run: runs a plan for one unit and keeps the record of it.
#ifndef STATION_APP_RUN_COMMAND_H
#define STATION_APP_RUN_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `run` to app; given on the command line, it runs and sets status.
void add_run_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
