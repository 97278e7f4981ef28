// Runs started from the panel: one at a time, on a thread of the server,
// through the station's runner, shown by the LiveState.
#ifndef STATION_SERVE_RUN_CONTROL_H
#define STATION_SERVE_RUN_CONTROL_H

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "serve/live_state.h"
#include "station/child.h"
#include "station/config.h"
#include "station/runner.h"
#include "station/store.h"

namespace station::serve {

class RunControl {
public:
    // recorded: called after each run is recorded, before its verdict shows.
    // Starts a run's thread; throws std::system_error when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    RunControl(const Config& config, Store& store, LiveState& live, std::function<void()> recorded = {},
               ThreadStarter start_thread = {});
    ~RunControl();  // stops a run still going and waits for it
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Held: the unit reached its plan's max_attempts (see retest_limit.h).
    // Unverified: the plan's limit samples are due, or one blocked it (see
    // verification.h).
    enum class Start { Started, Busy, Refused, Held, Failed, Unverified };
    struct StartResult {
        Start status = Start::Refused;
        std::string run_id;   // when started (empty if its start could not be recorded)
        std::string message;  // why not, for the operator
    };
    // Checks the request (plan, serial, operator) and starts the run; without
    // a plan, the serial chooses it.
    StartResult start(const RunRequest& asked);

    enum class Stop { Stopping, NotRunning, Unknown };
    Stop stop(const std::string& run_id);

    // Stops a run still going (without waiting for it), as `by` asks.
    void halt(StopSignal::By by);

    bool running() const;
    std::string running_id() const;

    // Stops a run still going and waits for its thread to end (the
    // destructor does it too): its end still reaches what `recorded` calls.
    void shut_down();

private:
    // Shows the refusal on the run page (unless a run goes) and gives the
    // caller's message.
    StartResult refuse(const RunRequest& request, const std::string& reason, const std::string& message);
    std::vector<std::string> earlier_outcomes(const RunRequest& request) const;
    int held_attempts(const Plan& plan, const std::string& serial) const;
    std::optional<std::pair<std::string, std::string>> unverified(const Plan& plan) const;

    const Config& config_;
    Store& store_;
    LiveState& live_;
    std::function<void()> recorded_;
    ThreadStarter start_thread_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::shared_ptr<StopSignal> stop_;  // shared with the run's thread
    std::thread thread_;
};

}  // namespace station::serve

#endif
