// Root's writing commands (run, serve, sync, release, unblock, cfx) run as the owner of the
// records' folder, the station's service user: a file root made there
// (the records, their lock, a spool) would lock the service out of them.
#ifndef STATION_RECORDS_OWNER_H
#define STATION_RECORDS_OWNER_H

#include <string>

namespace station {

// As root, and the folder of `database` belongs to another user: becomes
// that user (its own group and groups), and takes nothing from others in
// the files it makes (umask 027 at the least). Elsewhere nothing changes. Empty,
// or why it could not (one line, naming the command to use instead).
std::string become_records_owner(const std::string& database, const std::string& command);

}  // namespace station

#endif
