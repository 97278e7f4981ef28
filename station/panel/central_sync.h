// The panel's sync to the central records: a thread that sends what the
// outbox holds whenever it is due (backing off while the central database
// cannot be reached) and shows in the live state how many runs wait.
#ifndef STATION_PANEL_CENTRAL_SYNC_H
#define STATION_PANEL_CENTRAL_SYNC_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include "live_state.h"
#include "station/config.h"

namespace station::panel {

class CentralSync {
public:
    // Starts the thread when the configuration names central records.
    CentralSync(const Config& config, LiveState& live);
    ~CentralSync();  // ends the thread (between two runs it sends)
    CentralSync(const CentralSync&) = delete;
    CentralSync& operator=(const CentralSync&) = delete;

private:
    void loop();
    bool stopping();

    const Config& config_;
    LiveState& live_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace station::panel

#endif
