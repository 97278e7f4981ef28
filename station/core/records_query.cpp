#include "station/records_query.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <utility>

#include "station/run_row.h"
#include "station/store.h"
#include "store_figures.h"
#include "store_guard.h"

namespace station {
namespace {

// Every failure here is one of reading (store_guard.h).
template <typename F>
auto guarded(const std::string& path, F&& f) -> decltype(f()) {
    return station::guarded(path, "cannot read the records", std::forward<F>(f));
}

// started_at is ISO 8601 UTC text: a day's runs sort between "DAY" and the
// next day's first instant; "DAYU" is after every time of that day.
std::string end_of(const std::string& day) { return day + "U"; }

}  // namespace

// A period's bounds and a station's and plan's filter, as the dashboard's
// queries of the runs (alias f) and of the figures bind them.
struct StatsFilter {
    explicit StatsFilter(const StatsQuery& query)
        : query_(query), since_(query.period.since),
          until_(query.period.until.empty() ? "\xF4" : end_of(query.period.until)) {
        // Filtered only when asked: the station is in no index of the runs,
        // which are mostly of this one station.
        if (!query.station.empty()) sql_ += " AND f.station = :station";
        if (!query.plan.empty()) sql_ += " AND f.plan = :plan";
    }
    const std::string& sql() const { return sql_; }
    void bind(SQLite::Statement& q) const {
        q.bind(":since", since_);
        q.bind(":until", until_);
        if (!query_.station.empty()) q.bind(":station", query_.station);
        if (!query_.plan.empty()) q.bind(":plan", query_.plan);
    }

private:
    const StatsQuery& query_;
    std::string since_;
    std::string until_;
    std::string sql_;
};

namespace {

// A row of plan, day, units, first_pass, final_pass, retests.
DayYield day_yield(SQLite::Statement& row) {
    DayYield d;
    d.plan = row.getColumn(0).getString();
    d.day = row.getColumn(1).getString();
    d.units = row.getColumn(2).getInt();
    d.first_pass = row.getColumn(3).getInt();
    d.final_pass = row.getColumn(4).getInt();
    d.retests = row.getColumn(5).getInt();
    return d;
}

}  // namespace

RecordsQuery::RecordsQuery(const std::string& database, bool mapped) : path_(database) {
    guarded(path_, [&] {
        db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READONLY, 10000);
        // The dashboard reads much of the records: mapped, its pages come
        // without a system call each. Not on a 32-bit board, where concurrent
        // requests would map more than its address space.
        if (mapped && sizeof(void*) >= 8) db_->exec("PRAGMA mmap_size=268435456");
    });
}

RecordsQuery::~RecordsQuery() = default;

std::vector<RunRecord> RecordsQuery::search(const RunSearch& s) {
    return guarded(path_, [&] {
        std::string sql = std::string("SELECT ") + sqlite_run_columns(db_->tableExists("limit_sample_runs")) +
                          " FROM runs WHERE 1 = 1";
        // A serial and every serial that begins with it: a range of the index.
        if (!s.serial.empty()) sql += " AND serial >= :serial AND serial < :serial_end";
        if (!s.outcome.empty()) sql += " AND outcome = :outcome";
        if (!s.plan.empty()) sql += " AND plan = :plan";
        if (!s.station.empty()) sql += " AND station = :station";
        if (!s.period.since.empty()) sql += " AND started_at >= :since";
        if (!s.period.until.empty()) sql += " AND started_at < :until";
        if (!s.failed_case.empty()) {
            // As the Pareto counts: the first failed case of each program.
            // Records of an older schema, read as they are, lack the index.
            const bool indexed = db_->execAndGet("PRAGMA user_version").getInt() >= Store::kTimeoutCasesVersion;
            const std::string index = indexed ? " INDEXED BY cases_first_failed" : "";
            sql += std::string(" AND outcome IN ") + kUnitFailedOutcomes + R"sql( AND EXISTS (
                SELECT 1 FROM cases c)sql" + index + R"sql(
                JOIN programs p ON p.run_id = c.run_id AND p.idx = c.program_idx
                WHERE c.run_id = runs.id AND c.outcome IN )sql" + kCaseFailedOutcomes + R"sql(
                  AND c.suite || '.' || c.name = :failed_case
                  AND c.idx = (SELECT MIN(c2.idx) FROM cases c2)sql" + index + R"sql(
                               WHERE c2.run_id = c.run_id AND c2.program_idx = c.program_idx
                                 AND c2.outcome IN )sql" + kCaseFailedOutcomes + R"sql())sql";
            if (!s.failed_program.empty()) {
                sql += " AND (p.path = :program OR substr(p.path, -length(:program) - 1) = '/' || :program)";
            }
            sql += ")";
        }
        // After the cursor: a range of the start's index, ties by id.
        if (s.after) sql += " AND started_at >= :after_start AND (started_at > :after_start OR id > :after_id)";
        sql += s.oldest_first ? " ORDER BY started_at, id LIMIT :limit" : " ORDER BY started_at DESC, rowid DESC LIMIT :limit";
        SQLite::Statement q(*db_, sql);
        if (!s.serial.empty()) {
            q.bind(":serial", s.serial);
            q.bind(":serial_end", s.serial + "\xF4\x8F\xBF\xBF");
        }
        if (!s.outcome.empty()) q.bind(":outcome", s.outcome);
        if (!s.plan.empty()) q.bind(":plan", s.plan);
        if (!s.station.empty()) q.bind(":station", s.station);
        if (!s.period.since.empty()) q.bind(":since", s.period.since);
        if (!s.period.until.empty()) q.bind(":until", end_of(s.period.until));
        if (s.after) {
            q.bind(":after_start", s.after->started_at);
            q.bind(":after_id", s.after->id);
        }
        if (!s.failed_case.empty()) q.bind(":failed_case", s.failed_case);
        if (!s.failed_case.empty() && !s.failed_program.empty()) q.bind(":program", s.failed_program);
        q.bind(":limit", s.limit);
        std::vector<RunRecord> runs;
        while (q.executeStep()) {
            runs.push_back(run_from_row(q));
        }
        return runs;
    });
}

