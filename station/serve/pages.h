// The panel's pages as HTML, every value escaped.
#ifndef STATION_SERVE_PAGES_H
#define STATION_SERVE_PAGES_H

#include <string>
#include <vector>

#include "station/config.h"
#include "station/read_model.h"
#include "station/record.h"

namespace station::serve {

// The operator's page: serial (focused, for the scanner), plan, operator,
// Stop; the live part is drawn by run.js from the event stream.
std::string run_page(const Config& config, bool needs_login);
std::string unit_page(const std::string& serial, const std::vector<RunRecord>& runs);
std::string run_detail_page(const RunRecord& run);
// What the dashboard's search form offers.
struct SearchChoices {
    std::string title;  // whose records: the station's name, or all stations
    std::vector<std::string> plans;
    std::vector<std::string> stations;
};
// holds: the units waiting for a repair (shown when there are any).
std::string stats_page(const SearchChoices& choices, const RunSearch& search, const Stats& stats,
                       const std::vector<RunRecord>& runs, const std::vector<RepairHold>& holds = {});
std::string login_page(const std::string& message);
std::string message_page(const std::string& title, const std::string& text);

// Query string of a search, for links (exports, the API).
std::string search_query(const RunSearch& search);

}  // namespace station::serve

#endif
