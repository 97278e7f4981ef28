#include "station/verification.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>

#include "station/child.h"
#include "station/gtest_report.h"
#include "station/util.h"

namespace station {

namespace {

// The first failure of the run: the first program in plan order that did
// not pass, with its first failed case (empty when none failed: it ended
// otherwise).
struct FirstFailure {
    const ProgramRecord* program = nullptr;
    std::string test_case;
};

FirstFailure first_failure(const RunRecord& run) {
    std::vector<const ProgramRecord*> programs;
    for (const auto& p : run.programs) programs.push_back(&p);
    std::sort(programs.begin(), programs.end(), [](auto* a, auto* b) { return a->index < b->index; });
    for (const auto* p : programs) {
        if (p->outcome == Outcome::Pass) continue;
        const CaseRecord* first = nullptr;
        for (const auto& c : p->cases) {
            if (c.outcome == "FAILED" && (!first || c.order < first->order)) first = &c;
        }
        return FirstFailure{p, first ? first->suite + "." + first->name : std::string()};
    }
    return {};
}

std::string program_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string list(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& i : items) text += (text.empty() ? "" : ", ") + i;
    return text;
}

}  // namespace

std::string verification_window_start(const VerificationSettings& settings,
                                      std::chrono::system_clock::time_point now) {
    if (settings.every_h > 0) return utc_time(now - std::chrono::hours(settings.every_h));
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const int minute = local.tm_hour * 60 + local.tm_min;
    // The latest shift start today not after now, else yesterday's last.
    int start = -1;
    for (int m : settings.shift_minutes) {
        if (m <= minute) start = m;
    }
    std::tm begin = local;
    if (start < 0) {
        start = settings.shift_minutes.back();
        begin.tm_mday -= 1;
    }
    begin.tm_hour = start / 60;
    begin.tm_min = start % 60;
    begin.tm_sec = 0;
    begin.tm_isdst = -1;  // mktime works out daylight saving time
    return utc_time(std::chrono::system_clock::from_time_t(std::mktime(&begin)));
}

VerificationState verification_state(const Config& config, const Plan& plan, Store& store) {
    VerificationState state;
    if (plan.limit_samples.empty() || !config.verification) return state;
    state.block = store.verification_block(plan.name);
    state.since = verification_window_start(*config.verification, std::chrono::system_clock::now());
    const std::vector<std::string> verified = store.verified_samples(plan.name, state.since);
    for (const auto& sample : plan.limit_samples) {
        const bool done = std::find(verified.begin(), verified.end(), sample.serial) != verified.end();
        (done ? state.done : state.due).push_back(sample.serial);
    }
    return state;
}

std::string limit_sample_refusal(const Config& config, const Plan& plan, const std::string& serial) {
    for (const auto& other : config.plans) {
        if (&other != &plan && Config::limit_sample(other, serial)) {
            return "serial " + serial + " is a limit sample of plan " + other.name + ", not of plan " + plan.name;
        }
    }
    return {};
}

std::string verification_refusal(const Plan& plan, const VerificationState& state) {
    if (state.block) {
        return "plan " + plan.name + " is blocked: limit sample " + state.block->serial + " " + state.block->why +
               " (run " + state.block->run_id + "): the station no longer catches that fault; a line engineer checks "
               "the station, then: acceptance-station unblock --plan " + plan.name + " --by ID --reason TEXT";
    }
    if (state.due.empty()) return {};
    return "verify the station: test the limit samples of plan " + plan.name + " (due: " + list(state.due) +
           (state.done.empty() ? "" : "; done: " + list(state.done)) + ")";
}

SampleVerdict judge_sample(const LimitSample& sample, const RunRecord& run, std::string& why) {
    const Outcome outcome = run.outcome.value_or(Outcome::Error);
    if (sample.expect == Outcome::Pass) {
        if (outcome == Outcome::Pass) {
            why = "passed as expected";
            return SampleVerdict::AsExpected;
        }
        why = std::string("expected PASS, gave ") + to_string(outcome);
        return SampleVerdict::NotCounted;
    }
    const std::string expected = sample.program_name + " " + sample.test_case;
    if (outcome == Outcome::Pass) {
        why = "passed (expected FAIL at " + expected + ")";
        return SampleVerdict::NotCaught;
    }
    if (outcome != Outcome::Fail) {
        // A station fault, a stop or a timeout says nothing of the fault.
        why = std::string("gave ") + to_string(outcome) + " (expected FAIL at " + expected + ")";
        return SampleVerdict::NotCounted;
    }
    const FirstFailure first = first_failure(run);
    if (first.program && first.program->path == sample.program && first.test_case == sample.test_case) {
        why = "failed at " + expected + " as expected";
        return SampleVerdict::AsExpected;
    }
    const std::string where = first.program ? program_name(first.program->path) + " " +
                                                  (first.test_case.empty() ? "(no failed case)" : first.test_case)
                                            : "(no failed program)";
    why = "failed first at " + where + " (expected FAIL at " + expected + ")";
    return SampleVerdict::NotCaught;
}

