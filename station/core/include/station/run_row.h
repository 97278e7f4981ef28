// One row of the runs table as a record: the columns every query of runs
// selects, in the order run_from_row reads them.
#ifndef STATION_RUN_ROW_H
#define STATION_RUN_ROW_H

#include <SQLiteCpp/Statement.h>

#include "station/record.h"

namespace station {

constexpr const char* kRunColumns =
    "id, station, serial, operator, plan, started_at, finished_at, outcome, detail, software_version, attempt";

// The run's own fields (no programs) from a row selected with kRunColumns.
RunRecord run_from_row(SQLite::Statement& row);

}  // namespace station

#endif
