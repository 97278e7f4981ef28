#include "station/run_row.h"


namespace station {
RunRecord run_from_row(SQLite::Statement& row) {
    RunRecord r;
    read_fields(row, 0, kRunFields, r);
    return r;
}

}  // namespace station
