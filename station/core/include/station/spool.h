// A finished run's result kept in a file beside the records until the
// records hold it: written and synced before the transaction that finishes
// the run, removed after it. A station that finds one when it opens the
// records writes it into them (Store), so that a finish the records could
// not take (locked, full) loses nothing. Its room is taken before the run's
// programs start (reserve_spool), so that a disk filled meanwhile cannot
// keep the result out of it.
#ifndef STATION_SPOOL_H
#define STATION_SPOOL_H

#include <string>
#include <utility>
#include <vector>

#include "station/record.h"

namespace station {

// Writes the run durably (file and folder synced) beside the records at
// `database`; returns the file's path. Throws std::runtime_error.
std::string spool_run(const std::string& database, const RunRecord& run);

// Takes the room for the result of a run of this many programs in a file
// beside the records (<records>.spool-<id>.part); returns its path. Throws
// std::runtime_error (ending "disk full" when there is no room).
std::string reserve_spool(const std::string& database, const std::string& run_id, std::size_t programs);
std::size_t spool_reserve_bytes(std::size_t programs);
// Writes the run into the room reserved for it, as spool_run does. Where
// the disk has no more room than that, the programs' outputs are shortened
// (the cut marked) so that the outcomes, cases and failures fit.
std::string spool_run(const std::string& database, const RunRecord& run, const std::string& reserved);
// Takes more room for it, up to `bytes` in all, while the disk has it (the
// output of the programs that have run); false when it could not.
bool grow_spool(const std::string& reserved, std::size_t bytes);
// Gives back the room of a reservation that was not used.
void release_spool(const std::string& reserved);
// The spool files beside the records at `database` (not those being
// written or reserved, nor those set aside).
std::vector<std::string> spool_files(const std::string& database);
// Whether any file beside the records is named as a spool file (a
// reservation, a spool, one set aside): one look at the folder.
bool any_spool_files(const std::string& database);
// The reservations (and spool files being written) beside the records:
// each file with the id of its run.
std::vector<std::pair<std::string, std::string>> spool_reservations(const std::string& database);
// A spool file that cannot be read as a run is set aside under its name
// and ".unreadable" (returned; its own name when it cannot be renamed),
// where no start takes it for a run again and every start names it.
std::string set_aside_spool(const std::string& path);
std::vector<std::string> unreadable_spool_files(const std::string& database);
// What a start says of one, on one line: "<file>: ...".
std::string unreadable_spool_text(const std::string& file);
// Throws std::runtime_error when the file cannot be read as a spooled run.
RunRecord read_spool(const std::string& path);
void remove_spool(const std::string& path);

}  // namespace station

#endif
