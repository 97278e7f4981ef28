// The records alone (those of many stations, the central records): the
// shared reads, "/" the dashboard, the line's tiles as they change on
// /events, and no run started here.
#ifndef STATION_SERVE_RECORDS_ONLY_SITE_H
#define STATION_SERVE_RECORDS_ONLY_SITE_H

#include <memory>
#include <string>
#include <vector>

#include "line_feed.h"
#include "site_base.h"

namespace station::serve {

class RecordsOnlySite : public SiteBase {
public:
    // line: the stations' tiles; none: no line here (and no /events).
    RecordsOnlySite(std::string title, const ListenAddress& listen, ReadModel& records, int alarm_after,
                    LineReader line);

private:
    void install_own(http::Server& server) override;
    std::vector<LineTile> line_tiles() override;
    void add_metrics(MetricsInput& input) override;
    void line_events(http::Response& res);

    LineReader line_;
    std::unique_ptr<LineFeed> line_feed_;  // none: no line here
};

}  // namespace station::serve

#endif
