// One row of the runs table as a record: the columns every query of runs
// selects, in the order run_from_row reads them.
#ifndef STATION_RUN_ROW_H
#define STATION_RUN_ROW_H

#include <SQLiteCpp/Statement.h>

#include <string>

#include "station/record.h"
#include "station/record_fields.h"

namespace station {

// The run's fields (kRunFields), in their order.
inline const std::string kRunColumns = column_list(kRunFields);

// The run's own fields (no programs) from a row selected with kRunColumns.
RunRecord run_from_row(SQLite::Statement& row);

}  // namespace station

#endif
