// serve's CFX sender: a thread that says the station is connected, sends
// what the outbox holds whenever it is due (backing off while the broker is
// down, refuses or times out), queues a heartbeat every heartbeat_s, turns
// the fixture alarm into faults, and says the station is shutting down.
#ifndef STATION_CFX_BACKGROUND_H
#define STATION_CFX_BACKGROUND_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "station/config.h"

namespace station::cfx {

class Background {
public:
    // The fixture alarm as the records say it now; empty: none.
    using AlarmText = std::function<std::string()>;
    // Starts the thread when the configuration has [cfx]; a setting that
    // cannot be used is said once on standard error.
    Background(const Config& config, AlarmText alarm);
    // Queues EndpointShuttingDown, sends for a few seconds at most, ends.
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // A run was recorded: look at the outbox now.
    void poke();
    // How sending stands (waiting, last_attempt, last_error, last_accepted);
    // null without [cfx].
    nlohmann::json status() const;

private:
    void loop();
    void note(const nlohmann::json& status);

    const Config& config_;
    AlarmText alarm_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool poked_ = false;
    nlohmann::json status_;
    std::string said_;  // the last problem written to the log: not said again
    std::thread thread_;
};

}  // namespace station::cfx

#endif