Stats RecordsQuery::stats(const StatsQuery& query) {
    const int version = guarded(path_, [&] { return db_->execAndGet("PRAGMA user_version").getInt(); });
    // Records of an older schema, read as they are, have no figures yet.
    if (version < Store::kFiguresVersion) return stats_from_runs(query);
    return guarded(path_, [&] {
        const StatsFilter filter(query);
        Stats stats;
        using store_detail::figures_table;
        SQLite::Statement days(*db_,
                               "SELECT f.plan, f.day, SUM(f.units), SUM(f.first_pass), SUM(f.final_pass), "
                               "SUM(f.retests) FROM " +
                                   figures_table(store_detail::kDayFigures, version) +
                                   " f WHERE f.day >= :since AND f.day < :until" + filter.sql() +
                                   " GROUP BY f.plan, f.day HAVING SUM(f.units) > 0 "
                                   "ORDER BY f.plan, f.day");
        filter.bind(days);
        while (days.executeStep()) stats.days.push_back(day_yield(days));
        SQLite::Statement trouble(*db_,
                                  "SELECT COALESCE(SUM(f.station_faults), 0), COALESCE(SUM(f.stops), 0) "
                                  "FROM " +
                                      figures_table(store_detail::kFaultFigures, version) +
                                      " f WHERE f.day >= :since AND f.day < :until" + filter.sql());
        filter.bind(trouble);
        if (trouble.executeStep()) {
            stats.station_faults = trouble.getColumn(0).getInt();
            stats.stops = trouble.getColumn(1).getInt();
        }
        stats.last_run = last_run(filter);
        SQLite::Statement failures(*db_, "SELECT f.program, f.test_case, SUM(f.count) FROM " +
                                             figures_table(store_detail::kFailureFigures, version) +
                                             " f "
                                             "WHERE f.day >= :since AND f.day < :until" +
                                             filter.sql() + " GROUP BY f.program, f.test_case");
        filter.bind(failures);
        std::vector<FirstFailure> counted;
        while (failures.executeStep()) {
            counted.push_back(FirstFailure{failures.getColumn(0).getString(), failures.getColumn(1).getString(),
                                           failures.getColumn(2).getInt()});
        }
        stats.first_failures = pareto_order(counted);
        return stats;
    });
}

std::optional<RunRecord> RecordsQuery::last_run(const StatsFilter& filter) {
    SQLite::Statement last(*db_, std::string("SELECT ") + sqlite_run_columns(db_->tableExists("limit_sample_runs")) +
                                     " FROM runs f WHERE f.outcome IS NOT NULL AND f.started_at >= :since AND "
                                     "f.started_at < :until" + filter.sql() +
                                     " ORDER BY f.started_at DESC, f.rowid DESC LIMIT 1");
    filter.bind(last);
    if (!last.executeStep()) return std::nullopt;
    return run_from_row(last);
}

