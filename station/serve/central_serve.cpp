// acceptance-station serve --database: the pages over the central records.
#include "central/central_records.h"
#include "central/connection.h"
#include "serve/serve_modes.h"

namespace station::serve {

void serve_central(const CentralSettings& settings, const ListenSettings& listen, int alarm_after,
                   int offline_after_s) {
    central::CentralRecords records(settings);
    records.check();
    serve_records(records, "all stations", "central " + central::shown(settings.connection), listen,
                         alarm_after, [&records, alarm_after, offline_after_s] {
                             auto tiles = records.line_states(offline_after_s);
                             for (auto& t : tiles) t.alarm = alarm_json(records.alarm(t.station, alarm_after));
                             return tiles;
                         });
}

}  // namespace station::serve
