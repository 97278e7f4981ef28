// The run the panel shows live: what every open run page and event stream
// sees, as one JSON snapshot with a version that rises with each change.
// It is the runner's RunEvents; the last run's verdict stays until the next
// run begins or a scan is refused.
#ifndef STATION_SERVE_LIVE_STATE_H
#define STATION_SERVE_LIVE_STATE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/read_model.h"
#include "station/runner.h"

namespace station::serve {

class LiveState : public RunEvents {
public:
    LiveState();

    // A run was accepted: shown as starting (listing its test cases), with
    // its plan's programs in order and the unit's earlier outcomes on that
    // plan (oldest first), so that the attempt shows at once.
    void begin(const RunRequest& request, const std::vector<std::string>& programs = {},
               const std::vector<std::string>& earlier = {});
    void stopping();
    // The runner came back: the verdict with the failed checks' texts and
    // what the operator does with the unit now.
    void finish(const RunResult& result, const std::string& instruction = "");
    // A scan that started nothing: the last verdict gives way to the
    // serial as scanned and why, until the next run begins.
    void refused(const std::string& serial, const std::string& reason);

    void run_recorded(const RunRecord& run) override;
    void cases_listed(const RunRecord& run, const std::vector<std::vector<std::string>>& names) override;
    void run_started(const RunRecord& run, int total_cases) override;
    void case_finished(int program_index, const std::string& name, bool passed, int done, int total) override;
    void program_started(const RunRecord& run, int program_index, const std::string& path) override;

    // How the sync to the central records stands (waiting runs, last
    // error); kept across runs. Unchanged: no new version.
    void set_central(const nlohmann::json& central);

    // The station's fixture alarm (alarm_json); kept across runs.
    void set_alarm(const nlohmann::json& alarm);
    // The plans that a limit sample blocked (an array of {plan, serial,
    // why, since}); kept until unblocked.
    void set_blocked(const nlohmann::json& blocked);

    // NOLINTNEXTLINE(bugprone-exception-escape): its implicit move is nlohmann::json's, which is noexcept
    struct Snapshot {
        std::uint64_t version = 0;
        nlohmann::json state;
    };
    Snapshot snapshot() const;
    // Waits until the version passes `seen`, the timeout runs out or
    // shutdown(); returns the snapshot then.
    Snapshot wait_newer(std::uint64_t seen, std::chrono::milliseconds timeout) const;
    // The run's id once it is written as started; empty before.
    std::string run_id() const;
    // Waits until the run has an id or has ended.
    void wait_started(std::chrono::milliseconds timeout) const;

    void shutdown();
    bool shutting_down() const;

private:
    void changed();  // with mutex_ held

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::uint64_t version_ = 1;
    std::uint64_t refusals_ = 0;
    bool shutdown_ = false;
    nlohmann::json state_;
    nlohmann::json central_;  // null: no central records
    nlohmann::json alarm_;    // null: none
    nlohmann::json blocked_;  // null or []: none
    std::chrono::steady_clock::time_point started_{};
};

// {case, count, serials, since}, or null when there is no alarm.
nlohmann::json alarm_json(const std::optional<FixtureAlarm>& alarm);

}  // namespace station::serve

#endif
