/*
 * Keeps the daily figures of units, faults and first failures in step with the runs, in two ways
 * that fill the same tables. count_run works by difference: it reads what the run and its unit
 * amount to at that moment and adds it times the sign, so the -1 call must see the rows before a
 * change and the +1 call the rows after it. The add_ helpers each upsert one row and drop it once
 * nothing is left in it. rebuild_figures empties the tables and fills them by grouped queries, so
 * a change to a counting rule belongs in both ways.
 */
#include "store_figures.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "station/outcome.h"
#include "store_kept.h"

namespace station::store_detail {

namespace {

// A day's row of figures is gone when nothing is counted in it any more:
// only taking away can empty it.
void add_unit(SQLite::Database& db, const std::string& day, const std::string& plan, const std::string& station,
              int units, int first_pass, int final_pass, int retests) {
    // The values are differences, not totals: a row with units 3 and a call with -1 leaves 2. The
    // first unit of a day, plan and station makes the row, later ones add to it.
    Kept add(db, R"sql(
        INSERT INTO day_figures (day, plan, station, units, first_pass, final_pass, retests)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
        ON CONFLICT (day, plan, station) DO UPDATE SET units = units + excluded.units,
            first_pass = first_pass + excluded.first_pass, final_pass = final_pass + excluded.final_pass,
            retests = retests + excluded.retests)sql");
    SQLite::bind(add, day, plan, station, units, first_pass, final_pass, retests);
    add.exec();
    if (units >= 0) return;
    Kept drop(db, "DELETE FROM day_figures WHERE day = ? AND plan = ? AND station = ? AND units = 0");
    SQLite::bind(drop, day, plan, station);
    drop.exec();
}

void add_faults(SQLite::Database& db, const std::string& day, const std::string& plan, const std::string& station,
                int station_faults, int stops) {
    Kept add(db, R"sql(
        INSERT INTO fault_figures (day, plan, station, station_faults, stops) VALUES (?1, ?2, ?3, ?4, ?5)
        ON CONFLICT (day, plan, station) DO UPDATE SET station_faults = station_faults + excluded.station_faults,
            stops = stops + excluded.stops)sql");
    SQLite::bind(add, day, plan, station, station_faults, stops);
    add.exec();
    // count_run passes one of the two as 0, so either being negative must lead on to the delete.
    // The row goes only when both are 0: taking away the last stop of a day that still has two
    // station faults keeps it.
    if (station_faults >= 0 && stops >= 0) return;
    Kept drop(db,
              "DELETE FROM fault_figures WHERE day = ? AND plan = ? AND station = ? "
              "AND station_faults = 0 AND stops = 0");
    SQLite::bind(drop, day, plan, station);
    drop.exec();
}

void add_first_failure(SQLite::Database& db, const std::string& day, const std::string& plan,
                       const std::string& station, const std::string& program, const std::string& test_case,
                       long long count) {
    Kept add(db, R"sql(
        INSERT INTO failure_figures (day, plan, station, program, test_case, count)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6)
        ON CONFLICT (day, plan, station, program, test_case) DO UPDATE SET count = count + excluded.count)sql");
    SQLite::bind(add, day, plan, station, program, test_case, static_cast<int64_t>(count));
    add.exec();
    if (count >= 0) return;
    Kept drop(db,
              "DELETE FROM failure_figures WHERE day = ? AND plan = ? AND station = ? "
              "AND program = ? AND test_case = ? AND count = 0");
    SQLite::bind(drop, day, plan, station, program, test_case);
    drop.exec();
}

// Programs are counted by file name: the same program may have been
// started from different folders.
std::string program_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The first failed case of each program of a run, as the dashboard counts
// them: (program path, Suite.Name).
const char* const kFirstFailedCases = R"sql(
    SELECT p.path, c.suite || '.' || c.name
    FROM cases c JOIN programs p ON p.run_id = c.run_id AND p.idx = c.program_idx
    WHERE c.run_id = ? AND c.outcome IN ('FAILED', 'TIMEOUT')
      AND c.idx = (SELECT MIN(c2.idx) FROM cases c2
                   WHERE c2.run_id = c.run_id AND c2.program_idx = c.program_idx
                     AND c2.outcome IN ('FAILED', 'TIMEOUT')))sql";

