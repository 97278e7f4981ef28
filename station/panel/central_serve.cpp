// acceptance-station serve --database: the pages over the central records.
#include <cstdio>

#include "central/central_error.h"
#include "central/connection.h"
#include "central_records.h"
#include "server.h"
#include "station/input_check.h"

namespace station::panel {

int serve_central(const CentralSettings& settings, const std::string& listen, int offline_after_s) {
    CentralRecords records(settings);
    try {
        records.check();
    } catch (const central::CentralSettingsError& e) {
        std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
        return kExitUsage;
    } catch (const central::CentralError& e) {
        std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
        return kExitDatabase;
    }
    return serve_records(records, "all stations", "central " + central::shown(settings.connection), listen,
                         [&records, offline_after_s] { return records.line_states(offline_after_s); });
}

}  // namespace station::panel
