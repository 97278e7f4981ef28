#include "station/run_row.h"

#include <SQLiteCpp/Column.h>

#include "station/outcome.h"

namespace station {

RunRecord run_from_row(SQLite::Statement& row) {
    RunRecord r;
    r.id = row.getColumn(0).getString();
    r.station = row.getColumn(1).getString();
    r.serial = row.getColumn(2).getString();
    r.operator_id = row.getColumn(3).getString();
    r.plan = row.getColumn(4).getString();
    r.started_at = row.getColumn(5).getString();
    r.finished_at = row.getColumn(6).isNull() ? "" : row.getColumn(6).getString();
    if (!row.getColumn(7).isNull()) r.outcome = outcome_from_string(row.getColumn(7).getString());
    r.detail = row.getColumn(8).getString();
    r.software_version = row.getColumn(9).getString();
    r.attempt = row.getColumn(10).getInt();
    return r;
}

}  // namespace station