// Works out a unit's whole share from its runs as they stand: f is its first judging attempt, l
// the latest one, r those after the first. With a first judging attempt that did not pass and a
// second that did, the row reads first_pass 0, final_pass 1, retests 1. Nothing is remembered
// between calls, so a run changed between -1 and +1 moves the share by just the difference.
void count_unit(SQLite::Database& db, const std::string& serial, const std::string& plan, int sign) {
    const std::string judging = kJudgingOutcomes;
    Kept unit(db, R"sql(
        SELECT substr(f.started_at, 1, 10), f.station, f.outcome = 'PASS',
               (SELECT l.outcome FROM runs l WHERE l.serial = f.serial AND l.plan = f.plan
                  AND l.outcome IN )sql" + judging + R"sql( ORDER BY l.attempt DESC LIMIT 1) = 'PASS',
               (SELECT COUNT(*) FROM runs r WHERE r.serial = f.serial AND r.plan = f.plan
                  AND r.attempt > f.attempt AND r.outcome IN )sql" + judging + R"sql()
        FROM runs f WHERE f.serial = ? AND f.plan = ? AND f.outcome IN )sql" + judging + R"sql(
        ORDER BY f.attempt LIMIT 1)sql");
    SQLite::bind(unit, serial, plan);
    if (!unit.executeStep()) return;  // no judging attempt yet
    // Day and station are those of the first judging attempt, not of the run being counted, so a
    // retest on another day or station changes the earlier row.
    add_unit(db, unit.getColumn(0).getString(), plan, unit.getColumn(1).getString(), sign,
             sign * unit.getColumn(2).getInt(), sign * unit.getColumn(3).getInt(), sign * unit.getColumn(4).getInt());
}

