// The records as the commands open them, and what opening them did.
#ifndef STATION_APP_OPEN_RECORDS_H
#define STATION_APP_OPEN_RECORDS_H

#include <memory>
#include <string>

#include "station/store.h"

namespace station {

// The records for reading. whole: every run must be there (an export);
// runs the spool holds that cannot be recorded now throw DatabaseError
// instead of being left out with a line that says so.
std::unique_ptr<Store> open_records(const std::string& config_file, bool whole);

}  // namespace station

#endif
