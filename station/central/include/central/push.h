// Sending one finished run to the central records, as the station's role:
// one transaction; the run's id decides whether it is new, so a run sent
// twice (its acknowledgement lost) is stored once.
#ifndef STATION_CENTRAL_PUSH_H
#define STATION_CENTRAL_PUSH_H

#include <pqxx/connection>

#include "station/record.h"

namespace station::central {

enum class Pushed { Stored, AlreadyStored };

// Throws CentralUnreachable when the connection is lost or the server is
// going away (try again later; the commit may have happened, which the
// next try finds), CentralError when the server refuses the run itself.
Pushed push_run(pqxx::connection& connection, const RunRecord& run);

}  // namespace station::central

#endif
