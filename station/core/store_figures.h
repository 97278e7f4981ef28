// The dashboard's figures kept per day (see doc/station.md, "Figures kept
// per day"): changed in the transaction that changes a run, and made afresh
// from the runs where they are first made.
#ifndef STATION_STORE_FIGURES_H
#define STATION_STORE_FIGURES_H

#include <string>

#include "station/store.h"

namespace SQLite {
class Database;
}

namespace station::store_detail {

// The figures' tables, named as the central records name theirs since
// Store::kFigureNamesVersion; records of an older version, read as they
// are, hold them under their former names.
struct FiguresTable {
    const char* name;
    const char* former;
};
inline constexpr FiguresTable kDayFigures{"day_figures", "figures_units"};
inline constexpr FiguresTable kFaultFigures{"fault_figures", "figures_faults"};
inline constexpr FiguresTable kFailureFigures{"failure_figures", "figures_first_failures"};
inline constexpr FiguresTable kOutcomeFigures{"outcome_figures", "figures_outcomes"};
inline constexpr FiguresTable kDurationFigures{"duration_figures", "figures_durations"};
inline constexpr FiguresTable kFiguresTables[] = {kDayFigures, kFaultFigures, kFailureFigures, kOutcomeFigures,
                                                  kDurationFigures};

// The table's name in records of that schema version.
inline std::string figures_table(const FiguresTable& table, int version) {
    return version < Store::kFigureNamesVersion ? table.former : table.name;
}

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
