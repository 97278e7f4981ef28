#include "db_command.h"

#include <cstdio>
#include <map>
#include <pqxx/pqxx>

#include "central/central_error.h"
#include "central/connection.h"
#include "central/schema.h"
#include "station/complain.h"
#include "station/input_check.h"
#include "station/utf8.h"
#include "station/outcome.h"

namespace station {
namespace {

using central::CentralError;

// Runs f on an administrator's connection; every failure is one line and a
// status of its own.
CentralSettings admin_settings(const DbOptions& o) {
    CentralSettings settings;
    settings.connection = o.database;
    settings.password_file = o.password_file;
    return settings;
}

template <typename F>
int with_admin(const DbOptions& o, F&& f) {
    try {
        auto admin = central::connect(admin_settings(o), "acceptance-station db");
        f(*admin, central::shown(o.database));
        return 0;
    } catch (const central::CentralSettingsError& e) {
        return complain(kExitConfig, e.what());
    } catch (const central::CentralUnreachable& e) {
        return complain(kExitUnreachable, e.what());
    } catch (const CentralError& e) {
        return complain(kExitDatabase, e.what());
    }
}

// --role-password-file's password: 0, or the status of the refusal, said.
int read_role_password(const DbOptions& o, std::string& password) {
    try {
        password = central::read_password_file(o.role_password_file);
        return 0;
    } catch (const central::CentralSettingsError& e) {
        return complain(kExitConfig, std::string("--role-password-file: ") + e.what());
    }
}

int command_db_init(const DbOptions& o) {
    return with_admin(o, [](pqxx::connection& admin, const std::string& where) {
        const auto report = central::migrate(admin);
        if (report.from == report.to) {
            std::printf("central records at %s: schema version %d, up to date\n", where.c_str(), report.to);
        } else {
            std::printf("central records at %s: schema version %d -> %d\n", where.c_str(), report.from, report.to);
        }
        std::printf("roles: %s (stations' roles, insert only), %s (read only)\n", central::kStationGroup,
                    central::kDashboardGroup);
    });
}

int command_db_add_station(const DbOptions& o) {
    if (!central::valid_role_name(o.role)) {
        return complain(kExitUsage, "--role: \"" + o.role + "\" is not a role name (a-z, 0-9 and _, starting with a letter)");
    }
    if (o.station.empty() || o.station.size() > 128 || !valid_utf8(o.station) || printable(o.station) != o.station) {
        return complain(kExitUsage, "--station: the station's name as its configuration gives it (printable, at most 128 bytes)");
    }
    std::string password;
    if (const int refused = read_role_password(o, password)) return refused;
    return with_admin(o, [&](pqxx::connection& admin, const std::string& where) {
        central::check_version(admin);
        central::add_station(admin, o.station, o.role, central::password_verifier(admin_settings(o), o.role, password));
        std::printf("central records at %s: station \"%s\" writes as role %s (insert only)\n", where.c_str(),
                    o.station.c_str(), o.role.c_str());
    });
}

int command_db_add_dashboard(const DbOptions& o) {
    if (!central::valid_role_name(o.role)) {
        return complain(kExitUsage, "--role: \"" + o.role + "\" is not a role name (a-z, 0-9 and _, starting with a letter)");
    }
    std::string password;
    if (const int refused = read_role_password(o, password)) return refused;
    return with_admin(o, [&](pqxx::connection& admin, const std::string& where) {
        central::check_version(admin);
        central::add_dashboard(admin, o.role, central::password_verifier(admin_settings(o), o.role, password));
        std::printf("central records at %s: role %s reads the records (read only)\n", where.c_str(), o.role.c_str());
    });
}

int command_db_rebuild_figures(const DbOptions& o) {
    return with_admin(o, [](pqxx::connection& admin, const std::string& where) {
        central::check_version(admin);
        const auto report = central::rebuild_figures(admin);
        std::printf("central records at %s: figures rebuilt from %lld runs (%lld units)\n", where.c_str(), report.runs,
                    report.units);
    });
}

}  // namespace

// The bodies by the names db_command.cpp gives them on the command line.
int command_db(const std::string& subcommand, const DbOptions& o) {
    static const std::map<std::string, int (*)(const DbOptions&)> bodies = {
        {"init", command_db_init},
        {"add-station", command_db_add_station},
        {"add-dashboard", command_db_add_dashboard},
        {"rebuild-figures", command_db_rebuild_figures}};
    const auto body = bodies.find(subcommand);
    if (body == bodies.end()) return complain(kExitMissingPart, "this station-on-demand.so has no db " + subcommand);
    return body->second(o);
}

}  // namespace station
