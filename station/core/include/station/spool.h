// A finished run's result kept in a file beside the records until the
// records hold it: written and synced before the transaction that finishes
// the run, removed after it. A station that finds one when it opens the
// records writes it into them (Store), so that a finish the records could
// not take (locked, full) loses nothing.
#ifndef STATION_SPOOL_H
#define STATION_SPOOL_H

#include <string>
#include <vector>

#include "station/record.h"

namespace station {

// Writes the run durably (file and folder synced) beside the records at
// `database`; returns the file's path. Throws std::runtime_error.
std::string spool_run(const std::string& database, const RunRecord& run);
// The spool files beside the records at `database`.
std::vector<std::string> spool_files(const std::string& database);
// Throws std::runtime_error when the file cannot be read as a spooled run.
RunRecord read_spool(const std::string& path);
void remove_spool(const std::string& path);

}  // namespace station

#endif
