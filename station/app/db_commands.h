// acceptance-station db: sets up the central records (schema, roles, figures).
#ifndef STATION_APP_DB_COMMANDS_H
#define STATION_APP_DB_COMMANDS_H

#include <string>

namespace station {

struct DbOptions {
    std::string database;       // libpq key=value string or URI, without the password
    std::string password_file;  // the administrator's; empty: libpq's own means
    std::string station;        // add-station
    std::string role;           // add-station, add-dashboard
    std::string role_password_file;
};

int command_db_init(const DbOptions& o);
int command_db_add_station(const DbOptions& o);
int command_db_add_dashboard(const DbOptions& o);
int command_db_rebuild_figures(const DbOptions& o);

}  // namespace station

#endif
