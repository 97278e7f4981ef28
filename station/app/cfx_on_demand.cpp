#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cfx/sender.h"
#include "cfx_command.h"
#include "station/complain.h"
#include "station/input_check.h"
#include "station/outcome.h"
#include "station/records_owner.h"
#include "station/store.h"

namespace station {
namespace {

using namespace std::chrono_literals;

// A background sender tries this many times, backing off between (1 s,
// 2 s), and is ended (by SIGALRM) at kBackgroundLimit_s whatever the broker
// does; what it has not sent waits for the next sender (serve's, the next
// run's, the operator's).
constexpr int kBackgroundAttempts = 3;
constexpr auto kBackgroundBudget = 15s;
constexpr unsigned kBackgroundLimit_s = 60;
// The operator's: one attempt of at most this, after waiting this long for
// a sender at work.
constexpr auto kForegroundBudget = 20s;
constexpr auto kForegroundLockWait = 30s;

std::string messages(long long n) { return std::to_string(n) + (n == 1 ? " message" : " messages"); }

int print_status(const CfxSettings& settings, Store& store) {
    const std::string problem = cfx::settings_problem(settings);
    const CfxLink link = store.cfx_link();
    std::printf("cfx broker: %s, address %s, handle %s\n", printable(settings.broker).c_str(),
                printable(settings.address).c_str(), printable(settings.handle).c_str());
    std::printf("settings: %s\n", problem.empty() ? "usable" : printable(problem).c_str());
    if (link.waiting == 0) {
        std::printf("waiting: none\n");
    } else {
        std::printf("waiting: %s; the oldest from %s\n", messages(link.waiting).c_str(), link.oldest_at.c_str());
    }
    if (link.last_attempt.empty()) {
        std::printf("last attempt: none yet\n");
    } else if (link.last_error.empty()) {
        std::printf("last attempt: %s, the broker took every message\n", link.last_attempt.c_str());
    } else {
        std::printf("last attempt: %s, failed (%d in a row): %s\n", link.last_attempt.c_str(), link.failures,
                    printable(link.last_error).c_str());
    }
    std::printf("last accepted: %s\n", link.last_accepted.empty() ? "none yet" : link.last_accepted.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int command_cfx(const std::string& config_file, const CfxOptions& command) {
    if (command.background) alarm(kBackgroundLimit_s);
    const Config config = load_config(config_file);
    if (!config.cfx) {
        if (command.background) return kExitConfig;
        return complain(kExitConfig, config_file + ": no [cfx] table: this station sends no CFX messages");
    }
    const CfxSettings& settings = *config.cfx;
    // Root's records stay the service's (records_owner.h).
    if (auto why = become_records_owner(config.database, "cfx"); !why.empty()) {
        if (command.background) return kExitDatabase;
        return complain(kExitDatabase, why);
    }
    Store store(config.database);
    store.cfx_enable(true);
    if (command.status) return print_status(settings, store);

    if (const std::string problem = cfx::settings_problem(settings); !problem.empty()) {
        store.cfx_note_attempt(problem);
        if (command.background) return kExitConfig;
        return complain(kExitConfig, config_file + ": " + problem + "; " + messages(store.cfx_link().waiting) +
                                         " wait for the broker");
    }
    const auto lock = cfx::SendLock::take(config.database, command.background ? 0ms : kForegroundLockWait);
    if (!lock) {
        if (command.background) return kExitUnreachable;
        return complain(kExitUnreachable, "another CFX sender of this station is still at work; " +
                                              messages(store.cfx_link().waiting) + " wait for the broker");
    }
    if (command.background) {
        for (int failures = 0;;) {
            const auto report = cfx::send_waiting(settings, store, kBackgroundBudget);
            if (report.error.empty() && report.waiting == 0) return 0;
            if (report.error.empty()) continue;  // queued meanwhile
            if (++failures == kBackgroundAttempts) return kExitUnreachable;
            std::this_thread::sleep_for(cfx::backoff(failures));
        }
    }
    cfx::SendReport report;
    long long accepted = 0;
    // Messages queued while it sent go too, but an attempt that fails ends it.
    do {
        report = cfx::send_waiting(settings, store, kForegroundBudget);
        accepted += report.accepted;
    } while (report.error.empty() && report.waiting > 0 && report.accepted > 0);
    if (!report.error.empty()) warn("cfx broker " + settings.broker + ": " + report.error);
    std::printf("cfx broker %s: %s accepted; %s\n", printable(settings.broker).c_str(), messages(accepted).c_str(),
                report.waiting == 0 ? "none waits"
                                    : (messages(report.waiting) + (report.waiting == 1 ? " waits" : " wait")).c_str());
    std::fflush(stdout);
    return report.waiting == 0 ? 0 : kExitUnreachable;
}

}  // namespace station
