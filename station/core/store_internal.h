// What the Store's files share: the writes that finishing a run and
// recovering one have in common, and the runs this process is at work on.
#ifndef STATION_STORE_INTERNAL_H
#define STATION_STORE_INTERNAL_H

#include <string>

#include "station/record.h"

namespace SQLite {
class Database;
}

namespace station::store_detail {

// Queues a run that has just been finished or closed, in the transaction
// that did it.
void enqueue(SQLite::Database& db, const std::string& id, const std::string& finished_at);
// The programs of a finished run, with their cases and failures.
void insert_programs(SQLite::Database& db, const RunRecord& run);

// Runs this process has started and not yet finished (see store_recovery.cpp).
bool active_here(const std::string& id);
void set_active(const std::string& id, bool active);

}  // namespace station::store_detail

#endif
