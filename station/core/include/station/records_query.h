// The dashboard's questions to a station's SQLite records, on a read-only
// connection of its own: runs found by serial, outcome, plan, station and
// period; yields per plan per day; the first failing test case of each
// program, counted.
#ifndef STATION_RECORDS_QUERY_H
#define STATION_RECORDS_QUERY_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/read_model.h"
#include "station/record.h"

namespace SQLite {
class Database;
}

namespace station {

struct StatsFilter;

class RecordsQuery {
public:
    // mapped: the file read through a memory map (see the constructor).
    explicit RecordsQuery(const std::string& database, bool mapped = true);  // throws DatabaseError
    ~RecordsQuery();
    RecordsQuery(const RecordsQuery&) = delete;
    RecordsQuery& operator=(const RecordsQuery&) = delete;

    // Newest first, without programs.
    std::vector<RunRecord> search(const RunSearch& search);
    // From the figures kept per day; from the runs where the records are
    // of a schema older than the figures.
    Stats stats(const StatsQuery& query);
    // The same figures recomputed from the runs.
    Stats stats_from_runs(const StatsQuery& query);
    std::optional<FixtureAlarm> alarm(const std::string& station, int after);
    // From the counts kept (from the runs where the records are of a
    // schema older than the counts).
    std::vector<RunCount> run_counts();
    std::optional<std::vector<DurationCount>> run_durations();
    std::vector<LastRun> last_runs();

private:
    std::optional<RunRecord> last_run(const StatsFilter& filter);

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace station

#endif
