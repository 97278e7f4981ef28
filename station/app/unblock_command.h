// acceptance-station unblock: a line engineer clears a plan that a
// known-bad limit sample blocked, recorded with who and why; its limit
// samples are due again before its units.
#ifndef STATION_APP_UNBLOCK_COMMAND_H
#define STATION_APP_UNBLOCK_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `unblock` to app; given on the command line, it runs and sets status.
void add_unblock_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
