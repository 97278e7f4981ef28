#include "run_command.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cfx/settings.h"
#include "cfx_command.h"
#include "station/complain.h"
#include "station/input_check.h"
#include "console_view.h"
#include "on_demand.h"
#include "open_records.h"
#include "station/config.h"
#include "station/records_owner.h"
#include "station/retest_limit.h"
#include "station/run_lock.h"
#include "station/runner.h"
#include "station/store.h"
#include "station/util.h"
#include "station/verification.h"

namespace station {
namespace {

struct RunOptions {
    std::string plan, serial, operator_id;
    bool operator_given = false;
};

StopSignal* g_stop = nullptr;

// Ctrl-C is the operator's; SIGTERM and SIGHUP end the station itself
// (shut-down, a closed terminal).
extern "C" void on_stop_signal(int sig) {
    if (g_stop) g_stop->request(sig == SIGINT ? StopSignal::By::Operator : StopSignal::By::Station);
}

void install_stop_handlers(StopSignal& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    // A reader that went away (`run ... | head -1`) does not end the run:
    // it is finished and recorded, and its verdict is the exit status.
    signal(SIGPIPE, SIG_IGN);
}

std::string login_name() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return std::to_string(getuid());
}

int command_run(const std::string& config_file, const RunOptions& o) {
    const Config config = load_config(config_file);
    if (!o.plan.empty() && !config.find_plan(o.plan)) return complain(kExitUsage, config.unknown_plan(o.plan));
    if (auto why = serial_refusal(config, o.serial); !why.empty()) return complain(kExitUsage, why + "; nothing run");
    const PlanChoice choice = choose_plan(config, o.plan, o.serial);
    if (!choice.plan) return complain(kExitUsage, choice.fault + "; nothing run");
    const std::string plan = choice.plan->name;
    const std::string operator_id = o.operator_given ? o.operator_id : login_name();
    if (auto why = operator_refusal(config, operator_id); !why.empty()) return complain(kExitUsage, why + "; nothing run");
    const LimitSample* sample = Config::limit_sample(*choice.plan, o.serial);
    if (auto why = limit_sample_refusal(config, *choice.plan, o.serial); !why.empty()) {
        return complain(kExitUsage, why + "; nothing run");
    }
    // The sample proves the station only if its case is the program's.
    if (sample) check_sample_cases(config);
    // A CFX setting that cannot be used never stops the run: said, and the
    // messages wait.
    if (config.cfx) {
        if (const auto problem = cfx::settings_problem(*config.cfx); !problem.empty()) {
            warn(config_file + ": " + problem + "; the CFX messages wait for the broker");
        }
    }
    // The operator stays the one who ran it (root's login name).
    if (auto why = become_records_owner(config.database, "run"); !why.empty()) {
        return complain(kExitDatabase, why + "; nothing run");
    }

    StopSignal stop;
    install_stop_handlers(stop);
    // One run at a time on the station, held until the run is recorded.
    std::unique_ptr<RunLock> lock;
    std::unique_ptr<Store> store;
    try {
        std::optional<RunHolder> busy;
        lock = RunLock::take(config.database, RunHolder{o.serial, plan, utc_now(), getpid()}, busy);
        if (!lock) return complain(kExitBusy, run_in_progress_text(busy) + "; nothing run");
        store = std::make_unique<Store>(config.database);
        store->cfx_enable(config.cfx.has_value());  // the run's changes queue their CFX messages
        // Under the lock: no other run can add an attempt meanwhile. A
        // limit sample is tested whatever its attempts: it is meant to fail.
        if (config.verification) judge_pending_samples(config, *store);
        if (!sample) {
            const VerificationState verified = verification_state(config, *choice.plan, *store);
            if (auto why = verification_refusal(*choice.plan, verified); !why.empty()) {
                return complain(kExitNotVerified, why + "; nothing run");
            }
        }
        if (auto why = sample ? std::string() : retest_refusal(*choice.plan, *store, o.serial); !why.empty()) {
            return complain(kExitHeldForRepair, why + "; nothing run");
        }
    } catch (const DatabaseError& e) {
        complain(kExitError, std::string("the record cannot be written, nothing run: ") + e.what());
        std::printf("verdict: ERROR serial %s run - (no record)\n", o.serial.c_str());
        return kExitError;
    }
    say_recovered(*store);

    ConsoleView view(stdout, isatty(STDOUT_FILENO) != 0);
    RunRequest request{plan, o.serial, operator_id, sample != nullptr};
    const RunResult result = run_plan(config, request, *store, view, stop);
    const RunRecord& run = result.record;
    // Where the results went, in one line: the records (below), the spool,
    // or nowhere.
    if (!result.record_error.empty()) {
        const std::string went =
            !result.spool.empty()
                ? "; the run's results were kept in the spool " + result.spool +
                      ", which the next start of the station records"
                : result.started ? "; the run's results were not kept: " + result.spool_error : "";
        complain(kExitError,
                 "the record could not be written, so the run counts as ERROR: " + result.record_error + went);
    } else if (!result.recorded) {
        complain(kExitError, run.detail);
    }
    // Only the id of a run the records hold is ever shown.
    std::printf("verdict: %s serial %s run %s\n", to_string(*run.outcome), run.serial.c_str(),
                result.started ? run.id.c_str() : "- (no record)");
    if (result.recorded) {
        std::printf("record: %s (acceptance-station show %s)\n", store->path().c_str(), run.id.c_str());
        int failed = 0;
        try {
            if (sample) {
                std::printf("%s\n", note_limit_sample(*sample, *store, run).c_str());
            } else {
                failed = note_retest_limit(*choice.plan, *store, run);
            }
        } catch (const DatabaseError& e) {
            complain(kExitError, e.what());  // the verdict stands; the next run is still refused
        }
        if (failed > 0) {
            std::printf("retest limit: %s failed %d attempts on plan %s: %s\n", run.serial.c_str(), failed, plan.c_str(),
                        choice.plan->instructions.repair.c_str());
        }
    }
    std::fflush(stdout);
    if (config.cfx) cfx_after_run(config_file);
    if (config.central) {
        // The run is recorded: its verdict stays the exit status, whatever
        // happens to the sending.
        try {
            on_demand().sync_after_run(config_file, config, *store);
        } catch (const OnDemandMissing& e) {
            complain(kExitMissingPart, e.what());
        }
    }
    return exit_status_for(*run.outcome);
}

}  // namespace

void add_run_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<RunOptions>();
    auto* run = app.add_subcommand("run", "run a plan for one unit");
    run->add_option("--plan", o->plan, "plan name (default: the one whose serial_pattern the serial fits)");
    run->add_option("--serial", o->serial, "the unit's serial number")->required();
    run->add_option("--operator", o->operator_id, "who runs it (default: the login name)");
    run->callback([o, run, &config_file, &status] {
        o->operator_given = run->count("--operator") > 0;
        status = command_run(config_file, *o);
    });
}

}  // namespace station
