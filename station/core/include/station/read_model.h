// Where the panel's pages read the records: a station's own SQLite
// database, or the central records of many stations. The questions are the
// same; each source answers them from its own tables and indexes. Every
// method may be called from several request threads at once and throws
// DatabaseError when the records cannot be read.
#ifndef STATION_READ_MODEL_H
#define STATION_READ_MODEL_H

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/record.h"
#include "station/store.h"

namespace station {

struct Period {
    std::string since;  // YYYY-MM-DD, UTC, inclusive; empty: from the first run
    std::string until;  // YYYY-MM-DD, UTC, inclusive; empty: to the last run
};

struct RunSearch {
    std::string serial;   // a serial or the start of one; empty: any
    std::string outcome;  // PASS, FAIL, ...; empty: any
    std::string plan;     // empty: any
    std::string station;  // empty: any
    Period period;
    // Runs that ended FAIL or TIMEOUT whose first failed case of a program
    // is this one (Suite.Name; empty: any run), of this program (its file
    // name; empty: any program): the runs a bar of the Pareto counts.
    std::string failed_case;
    std::string failed_program;
    int limit = 200;
    // Oldest first instead, after the run `after` names (its start and id)
    // when set: how every run found is read a page at a time.
    bool oldest_first = false;
    struct Cursor {
        std::string started_at;
        std::string id;
    };
    std::optional<Cursor> after;
};

struct StatsQuery {
    Period period;
    std::string station;  // units first tested at this station; empty: any
    std::string plan;     // empty: any
};

// The outcomes that judge a unit and those of a unit that failed: see
// station/outcome.h (kJudgingOutcomes, kUnitFailedOutcomes).

// Units (serial and plan) counted by the day (UTC) and plan of their first
// attempt that judged them (PASS, FAIL or TIMEOUT).
struct DayYield {
    std::string plan;
    std::string day;
    int units = 0;        // first judging attempts that day
    int first_pass = 0;   // of which passed
    int final_pass = 0;   // units whose latest judging attempt passed
    int retests = 0;      // further judging attempts of those units
};

struct FirstFailure {
    std::string program;  // file name
    std::string test_case;  // Suite.Name
    int count = 0;
};

struct Stats {
    std::vector<DayYield> days;            // by plan, then day
    std::vector<FirstFailure> first_failures;  // by program, then count (highest first)
    int station_faults = 0;  // runs that ended ERROR
    int stops = 0;           // runs that ended ABORTED
    // A station's own records: its newest finished run (without programs).
    std::optional<RunRecord> last_run;
};

// The figures of the dashboard's tiles, summed over plans and days.
struct Totals {
    int units = 0;
    int first_pass = 0;
    int final_pass = 0;
    int station_faults = 0;
    int stops = 0;
    std::optional<FirstFailure> top_failure;  // the most counted; the first in Pareto order of a tie
};
Totals totals_of(const Stats& stats);

// First failing cases counted per program and case: ordered by program,
// then count (highest first), then case.
std::vector<FirstFailure> pareto_order(const std::vector<FirstFailure>& counted);

// A station whose latest units all failed first at the same test case: the
// fixture or its cabling, not the units, is the likely fault.
struct FixtureAlarm {
    std::string station;
    std::string test_case;             // Suite.Name
    int count = 0;                     // different units in a row
    std::vector<std::string> serials;  // those units, oldest first
    std::string since;                 // start of the first of those runs
};

// The alarm looks back over this many of a station's latest runs.
constexpr int kAlarmLookBack = 200;

// A station's finished run as the alarm reads it.
struct RecentRun {
    std::string serial;
    std::string started_at;
    std::string outcome;       // PASS, FAIL, ...
    std::string first_failed;  // Suite.Name of the first case failed or timed out; empty: none
};

// The alarm from a station's runs, newest first. A streak is the verdicts
// (PASS, FAIL, TIMEOUT) in a row that failed first at one case; ERROR and
// ABORTED runs judged no unit and neither extend nor break it. A streak of
// `after` or more different units is an alarm until that case passes at the
// station in a later run (whatever that run's outcome):
// passed_since(case, started_at) says whether it has.
std::optional<FixtureAlarm> find_alarm(
    const std::string& station, const std::vector<RecentRun>& newest_first, int after,
    const std::function<bool(const std::string& test_case, const std::string& after_start)>& passed_since);

// Finished runs counted by station, plan and outcome.
struct RunCount {
    std::string station;
    std::string plan;
    std::string outcome;
    long long count = 0;
};

// The judging runs of a station and plan counted by duration: runs[i] in
// the bucket of station::kRunDurationBounds[i] (the last: longer), not
// summed up.
struct DurationCount {
    std::string station;
    std::string plan;
    std::vector<long long> runs;
    long long total_ms = 0;
};

// The end (UTC) of the latest finished run of a station and plan.
struct LastRun {
    std::string station;
    std::string plan;
    std::string finished_at;
};

// A run id that the records hold under more than one station (a clash):
// which station's run is meant must be said.
class AmbiguousRun : public std::runtime_error {
public:
    AmbiguousRun(const std::string& id, std::vector<std::string> stations)
        : std::runtime_error("run " + id + " is recorded by more than one station; say which (station=)"),
          stations(std::move(stations)) {}
    std::vector<std::string> stations;
};

class ReadModel {
public:
    virtual ~ReadModel() = default;

    // Newest first, without programs.
    virtual std::vector<RunRecord> search(const RunSearch& search) = 0;
    virtual Stats stats(const StatsQuery& query) = 0;
    // The runs of a serial, oldest first, without programs.
    virtual std::vector<RunRecord> history(const std::string& serial) = 0;
    // One run in full; throws AmbiguousRun for an id of several stations.
    virtual std::optional<RunRecord> load_run(const std::string& id) = 0;
    // The run of that id at that station (empty: at whichever has it).
    virtual std::optional<RunRecord> load_run_at(const std::string& id, const std::string& station) {
        auto run = load_run(id);
        if (run && !station.empty() && run->station != station) return std::nullopt;
        return run;
    }
    // Runs in full, in the order of their ids (each station's run of an id
    // shared by several); ids not found are left out.
    virtual std::vector<RunRecord> load_runs(const std::vector<std::string>& ids) = 0;
    // The stations whose runs these records hold, sorted.
    virtual std::vector<std::string> stations() = 0;
    // The station's fixture alarm (see find_alarm); none: not in alarm.
    virtual std::optional<FixtureAlarm> alarm(const std::string& station, int after) = 0;
    // Sorted by station, plan and outcome.
    virtual std::vector<RunCount> run_counts() = 0;
    // Units sent to repair by a plan's retest limit, waiting for a repair;
    // records that keep none list none.
    virtual std::vector<RepairHold> repair_holds() { return {}; }
    // Sorted by station and plan; none where these records keep no such
    // figures.
    virtual std::optional<std::vector<DurationCount>> run_durations() { return std::nullopt; }
    virtual std::vector<LastRun> last_runs() { return {}; }

    // Every run the search finds (its limit aside), in full, oldest first,
    // a page at a time: what is held at once does not grow with the number
    // of runs. Stops when `each` returns false.
    void each_run(RunSearch query, const std::function<bool(const RunRecord&)>& each);
};

}  // namespace station

#endif
