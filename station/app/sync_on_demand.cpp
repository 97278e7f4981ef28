#include "sync_command.h"

#include <unistd.h>

#include <cstdio>

#include "central/central_error.h"
#include "central/connection.h"
#include "central/heartbeat.h"
#include "central/sync.h"
#include "station/util.h"
#include "station/complain.h"
#include "station/input_check.h"
#include "station/outcome.h"
#include "station/records_owner.h"
#include "station/store.h"

namespace station {
namespace {

using namespace std::chrono_literals;

// A background sync ends within this, whatever the network does: it begins
// no run after kBackgroundRuns, and is ended (by SIGALRM) at kBackgroundLimit.
// What it sent is acknowledged run by run; the rest waits for the next.
constexpr auto kBackgroundRuns = 90s;
constexpr unsigned kBackgroundLimit_s = 120;
// A sync the operator asked for waits this long for one already at work.
constexpr auto kForegroundLockWait = 30s;

std::string runs(long long n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

int print_status(const Config& config, Store& store) {
    try {
        central::check_settings(config, store);  // noted as the last attempt
    } catch (const central::CentralSettingsError&) {
    }
    const auto summary = store.outbox_summary();
    const auto link = store.central_link();
    std::printf("central records: %s\n", central::shown(config.central->connection).c_str());
    if (summary.waiting == 0) {
        std::printf("waiting: none\n");
    } else {
        std::printf("waiting: %s; the oldest %s, finished %s\n", runs(summary.waiting).c_str(),
                    summary.oldest_run.c_str(), summary.oldest_queued_at.c_str());
    }
    if (link.last_attempt.empty()) {
        std::printf("last attempt: none yet\n");
    } else if (link.last_error.empty()) {
        std::printf("last attempt: %s, reached the central records\n", link.last_attempt.c_str());
    } else if (link.last_error.rfind(central::kClashPrefix, 0) == 0) {
        std::printf("last attempt: %s, reached the central records\n", link.last_attempt.c_str());
        std::printf("%s\n", printable(link.last_error).c_str());
    } else {
        std::printf("last attempt: %s, failed (%d in a row): %s\n", link.last_attempt.c_str(), link.failures,
                    printable(link.last_error).c_str());
        if (!link.next_try.empty()) std::printf("next try: not before %s\n", link.next_try.c_str());
    }
    std::printf("last success: %s\n", link.last_success.empty() ? "never" : link.last_success.c_str());
    // Runs the server refused: each is a problem of its own.
    int shown = 0;
    for (const auto& e : store.outbox(1000)) {
        if (e.last_error.empty() || e.next_try.empty()) continue;
        if (++shown > 10) break;
        std::printf("refused: run %s, %d tries, next not before %s: %s\n", e.run_id.c_str(), e.attempts,
                    e.next_try.c_str(), printable(e.last_error).c_str());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int command_sync(const std::string& config_file, const SyncOptions& command) {
    if (command.background) alarm(kBackgroundLimit_s);
    const Config config = load_config(config_file);
    if (!config.central) {
        if (command.background) return kExitConfig;
        return complain(kExitConfig, config_file + ": no [central] table: this station keeps its records to itself");
    }
    if (auto why = become_records_owner(config.database, "sync"); !why.empty()) {
        return command.background ? kExitDatabase : complain(kExitDatabase, why);
    }
    Store store(config.database);
    if (command.status) return print_status(config, store);

    const auto lock = central::SyncLock::take(config.database, command.background ? 0ms : kForegroundLockWait);
    if (!lock) {
        if (command.background) return kExitUnreachable;
        return complain(kExitUnreachable, "another sync of this station is still at work; " +
                                              runs(store.outbox_summary().waiting) + " wait for the central records");
    }
    central::SyncOptions options;
    options.push_now = !command.background;
    if (command.background) options.deadline = std::chrono::steady_clock::now() + kBackgroundRuns;
    options.application = command.background ? "acceptance-station sync (background)" : "acceptance-station sync";
    central::SyncReport report;
    bool unreached = false;
    try {
        // Runs finished while a pass was at work are sent by the next one.
        for (bool again = true; again;) {
            const auto pass = central::sync_outbox(config, store, options);
            again = pass.reached && pass.problems.empty() && pass.stored + pass.already_stored > 0 &&
                    pass.waiting > 0 && std::chrono::steady_clock::now() < options.deadline;
            report.stored += pass.stored;
            report.already_stored += pass.already_stored;
            report.refused += pass.refused;
            report.problems.insert(report.problems.end(), pass.problems.begin(), pass.problems.end());
            report.waiting = pass.waiting;
            unreached = unreached || (pass.attempted && !pass.reached);
        }
    } catch (const central::CentralSettingsError& e) {
        return complain(kExitConfig, e.what());
    }
    if (command.background) {
        // The station's state after the run; not tried again where the
        // sync just found the central records out of reach.
        if (!unreached) {
            try {
                central::report_once(config, central::station_report(config, store), options.application);
            } catch (const std::exception&) {
            }
        }
        return report.waiting == 0 ? 0 : kExitUnreachable;
    }
    for (const auto& problem : report.problems) warn(problem);
    std::printf("central records at %s: %d stored, %d already stored, %d refused; %s\n",
                central::shown(config.central->connection).c_str(), report.stored, report.already_stored,
                report.refused, report.waiting == 0 ? "none waits" : (runs(report.waiting) + (report.waiting == 1 ? " waits" : " wait")).c_str());
    std::fflush(stdout);
    return report.waiting == 0 ? 0 : kExitUnreachable;
}

void sync_after_run(const std::string& config_file, const Config& config, Store& store) {
    if (!config.central) return;
    try {
        central::check_settings(config, store);
    } catch (const central::CentralSettingsError& e) {
        // A background sync could send nothing: the operator hears why.
        const long long waiting = store.outbox_summary().waiting;
        std::printf("central records: %s; %s %s to be sent\n", printable(e.what()).c_str(), runs(waiting).c_str(),
                    waiting == 1 ? "waits" : "wait");
        std::fflush(stdout);
        return;
    } catch (const DatabaseError& e) {
        warn(e.what());
        return;
    }
    const bool started = start_detached_self({"--config", config_file, "sync", "--background"});
    try {
        const long long waiting = store.outbox_summary().waiting;
        if (waiting == 0) return;
        std::printf("central records: %s %s to be sent%s\n", runs(waiting).c_str(), waiting == 1 ? "waits" : "wait",
                    started ? " (sending in the background)" : "; acceptance-station sync sends them");
    } catch (const DatabaseError& e) {
        warn(e.what());
    }
    std::fflush(stdout);
}

}  // namespace station