// Limit samples' runs prove the station, not the product: they count in no
// figure. Their table is younger than the figures' (a migration rebuilds
// the figures before it exists).
// Asked of the schema SQLite holds parsed, not by a statement through it.
bool has_limit_samples(SQLite::Database& db) {
    // With no column named, the call only tells whether the table exists.
    return sqlite3_table_column_metadata(db.getHandle(), "main", "limit_sample_runs", nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The table is asked for first because a statement on a missing table would fail to prepare and
// throw.
bool limit_sample_run(SQLite::Database& db, const std::string& run_id) {
    if (!has_limit_samples(db)) return false;
    Kept q(db, "SELECT 1 FROM limit_sample_runs WHERE run_id = ?");
    q.bind(1, run_id);
    return q.executeStep();
}

// " AND <column> NOT IN (the limit samples' runs)", where there are any.
std::string not_limit_sample(SQLite::Database& db, const std::string& column) {
    // The caller names the column as its query knows it ("id" or "f.id"). Without the table the
    // condition is left out, so the query stays valid.
    return has_limit_samples(db) ? " AND " + column + " NOT IN (SELECT run_id FROM limit_sample_runs)" : "";
}

}  // namespace

void count_run(SQLite::Database& db, const std::string& run_id, int sign) {
    Kept run(db, "SELECT serial, plan, substr(started_at, 1, 10), station, outcome FROM runs WHERE id = ?");
    run.bind(1, run_id);
    if (!run.executeStep()) return;
    const std::string serial = run.getColumn(0).getString();
    const std::string plan = run.getColumn(1).getString();
    const std::string day = run.getColumn(2).getString();
    const std::string station = run.getColumn(3).getString();
    const std::string outcome = run.getColumn(4).isNull() ? "" : run.getColumn(4).getString();
    // Comes before the limit sample check, so these runs still count per outcome and duration,
    // though not in the daily figures.
    count_outcome(db, run_id, sign);
    if (limit_sample_run(db, run_id)) return;
    // Called for an unfinished run too: when a retest ends, -1 takes out the share of the earlier
    // attempts and +1 puts it back with the new one included.
    count_unit(db, serial, plan, sign);
    if (outcome == "ERROR" || outcome == "ABORTED") {
        add_faults(db, day, plan, station, outcome == "ERROR" ? sign : 0, outcome == "ABORTED" ? sign : 0);
    } else if (outcome == "FAIL" || outcome == "TIMEOUT") {
        // One row per program that has a failed case: if cases 2 and 5 of a program failed, only
        // case 2 counts, and a program without a failed case adds nothing. The inserts go to
        // another table than the ones being read, so they do not disturb the open query.
        Kept cases(db, kFirstFailedCases);
        cases.bind(1, run_id);
        while (cases.executeStep()) {
            add_first_failure(db, day, plan, station, program_name(cases.getColumn(0).getString()),
                              cases.getColumn(1).getString(), sign);
        }
    }
}

void rebuild_figures(SQLite::Database& db) {
    const std::string judging = kJudgingOutcomes;
    // The inserts below are plain, without ON CONFLICT, so rows left in place would clash with the
    // new ones. The counts per outcome and duration are not touched here; rebuild_counts makes
    // those.
    db.exec("DELETE FROM day_figures; DELETE FROM fault_figures; DELETE FROM failure_figures;");
    // Each unit is reduced to its first and last judging attempt numbers, then joined back to the
    // runs for their day, station and outcome. This relies on one run per serial, plan and
    // attempt; a second one would count the unit twice. A comparison is 1 or 0 in SQLite, so SUM
    // counts the passes, and 3 judged attempts give 2 retests.
    db.exec(R"sql(
        WITH units AS (
            SELECT serial, plan, MIN(attempt) AS first, MAX(attempt) AS last, COUNT(*) AS judged
            FROM runs WHERE outcome IN )sql" + judging + not_limit_sample(db, "id") + R"sql( GROUP BY serial, plan)
        INSERT INTO day_figures (day, plan, station, units, first_pass, final_pass, retests)
        SELECT substr(f.started_at, 1, 10), f.plan, f.station, COUNT(*), SUM(f.outcome = 'PASS'),
               SUM(l.outcome = 'PASS'), SUM(u.judged - 1)
        FROM units u
        JOIN runs f ON f.serial = u.serial AND f.plan = u.plan AND f.attempt = u.first
        JOIN runs l ON l.serial = u.serial AND l.plan = u.plan AND l.attempt = u.last
        GROUP BY 1, 2, 3)sql");
    db.exec(R"sql(
        INSERT INTO fault_figures (day, plan, station, station_faults, stops)
        SELECT substr(started_at, 1, 10), plan, station, SUM(outcome = 'ERROR'), SUM(outcome = 'ABORTED')
        FROM runs WHERE outcome IN ('ERROR', 'ABORTED'))sql" + not_limit_sample(db, "id") + R"sql( GROUP BY 1, 2, 3)sql");
    // By path first, then by file name: paths of one program add up.
    SQLite::Statement failed(db, std::string(R"sql(
        SELECT substr(f.started_at, 1, 10), f.plan, f.station, p.path, c.suite || '.' || c.name, COUNT(*)
        FROM cases c
        CROSS JOIN runs f
        JOIN programs p ON p.run_id = c.run_id AND p.idx = c.program_idx
        WHERE c.outcome IN )sql") + kCaseFailedOutcomes + R"sql( AND f.id = c.run_id AND f.outcome IN )sql" +
                                             kUnitFailedOutcomes + not_limit_sample(db, "f.id") + R"sql(
          AND c.idx = (SELECT MIN(c2.idx) FROM cases c2
                       WHERE c2.run_id = c.run_id AND c2.program_idx = c.program_idx
                         AND c2.outcome IN )sql" + kCaseFailedOutcomes + R"sql()
        GROUP BY 1, 2, 3, p.path, c.suite, c.name)sql");
    using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
    // Adds up what SQL grouped by full path: 3 failures under /a/t1 and 2 under /b/t1, for the
    // same day, plan, station and case, become one row of 5 for t1. Inserted apart, they would
    // meet on the same key.
    std::map<Key, long long> counted;
    while (failed.executeStep()) {
        counted[Key{failed.getColumn(0).getString(), failed.getColumn(1).getString(), failed.getColumn(2).getString(),
                    program_name(failed.getColumn(3).getString()), failed.getColumn(4).getString()}] +=
            failed.getColumn(5).getInt64();
    }
    SQLite::Statement insert(db, "INSERT INTO failure_figures (day, plan, station, program, test_case, count) "
                                 "VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& [key, count] : counted) {
        const auto& [day, plan, station, program, test_case] = key;
        SQLite::bind(insert, day, plan, station, program, test_case, static_cast<int64_t>(count));
        insert.exec();
        // A statement that has run must be reset before new values can be bound to it for the next
        // row.
        insert.reset();
    }
}

}  // namespace station::store_detail
