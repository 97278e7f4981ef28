#include "serve/live_state.h"

#include <filesystem>

#include "station/util.h"

namespace station::serve {

using nlohmann::json;

// A refused serial is shown at most this long (bytes): it may be any input.
constexpr std::size_t kShownSerial = 64;

LiveState::LiveState() : state_(json{{"state", "idle"}}) {}

void LiveState::changed() {
    ++version_;
    cv_.notify_all();
}

void LiveState::begin(const RunRequest& request, const std::vector<std::string>& programs,
                      const std::vector<std::string>& earlier) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = std::chrono::steady_clock::now();
    // Each program keeps its place: one that never starts is shown as not run.
    json shown = json::array();
    for (std::size_t p = 0; p < programs.size(); ++p) {
        shown.push_back(json{{"index", p}, {"name", std::filesystem::path(programs[p]).filename().string()},
                             {"status", "pending"}});
    }
    state_ = json{{"state", "running"},  {"phase", "listing"},       {"run_id", ""},
                  {"plan", request.plan}, {"serial", request.serial}, {"operator", request.operator_id},
                  {"started_at", utc_now()}, {"total", 0}, {"done", 0}, {"programs", std::move(shown)},
                  {"cases", json::array()}, {"stopping", false},
                  {"attempt", earlier.size() + 1}, {"earlier", earlier}};
    changed();
}

void LiveState::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_["state"] != "running") return;
    state_["stopping"] = true;
    changed();
}

// The id is shown while the test cases are still being listed, so that
// the run can be stopped then.
void LiveState::run_recorded(const RunRecord& run) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_["run_id"] = run.id;
    state_["attempt"] = run.attempt;
    changed();
}

void LiveState::cases_listed(const RunRecord& run, const std::vector<std::vector<std::string>>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_["run_id"] = run.id;
    state_["attempt"] = run.attempt;
    json cases = json::array();
    for (std::size_t p = 0; p < names.size(); ++p) {
        for (const auto& name : names[p]) {
            cases.push_back(json{{"program", p}, {"name", name}, {"status", "pending"}});
        }
    }
    state_["cases"] = std::move(cases);
    changed();
}

void LiveState::run_started(const RunRecord& /*run*/, int total_cases) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_["phase"] = "running";
    state_["total"] = total_cases;
    changed();
}

void LiveState::program_started(const RunRecord& /*run*/, int program_index, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_["program"] = std::filesystem::path(path).filename().string();
    for (auto& p : state_["programs"]) {
        if (p["index"] == program_index) p["status"] = "running";
    }
    for (auto& c : state_["cases"]) {
        if (c["program"] == program_index && c["status"] == "pending") {
            c["status"] = "running";
            break;
        }
    }
    changed();
}

void LiveState::case_finished(int program_index, const std::string& name, bool passed, int done, int total) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_["done"] = done;
    state_["total"] = total;
    bool next = false;
    for (auto& c : state_["cases"]) {
        if (c["program"] != program_index) continue;
        if (next && c["status"] == "pending") {
            c["status"] = "running";
            break;
        }
        if (c["name"] == name) {
            c["status"] = passed ? "passed" : "failed";
            next = true;
        }
    }
    changed();
}

void LiveState::refused(const std::string& serial, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered, so that the page tells one refusal from the next.
    state_ = json{{"state", "refused"}, {"serial", serial.substr(0, kShownSerial)}, {"reason", reason},
                  {"refusal", ++refusals_}};
    changed();
}

void LiveState::finish(const RunResult& result, const std::string& instruction) {
    const RunRecord& run = result.record;
    std::lock_guard<std::mutex> lock(mutex_);
    state_["state"] = "finished";
    state_["instruction"] = instruction;
    state_["phase"] = "finished";
    state_["run_id"] = run.id;
    state_["outcome"] = run.outcome ? to_string(*run.outcome) : "ERROR";
    state_["detail"] = run.detail;
    state_["finished_at"] = run.finished_at;
    state_["recorded"] = result.recorded;
    state_["stopping"] = false;
    // The cases as the record has them: what the console lines missed
    // (a crash, a stop) is settled here.
    json failures = json::array();
    for (const auto& p : run.programs) {
        const std::string program = std::filesystem::path(p.path).filename().string();
        for (auto& shown : state_["programs"]) {
            if (shown["index"] == p.index && shown["status"] == "running") shown["status"] = to_string(p.outcome);
        }
        for (const auto& c : p.cases) {
            const std::string name = c.suite + "." + c.name;
            for (auto& shown : state_["cases"]) {
                if (shown["program"] == p.index && shown["name"] == name) {
                    shown["status"] = c.outcome == "PASSED" ? "passed" : c.outcome == "FAILED" ? "failed" : "not-run";
                }
            }
            if (c.outcome != "FAILED") continue;
            // The case's symptom with each failure: the page says it first.
            const json symptom{{"code", c.symptom_code}, {"text", c.symptom_text}, {"next", c.symptom_next}};
            for (const auto& f : c.failures) {
                failures.push_back(json{{"program", program}, {"case", name}, {"file", f.file}, {"line", f.line},
                                        {"text", f.text}, {"failing_call", c.failing_call}, {"symptom", symptom}});
            }
            if (c.failures.empty()) {
                failures.push_back(json{{"program", program}, {"case", name}, {"file", ""}, {"line", 0},
                                        {"text", ""}, {"failing_call", c.failing_call}, {"symptom", symptom}});
            }
        }
    }
    int ran = 0;  // of the listed cases: those that ran to their end
    for (auto& shown : state_["cases"]) {
        if (shown["status"] == "pending" || shown["status"] == "running") shown["status"] = "not-run";
        if (shown["status"] != "not-run") ++ran;
    }
    for (auto& shown : state_["programs"]) {
        if (shown["status"] == "pending" || shown["status"] == "running") shown["status"] = "not-run";
    }
    state_["failures"] = std::move(failures);
    state_["done"] = ran;
    state_["total"] = state_["cases"].size();
    state_["elapsed_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    changed();
}

void LiveState::set_central(const nlohmann::json& central) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (central == central_) return;
    central_ = central;
    changed();
}

void LiveState::set_alarm(const nlohmann::json& alarm) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (alarm == alarm_) return;
    alarm_ = alarm;
    changed();
}

void LiveState::set_blocked(const nlohmann::json& blocked) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocked == blocked_) return;
    blocked_ = blocked;
    changed();
}

LiveState::Snapshot LiveState::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot s{version_, state_};
    if (!central_.is_null()) s.state["central"] = central_;
    if (!alarm_.is_null()) s.state["alarm"] = alarm_;
    if (!blocked_.empty()) s.state["blocked"] = blocked_;
    if (s.state["state"] == "running") {
        s.state["elapsed_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    }
    return s;
}

LiveState::Snapshot LiveState::wait_newer(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return version_ > seen || shutdown_; });
    }
    return snapshot();
}

std::string LiveState::run_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.value("run_id", "");
}

void LiveState::wait_started(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] {
        return shutdown_ || state_["state"] != "running" || !state_.value("run_id", "").empty();
    });
}

void LiveState::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    changed();
}

bool LiveState::shutting_down() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutdown_;
}

nlohmann::json alarm_json(const std::optional<FixtureAlarm>& alarm) {
    if (!alarm) return nullptr;
    return nlohmann::json{{"case", alarm->test_case}, {"count", alarm->count}, {"serials", alarm->serials},
                          {"since", alarm->since}};
}

}  // namespace station::serve
