// The records of this station, in its own SQLite database: the searches
// and figures on read-only connections kept between requests (a new one
// would read or map every page of its queries afresh), single runs and a
// unit's history on a connection of their own.
#ifndef STATION_STATION_READ_MODEL_H
#define STATION_STATION_READ_MODEL_H

#include <memory>
#include <string>
#include <vector>

#include "station/idle_pool.h"
#include "station/read_model.h"
#include "station/records_query.h"

namespace station {

class StationReadModel : public ReadModel {
public:
    // station: this station's name, the only one its records list.
    StationReadModel(std::string database, std::string station);
    ~StationReadModel() override;

    std::vector<RunRecord> search(const RunSearch& search) override;
    Stats stats(const StatsQuery& query) override;
    std::vector<RunRecord> history(const std::string& serial) override;
    std::optional<RunRecord> load_run(const std::string& id) override;
    std::vector<RunRecord> load_runs(const std::vector<std::string>& ids) override;
    std::vector<std::string> stations() override;
    std::optional<FixtureAlarm> alarm(const std::string& station, int after) override;
    std::vector<RunCount> run_counts() override;
    std::vector<RepairHold> repair_holds() override;
    std::optional<std::vector<DurationCount>> run_durations() override;
    std::vector<LastRun> last_runs() override;

private:
    template <typename F>
    auto with_query(F&& f) -> decltype(f(std::declval<RecordsQuery&>()));

    std::string database_;
    std::string station_;
    IdlePool<RecordsQuery> queries_{4};
};

}  // namespace station

#endif
