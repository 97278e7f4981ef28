// acceptance-station export: the records as JUnit XML, JSON or CSV.
#ifndef STATION_APP_EXPORT_COMMAND_H
#define STATION_APP_EXPORT_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

// Adds `export` to app; given on the command line, it runs and sets status.
void add_export_command(CLI::App& app, const std::string& config_file, int& status);

}  // namespace station

#endif
