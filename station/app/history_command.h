// acceptance-station history: the runs of one unit, newest first.
#ifndef STATION_APP_HISTORY_COMMAND_H
#define STATION_APP_HISTORY_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `history` to app; given on the command line, it runs and sets status.
void add_history_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
