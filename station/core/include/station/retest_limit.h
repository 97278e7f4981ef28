// A plan's retest limit: after max_attempts failed attempts (FAIL, TIMEOUT)
// a unit goes to repair, and is refused until a repair is recorded
// (acceptance-station release). Station faults and stops do not count: they
// say nothing of the unit.
#ifndef STATION_RETEST_LIMIT_H
#define STATION_RETEST_LIMIT_H

#include <string>

#include "station/config.h"
#include "station/store.h"

namespace station {

// The unit's failed attempts on the plan since its last repair, when the
// plan's limit is reached; 0 when it may be tested (or the plan has none).
int held_for_repair(const Plan& plan, Store& store, const std::string& serial);

// After a recorded run of the unit: its failed attempts when this run sent
// it to repair (kept for the dashboard), else 0.
int note_retest_limit(const Plan& plan, Store& store, const RunRecord& run);

// Why the unit is refused, for the command line and the API; empty when it
// may be tested.
std::string retest_refusal(const Plan& plan, Store& store, const std::string& serial);
// The same for a unit whose `failed` attempts (held_for_repair) hold it.
std::string retest_refusal(const Plan& plan, const std::string& serial, int failed);

}  // namespace station

#endif