std::string note_limit_sample(const LimitSample& sample, Store& store, const RunRecord& run) {
    std::string why;
    const SampleVerdict verdict = judge_sample(sample, run, why);
    store.judge_limit_sample(run, verdict, why);
    switch (verdict) {
        case SampleVerdict::AsExpected: return "limit sample " + run.serial + " " + why;
        case SampleVerdict::NotCaught:
            return "limit sample " + run.serial + " " + why + ": plan " + run.plan +
                   " is blocked, the station no longer catches that fault; call the line engineer";
        case SampleVerdict::NotCounted: break;
    }
    return "limit sample " + run.serial + " " + why + ": not counted, test it again";
}

void judge_pending_samples(const Config& config, Store& store) {
    for (const auto& id : store.unjudged_limit_sample_runs()) {
        const auto run = store.load_run(id);
        if (!run) continue;
        const Plan* plan = config.find_plan(run->plan);
        const LimitSample* sample = plan ? Config::limit_sample(*plan, run->serial) : nullptr;
        std::string why;
        if (!sample) {
            // No longer a sample in this configuration: it proves nothing.
            store.judge_limit_sample(*run, SampleVerdict::NotCounted, "no longer a limit sample of plan " + run->plan);
            continue;
        }
        const SampleVerdict verdict = judge_sample(*sample, *run, why);
        store.judge_limit_sample(*run, verdict, why);
    }
}

std::optional<std::vector<std::string>> own_test_cases(const std::string& program, const Plan& plan,
                                                      const Config& config) {
    StopSignal stop;
    ChildCommand command;
    command.argv = {program, "--gtest_list_tests"};
    command.env = environment_without({"GTEST_", "TEST_PREMATURE_EXIT_FILE=", "TAVRIX_SIM_TRACE="});
    command.timeout_s = plan.timeout_s;
    command.kill_grace_s = config.kill_grace_s;
    const ChildResult listing = run_child(command, nullptr, stop);
    if (listing.exit_status != 0) return std::nullopt;
    return parse_test_list(listing.output);
}

void check_sample_cases(const Config& config) {
    for (std::size_t i = 0; i < config.plans.size(); ++i) {
        const Plan& plan = config.plans[i];
        for (std::size_t j = 0; j < plan.limit_samples.size(); ++j) {
            const LimitSample& sample = plan.limit_samples[j];
            if (sample.expect != Outcome::Fail) continue;
            const std::string key = "plans[" + std::to_string(i) + "].limit_samples[" + std::to_string(j) + "].case";
            const auto cases = own_test_cases(sample.program, plan, config);
            if (!cases) continue;
            if (std::find(cases->begin(), cases->end(), sample.test_case) == cases->end()) {
                throw ConfigError(config.file, key,
                                  sample.program_name + " has no test case \"" + sample.test_case + "\"");
            }
        }
    }
}

void check_symptom_cases(const Config& config) {
    if (config.symptoms.symptoms.empty()) return;
    // Each program named by the catalogue is listed once, from the first
    // plan that runs it.
    std::map<std::string, bool> checked;
    for (const auto& plan : config.plans) {
        for (const auto& path : plan.programs) {
            const std::string name = program_name(path);
            if (checked[name]) continue;
            checked[name] = true;
            bool named = false;
            for (const auto& s : config.symptoms.symptoms) named = named || s.program == name;
            if (!named) continue;
            const auto cases = own_test_cases(path, plan, config);
            if (!cases) continue;
            for (const auto& s : config.symptoms.symptoms) {
                if (s.program != name || std::find(cases->begin(), cases->end(), s.test_case) != cases->end()) continue;
                throw ConfigError(config.symptoms.file, s.key + ".case",
                                  name + " has no test case \"" + s.test_case + "\"");
            }
        }
    }
}

}  // namespace station
