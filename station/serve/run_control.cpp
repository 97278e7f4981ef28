#include "serve/run_control.h"

#include <unistd.h>

#include <cstdio>

#include "station/complain.h"
#include "station/input_check.h"
#include "station/retest_limit.h"
#include "station/run_lock.h"
#include "station/util.h"
#include "station/verification.h"

namespace station::serve {

RunControl::RunControl(const Config& config, Store& store, LiveState& live, std::function<void()> recorded,
                       ThreadStarter start_thread)
    : config_(config), store_(store), live_(live), recorded_(std::move(recorded)), start_thread_(std::move(start_thread)) {
    if (!start_thread_) start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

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
        for (const auto& r : Store(config_.database, Store::ReadOnly{}).history(request.serial)) {
            if (r.plan == request.plan) outcomes.push_back(r.outcome ? to_string(*r.outcome) : "RUNNING");
        }
    } catch (const DatabaseError&) {
    }
    return outcomes;
}

// The unit's failed attempts when its plan's limit holds it for repair;
// unreadable records hold nothing (its run, if any, fails to record).
int RunControl::held_attempts(const Plan& plan, const std::string& serial) const {
    if (plan.max_attempts <= 0) return 0;
    try {
        Store records(config_.database, Store::ReadOnly{});
        return held_for_repair(plan, records, serial);
    } catch (const DatabaseError&) {
        return 0;
    }
}

// Why the plan's units are refused (for the page, for the API) while its
// limit samples are due or one blocked it; none when they may be tested.
// Unreadable records refuse nothing here (the run, if any, fails to record).
std::optional<std::pair<std::string, std::string>> RunControl::unverified(const Plan& plan) const {
    if (plan.limit_samples.empty()) return std::nullopt;
    VerificationState state;
    try {
        Store records(config_.database, Store::ReadOnly{});
        state = verification_state(config_, plan, records);
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
    if (state.verified()) return std::nullopt;
    const auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (const auto& i : items) text += (text.empty() ? "" : ", ") + i;
        return text.empty() ? std::string("none") : text;
    };
    const std::string page =
        state.block ? fill_text(config_.texts, "refused_blocked",
                                {{"plan", plan.name}, {"serial", state.block->serial}, {"why", state.block->why}})
                    : fill_text(config_.texts, "refused_verify", {{"due", joined(state.due)}, {"done", joined(state.done)}});
    return std::pair{page, verification_refusal(plan, state)};
}

RunControl::StartResult RunControl::start(const RunRequest& asked) {
    StartResult result;
    if (!asked.plan.empty() && !config_.find_plan(asked.plan)) {
        const auto choice = choose_plan(config_, asked.plan, asked.serial);
        return refuse(asked, choice.reason, choice.fault);
    }
    if (auto why = serial_refusal(config_, asked.serial); !why.empty()) {
        // The operator reads the hint, the API the exact fault.
        return refuse(asked,
                      config_.serial_hint.empty() ? why
                                                  : fill_text(config_.texts, "refused_hint", {{"hint", config_.serial_hint}}),
                      why + "; nothing run");
    }
    const auto choice = choose_plan(config_, asked.plan, asked.serial);
    if (!choice.plan) return refuse(asked, choice.reason, choice.fault + "; nothing run");
    const Plan* plan = choice.plan;
    RunRequest request = asked;
    request.plan = plan->name;
    if (auto why = operator_refusal(config_, request.operator_id); !why.empty()) return refuse(request, why, why + "; nothing run");
    const LimitSample* sample = Config::limit_sample(*plan, request.serial);
    request.limit_sample = sample != nullptr;
    if (auto why = limit_sample_refusal(config_, *plan, request.serial); !why.empty()) {
        return refuse(request, why, why + "; nothing run");
    }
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
        // Under the station's lock: no other run can add an attempt meanwhile.
        // A limit sample is tested whatever its attempts: it is meant to fail.
        // No run goes: the records are this thread's.
        if (config_.verification) {
            try {
                judge_pending_samples(config_, store_);
            } catch (const DatabaseError& e) {
                warn(e.what());
            }
        }
        if (!sample) {
            if (auto refused = unverified(*plan)) {
                live_.refused(request.serial, refused->first);
                result.status = Start::Unverified;
                result.message = refused->second + "; nothing run";
                return result;
            }
        }
        if (const int failed = sample ? 0 : held_attempts(*plan, request.serial); failed > 0) {
            live_.refused(request.serial, fill_text(config_.texts, "refused_repair",
                                                    {{"serial", request.serial}, {"count", std::to_string(failed)}}));
            result.status = Start::Held;
            result.message = retest_refusal(*plan, request.serial, failed) + "; nothing run";
            return result;
        }
        if (thread_.joinable()) thread_.join();  // the last run's thread has ended
        auto signal = std::make_shared<StopSignal>();
        live_.begin(request, plan->programs, earlier_outcomes(request));
        try {
            thread_ = start_thread_([this, request, signal, plan, sample, station_lock]() mutable {
                RunResult outcome;
                try {
                    outcome = run_plan(config_, request, store_, live_, *signal);
                } catch (const std::exception& e) {
                    outcome.record.outcome = Outcome::Error;
                    outcome.record.detail = std::string("the run could not be carried out: ") + e.what();
                }
                bool to_repair = false;
                std::string sample_said;
                try {
                    if (sample && outcome.recorded) {
                        sample_said = note_limit_sample(*sample, store_, outcome.record);
                    } else if (!sample) {
                        to_repair = outcome.recorded && note_retest_limit(*plan, store_, outcome.record) > 0;
                    }
                } catch (const DatabaseError& e) {
                    // The verdict stands, and the next run is still refused
                    // (counted from the runs); only the dashboard misses it.
                    warn(e.what());
                }
                station_lock.reset();  // recorded: another run may start
                if (recorded_) recorded_();
                // A limit sample's operator is told what it proved, not what
                // to do with a unit.
                live_.finish(outcome, !sample_said.empty() ? sample_said
                                      : to_repair          ? plan->instructions.repair
                                                           : plan->instructions.for_outcome(
                                                        outcome.record.outcome.value_or(Outcome::Error)));
                std::lock_guard<std::mutex> lock(mutex_);
                running_ = false;
            });
        } catch (const std::system_error& e) {
            // Nothing runs: the station's lock goes with the thread's
            // function, and the panel stays free for the next scan.
            const std::string why = std::string("the run could not be started: ") + e.what();
            live_.refused(request.serial, why);
            result.status = Start::Failed;
            result.message = why + "; nothing run";
            return result;
        }
        // Busy from here: the thread runs, and ends it under this mutex.
        running_ = true;
        stop_ = std::move(signal);
    }
    // The id is made when the run is written as started, before its test
    // cases are listed (which may take long).
    live_.wait_started(std::chrono::seconds(30));
    result.status = Start::Started;
    result.run_id = live_.run_id();
    return result;
}

RunControl::Stop RunControl::stop(const std::string& run_id) {
    std::lock_guard<std::mutex> lock(mutex_);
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

}  // namespace station::serve
