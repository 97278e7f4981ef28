// The finished runs counted per station, plan and outcome, with the end of
// the latest, and the durations of the judging ones counted per station,
// plan and bucket: what /metrics says, kept in the transaction that changes
// a run so that a scrape reads a few rows however many runs are kept.
// Rows are never dropped: a count that went back to 0 stays a 0, and the
// latest end stays as it was (runs are not removed, and a run's end does
// not move back).
#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>

#include <string>

#include "station/outcome.h"
#include "station/store.h"
#include "store_figures.h"
#include "store_kept.h"

namespace station::store_detail {

namespace {

// The run's duration in ms, from its start and end as recorded.
const char* const kDurationMs =
    "CAST(round((julianday(finished_at) - julianday(started_at)) * 86400000.0) AS INTEGER)";

// The bucket of a duration in ms (the SQL expression `ms`).
std::string bucket_of(const std::string& ms) {
    std::string expression = "CASE";
    int index = 0;
    for (const int bound : kRunDurationBounds) {
        expression += " WHEN " + ms + " <= " + std::to_string(bound * 1000LL) + " THEN " + std::to_string(index++);
    }
    return expression + " ELSE " + std::to_string(index) + " END";
}

}  // namespace

void count_outcome(SQLite::Database& db, const std::string& run_id, int sign) {
    const std::string judging = kJudgingOutcomes;
    Kept run(db, std::string("SELECT station, plan, outcome, finished_at, outcome IN ") + judging + ", " + kDurationMs +
                     " FROM runs WHERE id = ? AND outcome IS NOT NULL");
    run.bind(1, run_id);
    if (!run.executeStep()) return;
    const std::string station = run.getColumn(0).getString();
    const std::string plan = run.getColumn(1).getString();
    Kept add(db, R"sql(
        INSERT INTO outcome_figures (station, plan, outcome, runs, last_finished) VALUES (?1, ?2, ?3, ?4, ?5)
        ON CONFLICT (station, plan, outcome) DO UPDATE SET runs = runs + excluded.runs,
            last_finished = max(last_finished, excluded.last_finished))sql");
    SQLite::bind(add, station, plan, run.getColumn(2).getString(), sign,
                 sign > 0 ? run.getColumn(3).getString() : std::string());
    add.exec();
    if (run.getColumn(4).getInt() == 0) return;
    // A run whose times do not read as times counts in the last bucket.
    const bool timed = !run.getColumn(5).isNull();
    const long long ms = timed ? run.getColumn(5).getInt64() : 0;
    int index = timed ? 0 : kRunDurationBuckets - 1;
    while (index < kRunDurationBuckets - 1 && ms > kRunDurationBounds[index] * 1000LL) ++index;
    Kept duration(db, R"sql(
        INSERT INTO duration_figures (station, plan, bucket, runs, total_ms) VALUES (?1, ?2, ?3, ?4, ?5)
        ON CONFLICT (station, plan, bucket) DO UPDATE SET runs = runs + excluded.runs,
            total_ms = total_ms + excluded.total_ms)sql");
    SQLite::bind(duration, station, plan, index, sign, static_cast<int64_t>(sign * ms));
    duration.exec();
}

void rebuild_counts(SQLite::Database& db) {
    const std::string judging = kJudgingOutcomes;
    db.exec("DELETE FROM outcome_figures; DELETE FROM duration_figures;");
    db.exec(R"sql(
        INSERT INTO outcome_figures (station, plan, outcome, runs, last_finished)
        SELECT station, plan, outcome, COUNT(*), MAX(finished_at) FROM runs WHERE outcome IS NOT NULL
        GROUP BY station, plan, outcome)sql");
    const std::string ms = std::string("COALESCE(") + kDurationMs + ", 0)";
    db.exec(R"sql(
        INSERT INTO duration_figures (station, plan, bucket, runs, total_ms)
        SELECT station, plan, CASE WHEN )sql" + std::string(kDurationMs) + " IS NULL THEN " +
            std::to_string(kRunDurationBuckets - 1) + " ELSE " + bucket_of(ms) + R"sql( END, COUNT(*), SUM()sql" + ms +
            R"sql()
        FROM runs WHERE outcome IN )sql" + judging + R"sql(
        GROUP BY 1, 2, 3)sql");
}

}  // namespace station::store_detail
