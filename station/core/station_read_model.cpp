/*
 * Answers read requests from the station's records. Searches, counts and alarms go through
 * with_query, which reuses RecordsQuery objects held in queries_, while loading runs, a serial's
 * history and repair holds open a read-only Store for the one call. A search with oldest_first set
 * stands apart: it gets a RecordsQuery of its own, which is not kept.
 */
#include "station/station_read_model.h"

#include "station/store.h"

namespace station {

StationReadModel::StationReadModel(std::string database, std::string station)
    : database_(std::move(database)), station_(std::move(station)) {}

StationReadModel::~StationReadModel() = default;

template <typename F>
auto StationReadModel::with_query(F&& f) -> decltype(f(std::declval<RecordsQuery&>())) {
    // Taken out of queries_ while f runs, and made afresh when none is there. If f throws,
    // put_back is not reached, so a query that failed midway is not handed to the next caller.
    auto query = queries_.take();
    if (!query) query = std::make_unique<RecordsQuery>(database_);
    auto result = f(*query);
    queries_.put_back(std::move(query));
    return result;
}

std::vector<RunRecord> StationReadModel::search(const RunSearch& search) {
    // Paging through every run (an export) would map the whole file into
    // the server's resident memory: those pages are read without the map.
    if (search.oldest_first) return RecordsQuery(database_, false).search(search);
    return with_query([&](RecordsQuery& q) { return q.search(search); });
}

Stats StationReadModel::stats(const StatsQuery& query) {
    return with_query([&](RecordsQuery& q) { return q.stats(query); });
}

std::vector<RunRecord> StationReadModel::history(const std::string& serial) {
    return Store(database_, Store::ReadOnly{}).history(serial);
}

std::vector<RepairHold> StationReadModel::repair_holds() { return Store(database_, Store::ReadOnly{}).repair_holds(); }

std::optional<RunRecord> StationReadModel::load_run(const std::string& id) {
    return Store(database_, Store::ReadOnly{}).load_run(id);
}

std::vector<RunRecord> StationReadModel::load_runs(const std::vector<std::string>& ids) {
    // One Store serves the whole list, so the records are opened once, not per id.
    Store records(database_, Store::ReadOnly{});
    return records.load_runs(ids);
}

std::vector<std::string> StationReadModel::stations() { return {station_}; }

std::optional<FixtureAlarm> StationReadModel::alarm(const std::string& station, int after) {
    return with_query([&](RecordsQuery& q) { return q.alarm(station, after); });
}

std::vector<RunCount> StationReadModel::run_counts() {
    return with_query([&](RecordsQuery& q) { return q.run_counts(); });
}

std::optional<std::vector<DurationCount>> StationReadModel::run_durations() {
    return with_query([&](RecordsQuery& q) { return q.run_durations(); });
}

std::vector<LastRun> StationReadModel::last_runs() {
    return with_query([&](RecordsQuery& q) { return q.last_runs(); });
}

}  // namespace station