Stats RecordsQuery::stats_from_runs(const StatsQuery& query) {
    return guarded(path_, [&] {
        const StatsFilter stats_filter(query);
        const std::string& filter = stats_filter.sql();
        const auto bind = [&](SQLite::Statement& q) { stats_filter.bind(q); };
        const std::string judging = kJudgingOutcomes;
        Stats recomputed;
        // Each unit (serial and plan) by its first judging attempt in the
        // period (most are first attempts: those need no look back); its
        // latest judging attempt decides the final yield.
        SQLite::Statement days(*db_, R"sql(
            SELECT f.plan, substr(f.started_at, 1, 10) AS day, COUNT(*),
                   SUM(f.outcome = 'PASS'),
                   SUM((SELECT l.outcome FROM runs l INDEXED BY runs_latest
                        WHERE l.serial = f.serial AND l.plan = f.plan AND l.outcome IN )sql" + judging + R"sql(
                        ORDER BY l.attempt DESC LIMIT 1) = 'PASS'),
                   SUM((SELECT COUNT(*) FROM runs r INDEXED BY runs_latest
                        WHERE r.serial = f.serial AND r.plan = f.plan AND r.attempt > f.attempt
                          AND r.outcome IN )sql" + judging + R"sql())
            FROM runs f INDEXED BY runs_by_start
            WHERE f.started_at >= :since AND f.started_at < :until AND f.outcome IN )sql" + judging + R"sql(
              AND (f.attempt = 1 OR NOT EXISTS (SELECT 1 FROM runs e INDEXED BY runs_latest
                              WHERE e.serial = f.serial AND e.plan = f.plan AND e.attempt < f.attempt
                                AND e.outcome IN )sql" + judging + "))" +
                                         filter + " GROUP BY f.plan, day ORDER BY f.plan, day");
        bind(days);
        while (days.executeStep()) recomputed.days.push_back(day_yield(days));
        SQLite::Statement trouble(*db_, "SELECT COUNT(*) FILTER (WHERE f.outcome = 'ERROR'), "
                                        "COUNT(*) FILTER (WHERE f.outcome = 'ABORTED') FROM runs f INDEXED BY runs_by_start "
                                        "WHERE f.started_at >= :since AND f.started_at < :until" + filter);
        bind(trouble);
        if (trouble.executeStep()) {
            recomputed.station_faults = trouble.getColumn(0).getInt();
            recomputed.stops = trouble.getColumn(1).getInt();
        }
        recomputed.last_run = last_run(stats_filter);
        // Per program of each run in the period that failed the unit: its
        // first failed case. Failed cases are few beside runs: they lead.
        SQLite::Statement failures(*db_, std::string(R"sql(
            SELECT p.path, c.suite || '.' || c.name, COUNT(*)
            FROM cases c
            CROSS JOIN runs f
            JOIN programs p ON p.run_id = c.run_id AND p.idx = c.program_idx
            WHERE c.outcome IN )sql") + kCaseFailedOutcomes + R"sql( AND f.id = c.run_id
              AND f.started_at >= :since AND f.started_at < :until
              AND f.outcome IN )sql" + kUnitFailedOutcomes + R"sql(
              AND c.idx = (SELECT MIN(c2.idx) FROM cases c2
                           WHERE c2.run_id = c.run_id AND c2.program_idx = c.program_idx
                             AND c2.outcome IN )sql" + kCaseFailedOutcomes + R"sql())sql" +
                                             filter + " GROUP BY p.path, c.suite, c.name");
        bind(failures);
        std::vector<FirstFailure> counted;
        while (failures.executeStep()) {
            counted.push_back(FirstFailure{std::filesystem::path(failures.getColumn(0).getString()).filename().string(),
                                           failures.getColumn(1).getString(), failures.getColumn(2).getInt()});
        }
        recomputed.first_failures = pareto_order(counted);
        return recomputed;
    });
}

