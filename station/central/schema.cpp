#include "central/schema.h"


#include <cstring>
#include <pqxx/pqxx>
#include <regex>

#include "central/central_error.h"
#include "migrations.h"

namespace station::central {
namespace {

// Any number of its own, so that two administrators' migrations queue.
constexpr long long kMigrationLock = 0x7461767269780001LL;

template <typename F>
auto guarded(const char* what, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const pqxx::broken_connection& e) {
        throw CentralError(std::string(what) + ": the connection was lost: " + e.what());
    } catch (const pqxx::sql_error& e) {
        std::string why = e.what();
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw CentralError(std::string(what) + ": " + why);
    } catch (const pqxx::failure& e) {
        throw CentralError(std::string(what) + ": " + e.what());
    }
}

// verifier: the password as the server keeps it (password_verifier), so
// that neither this statement nor the server's log holds it in clear.
void ensure_login_role(pqxx::work& tx, const std::string& role, const std::string& password_verifier,
                       const char* group) {
    if (!valid_role_name(role)) {
        throw CentralError("\"" + role + "\" is not a role name (a-z, 0-9 and _, starting with a letter; at most 63)");
    }
    const std::string verifier = tx.quote(password_verifier);
    const bool exists = !tx.exec_params("SELECT 1 FROM pg_roles WHERE rolname = $1", role).empty();
    const std::string name = tx.quote_name(role);
    if (exists) {
        const char* other = std::strcmp(group, kStationGroup) == 0 ? kDashboardGroup : kStationGroup;
        if (tx.exec_params1("SELECT pg_has_role($1, $2, 'MEMBER')", role, other)[0].as<bool>()) {
            throw CentralError("role " + role + " is already a member of " + other + "; give it a role of its own");
        }
        tx.exec0("ALTER ROLE " + name + " LOGIN INHERIT PASSWORD " + verifier);
    } else {
        tx.exec0("CREATE ROLE " + name + " LOGIN INHERIT PASSWORD " + verifier);
    }
    // Its rights are the group's alone.
    tx.exec0(std::string("GRANT ") + group + " TO " + name);
}

}  // namespace

bool valid_role_name(const std::string& name) {
    static const std::regex pattern("[a-z][a-z0-9_]{0,62}");
    return std::regex_match(name, pattern) && name.rfind("pg_", 0) != 0;
}

MigrationReport migrate(pqxx::connection& admin) {
    return guarded("cannot bring the central schema up to date", [&] {
        pqxx::work tx(admin);
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
        // PostgreSQL 15 lets only the database's owner create in public:
        // said with its fix, not as the server's three lines.
        const auto rights = tx.exec1("SELECT has_schema_privilege('public', 'CREATE'), current_user, current_database()");
        if (!rights[0].as<bool>()) {
            const auto user = rights[1].as<std::string>(), database = rights[2].as<std::string>();
            throw CentralError("role " + user + " may not create tables in schema public of database " + database +
                               ": make it the database's owner (ALTER DATABASE " + tx.quote_name(database) +
                               " OWNER TO " + tx.quote_name(user) + ") and run db init again");
        }
        for (const char* group : {kStationGroup, kDashboardGroup}) {
            if (tx.exec_params("SELECT 1 FROM pg_roles WHERE rolname = $1", group).empty()) {
                tx.exec0(std::string("CREATE ROLE ") + group + " NOLOGIN");
            }
        }
        tx.exec0("CREATE TABLE IF NOT EXISTS central_schema (version integer NOT NULL)");
        tx.exec0("REVOKE ALL ON central_schema FROM PUBLIC");
        tx.exec0("GRANT SELECT ON central_schema TO acceptance_station, acceptance_dashboard");
        auto rows = tx.exec("SELECT version FROM central_schema");
        if (rows.empty()) rows = tx.exec("INSERT INTO central_schema VALUES (0) RETURNING version");
        MigrationReport report;
        report.from = rows[0][0].as<int>();
        if (report.from > kCentralSchemaVersion) {
            throw CentralError("the central schema is at version " + std::to_string(report.from) +
                               ", newer than this station's (" + std::to_string(kCentralSchemaVersion) + ")");
        }
        for (int v = report.from; v < kCentralSchemaVersion; ++v) {
            tx.exec0(kMigrations[v]);
            tx.exec_params0("UPDATE central_schema SET version = $1", v + 1);
        }
        report.to = kCentralSchemaVersion;
        tx.commit();
        return report;
    });
}

void check_version(pqxx::connection& reader) {
    guarded("cannot read the central schema's version", [&] {
        pqxx::read_transaction tx(reader);
        const auto rows = tx.exec("SELECT version FROM central_schema");
        const int version = rows.empty() ? 0 : rows[0][0].as<int>();
        if (version != kCentralSchemaVersion) {
            throw CentralError("the central schema is at version " + std::to_string(version) + ", this station uses " +
                               std::to_string(kCentralSchemaVersion) + " (acceptance-station db init)");
        }
    });
}

FiguresReport rebuild_figures(pqxx::connection& admin) {
    return guarded("cannot rebuild the figures", [&] {
        pqxx::work tx(admin);
        FiguresReport report;
        report.runs = tx.exec1("SELECT rebuild_figures()")[0].as<long long>();
        report.units = tx.exec1("SELECT count(*) FROM unit_figures")[0].as<long long>();
        tx.commit();
        return report;
    });
}

void add_station(pqxx::connection& admin, const std::string& station, const std::string& role,
                 const std::string& password_verifier) {
    guarded("cannot add the station's role", [&] {
        pqxx::work tx(admin);
        ensure_login_role(tx, role, password_verifier, kStationGroup);
        const auto taken = tx.exec_params("SELECT role FROM stations WHERE station = $1", station);
        if (!taken.empty() && taken[0][0].as<std::string>() != role) {
            throw CentralError("station \"" + station + "\" already writes as role " + taken[0][0].as<std::string>());
        }
        const auto other = tx.exec_params("SELECT station FROM stations WHERE role = $1", role);
        if (!other.empty() && other[0][0].as<std::string>() != station) {
            throw CentralError("role " + role + " already writes for station \"" + other[0][0].as<std::string>() + "\"");
        }
        tx.exec_params0("INSERT INTO stations (station, role) VALUES ($1, $2) ON CONFLICT DO NOTHING", station, role);
        tx.commit();
    });
}

void add_dashboard(pqxx::connection& admin, const std::string& role, const std::string& password_verifier) {
    guarded("cannot add the dashboard's role", [&] {
        pqxx::work tx(admin);
        if (!tx.exec_params("SELECT 1 FROM stations WHERE role = $1", role).empty()) {
            throw CentralError("role " + role + " is a station's; the dashboard needs a role of its own");
        }
        ensure_login_role(tx, role, password_verifier, kDashboardGroup);
        tx.commit();
    });
}

}  // namespace station::central
