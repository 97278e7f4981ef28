// acceptance-station serve: the operator panel, or with --database the
// dashboard of the central records (both in the on-demand library).
#ifndef STATION_APP_SERVE_COMMAND_H
#define STATION_APP_SERVE_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `serve` to app; given on the command line, it runs and sets status.
void add_serve_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
