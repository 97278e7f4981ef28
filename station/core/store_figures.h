// The dashboard's figures kept per day (see doc/station.md, "Figures kept
// per day"): changed in the transaction that changes a run, and made afresh
// from the runs where they are first made.
#ifndef STATION_STORE_FIGURES_H
#define STATION_STORE_FIGURES_H

#include <string>

namespace SQLite {
class Database;
}

namespace station::store_detail {

// Takes the run's share out of the figures (sign -1) or puts it in (+1): its
// unit's (every unit is counted on the day of its first judging attempt,
// from its few runs) and its own (a station fault, a stop, the first failed
// case of each of its programs). Around a change of the run: -1 before, +1
// after, in the same transaction.
void count_run(SQLite::Database& db, const std::string& run_id, int sign);

// The figures made afresh from every run.
void rebuild_figures(SQLite::Database& db);

// The run's share of the counts per outcome and duration (store_counts.cpp),
// as count_run takes it out and puts it in.
void count_outcome(SQLite::Database& db, const std::string& run_id, int sign);
// The counts made afresh from every run.
void rebuild_counts(SQLite::Database& db);

}  // namespace station::store_detail

#endif