std::optional<FixtureAlarm> RecordsQuery::alarm(const std::string& station, int after) {
    return guarded(path_, [&] {
        // The latest runs by the start index, then the station's among them,
        // with the first failed case of those that judged the unit failed.
        // These records are the station's own but for runs under a name it
        // had before: looking for so many of its name instead could read
        // every run there is, at each verdict.
        // Limit samples' runs prove the station, not the fixture's units.
        const std::string units_only =
            db_->tableExists("limit_sample_runs") ? " AND r.id NOT IN (SELECT run_id FROM limit_sample_runs)" : "";
        SQLite::Statement latest(*db_, R"sql(
            SELECT r.serial, r.started_at, r.outcome,
                   CASE WHEN r.outcome IN ('FAIL', 'TIMEOUT') THEN
                       (SELECT c.suite || '.' || c.name FROM cases c
                        WHERE c.run_id = r.id AND c.outcome IN ('FAILED', 'TIMEOUT')
                        ORDER BY c.program_idx, c.idx LIMIT 1) END
            FROM (SELECT id, serial, started_at, outcome, station, rowid AS row FROM runs INDEXED BY runs_by_start
                  WHERE outcome IS NOT NULL ORDER BY started_at DESC, rowid DESC LIMIT :limit) r
            WHERE r.station = :station)sql" + units_only + R"sql(
            ORDER BY r.started_at DESC, r.row DESC)sql");
        latest.bind(":station", station);
        latest.bind(":limit", kAlarmLookBack);
        std::vector<RecentRun> runs;
        while (latest.executeStep()) {
            runs.push_back(RecentRun{latest.getColumn(0).getString(), latest.getColumn(1).getString(),
                                     latest.getColumn(2).getString(), latest.getColumn(3).getString()});
        }
        SQLite::Statement passed(*db_, R"sql(
            SELECT EXISTS (SELECT 1 FROM runs r INDEXED BY runs_by_start JOIN cases c ON c.run_id = r.id
                           WHERE r.started_at > :after AND r.station = :station
                             AND c.outcome = 'PASSED' AND c.suite || '.' || c.name = :case)sql" + units_only +
                                         ")");
        return find_alarm(station, runs, after, [&](const std::string& test_case, const std::string& after_start) {
            passed.reset();
            passed.bind(":after", after_start);
            passed.bind(":station", station);
            passed.bind(":case", test_case);
            return passed.executeStep() && passed.getColumn(0).getInt() != 0;
        });
    });
}

std::vector<RunCount> RecordsQuery::run_counts() {
    const int version = guarded(path_, [&] { return db_->execAndGet("PRAGMA user_version").getInt(); });
    return guarded(path_, [&] {
        // Records of an older schema, read as they are, have no counts yet.
        SQLite::Statement q(*db_, version < Store::kCountsVersion
                                      ? "SELECT station, plan, outcome, COUNT(*) FROM runs WHERE outcome IS NOT NULL "
                                        "GROUP BY station, plan, outcome ORDER BY station, plan, outcome"
                                      : "SELECT station, plan, outcome, runs FROM " +
                                            store_detail::figures_table(store_detail::kOutcomeFigures, version) +
                                            " ORDER BY station, plan, outcome");
        std::vector<RunCount> counts;
        while (q.executeStep()) {
            counts.push_back(RunCount{q.getColumn(0).getString(), q.getColumn(1).getString(),
                                      q.getColumn(2).getString(), q.getColumn(3).getInt64()});
        }
        return counts;
    });
}

std::optional<std::vector<DurationCount>> RecordsQuery::run_durations() {
    const int version = guarded(path_, [&] { return db_->execAndGet("PRAGMA user_version").getInt(); });
    if (version < Store::kCountsVersion) return std::nullopt;
    return guarded(path_, [&]() -> std::optional<std::vector<DurationCount>> {
        SQLite::Statement q(*db_, "SELECT station, plan, bucket, runs, total_ms FROM " +
                                      store_detail::figures_table(store_detail::kDurationFigures, version) +
                                      " ORDER BY station, plan, bucket");
        std::vector<DurationCount> counts;
        while (q.executeStep()) {
            const std::string station = q.getColumn(0).getString();
            const std::string plan = q.getColumn(1).getString();
            if (counts.empty() || counts.back().station != station || counts.back().plan != plan) {
                counts.push_back(DurationCount{station, plan, std::vector<long long>(kRunDurationBuckets, 0), 0});
            }
            const int bucket = q.getColumn(2).getInt();
            if (bucket >= 0 && bucket < kRunDurationBuckets) counts.back().runs[bucket] += q.getColumn(3).getInt64();
            counts.back().total_ms += q.getColumn(4).getInt64();
        }
        return counts;
    });
}

std::vector<LastRun> RecordsQuery::last_runs() {
    const int version = guarded(path_, [&] { return db_->execAndGet("PRAGMA user_version").getInt(); });
    if (version < Store::kCountsVersion) return {};
    return guarded(path_, [&] {
        SQLite::Statement q(*db_, "SELECT station, plan, MAX(last_finished) FROM " +
                                      store_detail::figures_table(store_detail::kOutcomeFigures, version) +
                                      " WHERE last_finished != '' GROUP BY station, plan ORDER BY station, plan");
        std::vector<LastRun> last;
        while (q.executeStep()) {
            last.push_back(LastRun{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()});
        }
        return last;
    });
}

}  // namespace station
