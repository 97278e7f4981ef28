// The panel's sync to the central records: a thread that sends what the
// outbox holds whenever it is due (backing off while the central database
// cannot be reached), shows in the live state how many runs wait, and
// reports the station's state (on a change, and every heartbeat_s).
#ifndef STATION_SERVE_CENTRAL_SYNC_H
#define STATION_SERVE_CENTRAL_SYNC_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "central/heartbeat.h"
#include "central/query_watchdog.h"
#include "serve/live_state.h"
#include "station/config.h"
#include "station/store.h"

namespace station::serve {

// What the live state shows of the central records: runs waiting in the
// station's outbox and how the last attempt to send went.
nlohmann::json central_status(Store& store);

class CentralSync {
public:
    // Starts the thread when the configuration names central records.
    CentralSync(const Config& config, LiveState& live);
    // Ends the thread (between two runs it sends) and reports the station
    // stopped.
    ~CentralSync();
    CentralSync(const CentralSync&) = delete;
    CentralSync& operator=(const CentralSync&) = delete;

private:
    void loop();
    bool stopping();
    // The station's state as the live run and the records say.
    central::StationReport current(Store& store) const;
    // Sends the report when it changed or is due; a failure is said once
    // and tried again after a pause.
    void heartbeat(const central::StationReport& report, bool force);

    const Config& config_;
    LiveState& live_;
    std::unique_ptr<central::QueryWatchdog> watchdog_;  // a frozen server holds a report up for so long only
    std::unique_ptr<pqxx::connection> link_;  // kept between reports
    std::optional<central::StationReport> sent_;
    std::chrono::steady_clock::time_point sent_at_{};
    std::chrono::steady_clock::time_point failed_at_{};
    // The last problem of the sync or of a report written to the log: the
    // same one (the server down) is not said again by either.
    std::string said_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace station::serve

#endif
