// acceptance-station show: one run in full.
#ifndef STATION_APP_SHOW_COMMAND_H
#define STATION_APP_SHOW_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `show` to app; given on the command line, it runs and sets status.
void add_show_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
