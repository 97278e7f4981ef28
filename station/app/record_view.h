// The records as the operator reads them on the terminal.
#ifndef STATION_APP_RECORD_VIEW_H
#define STATION_APP_RECORD_VIEW_H

#include <string>
#include <vector>

#include "station/record.h"

namespace station {

std::string history_text(const std::vector<RunRecord>& runs);
std::string run_text(const RunRecord& run);

}  // namespace station

#endif
