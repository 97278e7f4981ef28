// acceptance-station release: a repair recorded for a unit that its plan's
// max_attempts sent to repair, so that it may be tested again.
#ifndef STATION_APP_RELEASE_COMMAND_H
#define STATION_APP_RELEASE_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `release` to app; given on the command line, it runs and sets status.
void add_release_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
