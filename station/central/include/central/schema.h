// The central records' schema: versioned migrations, the roles of the
// stations and of the dashboard.
#ifndef STATION_CENTRAL_SCHEMA_H
#define STATION_CENTRAL_SCHEMA_H

#include <pqxx/connection>
#include <string>


namespace station::central {

constexpr int kCentralSchemaVersion = 9;

// Group roles: each station's login role is a member of the first, the
// dashboard's of the second.
constexpr const char* kStationGroup = "acceptance_station";
constexpr const char* kDashboardGroup = "acceptance_dashboard";

struct MigrationReport {
    int from = 0;
    int to = 0;
};

// Creates the group roles if missing and brings the schema up to date, in
// one transaction under a lock (two at once wait for each other). Refuses a
// schema newer than ours. Throws CentralError.
MigrationReport migrate(pqxx::connection& admin);

// The schema version of the records; throws CentralError unless it is ours.
void check_version(pqxx::connection& reader);

struct FiguresReport {
    long long runs = 0;   // read
    long long units = 0;  // counted
};

// Every day figure again from the runs (the runs wait meanwhile), as the
// schema's owner. Throws CentralError.
FiguresReport rebuild_figures(pqxx::connection& admin);

// Role names: lower-case letters, digits and _, starting with a letter.
bool valid_role_name(const std::string& name);

// A login role for one station, allowed to insert that station's runs and
// nothing else; its password given as the server keeps it
// (password_verifier in connection.h), so the server never sees it in
// clear. An existing role gets the new password. Throws CentralError.
void add_station(pqxx::connection& admin, const std::string& station, const std::string& role,
                 const std::string& password_verifier);

// A login role that reads everything and writes nothing.
void add_dashboard(pqxx::connection& admin, const std::string& role, const std::string& password_verifier);

}  // namespace station::central

#endif
