// acceptance-station db: sets up the central records (schema, roles, figures).
#ifndef STATION_APP_DB_COMMAND_H
#define STATION_APP_DB_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace station {

struct DbOptions {
    std::string database;       // libpq key=value string or URI, without the password
    std::string password_file;  // the administrator's; empty: libpq's own means
    std::string station;        // add-station
    std::string role;           // add-station, add-dashboard
    std::string role_password_file;
};

// Adds `db` and its subcommands to app; given on the command line, the
// subcommand runs and sets status. (db reads no configuration file.)
void add_db_command(CLI::App& app, int& status);

// In the on-demand library (db_on_demand.cpp): runs the db subcommand of
// that name.
int command_db(const std::string& subcommand, const DbOptions& o);

}  // namespace station

#endif
