/*
 * Carries out one test run at a time on a thread of its own and lets callers stop it. A start
 * passes the checks of plan, serial and operator, takes the station's lock and then hands the
 * request to run_plan on the new thread, which reports through the live state. mutex_ guards
 * running_, stop_ and thread_. running_ is set before the thread starts and cleared as its last
 * step, so it outlasts the station's lock.
 */
#include "run_control.h"

#include <unistd.h>

#include "station/input_check.h"
#include "station/run_lock.h"
#include "station/util.h"

namespace station::panel {

RunControl::RunControl(const Config& config, Store& store, LiveState& live, std::function<void()> recorded)
    : config_(config), store_(store), live_(live), recorded_(std::move(recorded)) {}

RunControl::~RunControl() { shut_down(); }

void RunControl::halt(StopSignal::By by) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ && stop_) stop_->request(by);
}

void RunControl::shut_down() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ && stop_) stop_->request(StopSignal::By::Station);
        // The thread is moved out under the lock but joined without it: a run takes mutex_ at its
        // end to clear running_, and a join that held mutex_ would wait for ever. A second call
        // finds nothing joinable and does nothing.
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

RunControl::StartResult RunControl::refuse(const RunRequest& request, const std::string& reason,
                                           const std::string& message) {
    {
        // A run in progress keeps the screen: the scan is refused for that.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) live_.refused(request.serial, reason);
    }
    StartResult result;
    result.message = message;
    return result;
}

// The unit's earlier attempts on the plan, oldest first: their count is
// this run's attempt number less one. Unreadable records show none.
std::vector<std::string> RunControl::earlier_outcomes(const RunRequest& request) const {
    std::vector<std::string> outcomes;
    try {
        // Opened read-only because an ordinary Store closes unfinished runs as ABORTED when it
        // opens. A run without an outcome is listed as RUNNING.
        for (const auto& r : Store(config_.database, Store::ReadOnly{}).history(request.serial)) {
            if (r.plan == request.plan) outcomes.push_back(r.outcome ? to_string(*r.outcome) : "RUNNING");
        }
    } catch (const DatabaseError&) {
    }
    return outcomes;
}

RunControl::StartResult RunControl::start(const RunRequest& request) {
    StartResult result;
    const Plan* plan = config_.find_plan(request.plan);
    if (!plan) {
        const std::string why = "no plan \"" + request.plan + "\" on this station";
        return refuse(request, why, why);
    }
    if (auto why = serial_refusal(config_, request.serial); !why.empty()) {
        // The operator reads the hint, the API the exact fault.
        return refuse(request, config_.serial_hint.empty() ? why : "a serial is " + config_.serial_hint,
                      why + "; nothing run");
    }
    if (auto why = operator_refusal(request.operator_id); !why.empty()) return refuse(request, why, why + "; nothing run");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            result.status = Start::Busy;
            result.message = run_in_progress_text(run_in_progress(config_.database)) + "; nothing run";
            return result;
        }
        // The station's lock, also against runs of other processes.
        std::shared_ptr<RunLock> station_lock;
        try {
            std::optional<RunHolder> busy;
            station_lock =
                RunLock::take(config_.database, RunHolder{request.serial, request.plan, utc_now(), getpid()}, busy);
            if (!station_lock) {
                result.status = Start::Busy;
                result.message = run_in_progress_text(busy) + "; nothing run";
                return result;
            }
        } catch (const DatabaseError& e) {
            result.status = Start::Busy;
            result.message = std::string(e.what()) + "; nothing run";
            return result;
        }
        // Joining under mutex_ cannot deadlock here: running_ was seen false under the same mutex,
        // so the old thread is already past its last use of it.
        if (thread_.joinable()) thread_.join();  // the last run's thread has ended
        running_ = true;
        stop_ = std::make_unique<StopSignal>();
        live_.begin(request, plan->programs, earlier_outcomes(request));
        // The plain pointer stays valid for the whole run, since stop_ is replaced only after the
        // previous thread has been joined.
        StopSignal* signal = stop_.get();
        thread_ = std::thread([this, request, signal, plan, station_lock]() mutable {
            RunResult outcome;
            try {
                outcome = run_plan(config_, request, store_, live_, *signal);
            } catch (const std::exception& e) {
                outcome.record.outcome = Outcome::Error;
                outcome.record.detail = std::string("the run could not be carried out: ") + e.what();
            }
            station_lock.reset();  // recorded: another run may start
            // The callback comes before the verdict is shown, so whatever it updates is in place
            // when finish() publishes the outcome. Until running_ is cleared below, this panel
            // still answers Busy, though another process may already take the station's lock.
            if (recorded_) recorded_();
            live_.finish(outcome, plan->instructions.for_outcome(outcome.record.outcome.value_or(Outcome::Error)));
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        });
    }
    // The id is made when the run is written as started, just before its
    // test cases are listed.
    live_.wait_started(std::chrono::seconds(30));
    result.status = Start::Started;
    result.run_id = live_.run_id();
    return result;
}

RunControl::Stop RunControl::stop(const std::string& run_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With nothing running, the live state still holds the last run's id: that id gives
    // NotRunning, while any other gives Unknown and leaves the caller to look in the records.
    if (!running_) return run_id == live_.run_id() ? Stop::NotRunning : Stop::Unknown;
    if (run_id != live_.run_id()) return Stop::Unknown;
    stop_->request();
    live_.stopping();
    return Stop::Stopping;
}

bool RunControl::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::string RunControl::running_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ ? live_.run_id() : std::string();
}

}  // namespace station::panel
