#include "db_command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "on_demand.h"

namespace station {
namespace {

void take_connection(CLI::App& command, DbOptions& o) {
    command.add_option("--database", o.database,
                       "the central database: libpq key=value string or postgresql:// URI, without the password")
        ->required();
    command.add_option("--password-file", o.password_file,
                       "the administrator's password (a file of mode 0600; default: libpq's own means)");
}

void take_role(CLI::App& command, DbOptions& o) {
    command.add_option("--role", o.role, "the role to create or update")->required();
    command.add_option("--role-password-file", o.role_password_file, "its password (a file of mode 0600)")
        ->required();
}

}  // namespace

// A db subcommand is its lines here and its body in db_on_demand.cpp, which
// finds it by its name.
void add_db_command(CLI::App& app, int& status) {
    auto o = std::make_shared<DbOptions>();
    auto* db = app.add_subcommand("db", "set up the central records (PostgreSQL)");
    db->require_subcommand(1);
    auto add = [&](const std::string& name, const std::string& about) {
        auto* command = db->add_subcommand(name, about);
        take_connection(*command, *o);
        command->callback([o, name, &status] { status = on_demand().db(name, *o); });
        return command;
    };
    add("init", "create or update the schema and the group roles");
    auto* station = add("add-station", "a login role that inserts one station's runs");
    station->add_option("--station", o->station, "the station's name (station = in its configuration)")->required();
    take_role(*station, *o);
    take_role(*add("add-dashboard", "a login role that reads all the records"), *o);
    add("rebuild-figures", "count the dashboard's day figures again from the runs");
}

}  // namespace station
