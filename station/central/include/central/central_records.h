// The central records of all stations (PostgreSQL), as the panel's pages
// read them with the dashboard's read-only role. The dashboard's figures
// come from the day figures kept as the runs arrive, searches from index
// ranges, every list is limited. Connections are kept between requests;
// one found broken is replaced once.
#ifndef STATION_CENTRAL_CENTRAL_RECORDS_H
#define STATION_CENTRAL_CENTRAL_RECORDS_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <pqxx/connection>
#include <string>
#include <vector>

#include "central/line_tile.h"
#include "central/query_watchdog.h"
#include "station/config.h"
#include "station/idle_pool.h"
#include "station/read_model.h"

namespace station::central {

class CentralRecords : public ReadModel {
public:
    explicit CentralRecords(CentralSettings settings);
    ~CentralRecords() override;

    // Connects and checks the schema version: throws central::CentralError
    // (CentralSettingsError when the settings themselves are at fault).
    void check();

    std::vector<RunRecord> search(const RunSearch& search) override;
    Stats stats(const StatsQuery& query) override;
    std::vector<RunRecord> history(const std::string& serial) override;
    std::optional<RunRecord> load_run(const std::string& id) override;
    std::optional<RunRecord> load_run_at(const std::string& id, const std::string& station) override;
    std::vector<RunRecord> load_runs(const std::vector<std::string>& ids) override;
    std::vector<std::string> stations() override;
    std::optional<FixtureAlarm> alarm(const std::string& station, int after) override;
    std::vector<RunCount> run_counts() override;
    // Every station's latest report, one tile each (by name); a station
    // not heard from for offline_after_s is offline. Throws DatabaseError.
    std::vector<LineTile> line_states(int offline_after_s);
    // stats() from the runs themselves rather than from the day figures:
    // what the figures must equal, and what they cost without them.
    Stats recomputed_stats(const StatsQuery& query);

private:
    // f(connection) on a kept or a new connection; failures become
    // DatabaseError (the pages answer 503).
    template <typename F>
    auto with_connection(F&& f) -> decltype(f(std::declval<pqxx::connection&>()));

    CentralSettings settings_;
    IdlePool<pqxx::connection> connections_{4};
    central::QueryWatchdog watchdog_;
};

}  // namespace station::central

#endif
