#include "unblock_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cfx_command.h"
#include "on_demand.h"
#include "station/complain.h"
#include "station/config.h"
#include "station/input_check.h"
#include "station/outcome.h"
#include "station/records_owner.h"
#include "station/store.h"

namespace station {
namespace {

struct UnblockOptions {
    std::string plan, by, reason;
};

constexpr std::size_t kMaxReason = 1024;


int command_unblock(const std::string& config_file, const UnblockOptions& o) {
    const Config config = load_config(config_file);
    const Plan* plan = config.find_plan(o.plan);
    if (!plan) return complain(kExitUsage, config.unknown_plan(o.plan) + "; nothing recorded");
    if (auto why = operator_refusal(o.by); !why.empty()) return complain(kExitUsage, "--by: " + why + "; nothing recorded");
    if (!one_line_of_text(o.reason, kMaxReason)) {
        return complain(kExitUsage, "--reason: what was checked or mended, one line of at most " +
                                        std::to_string(kMaxReason) + " bytes; nothing recorded");
    }
    // Root's records stay the service's (records_owner.h).
    if (auto why = become_records_owner(config.database, "unblock"); !why.empty()) {
        return complain(kExitDatabase, why + "; nothing recorded");
    }
    Store store(config.database);
    store.cfx_enable(config.cfx.has_value());  // the unblock queues the fault's clearing
    const auto done = store.unblock(plan->name, o.by, o.reason);
    if (!done) return complain(kExitNoRun, "plan " + plan->name + " is not blocked in " + store.path() + "; nothing recorded");
    std::printf("unblocked: plan %s (limit sample %s %s), by %s: %s; its limit samples are due again\n",
                done->plan.c_str(), printable(done->serial).c_str(), printable(done->why).c_str(),
                printable(done->unblocked_by).c_str(), printable(done->reason).c_str());
    std::fflush(stdout);
    // The line hears of it as of a run: the broker, and the central records
    // by the station's report after the sync.
    if (config.cfx) cfx_after_run(config_file);
    if (config.central) {
        try {
            on_demand().sync_after_run(config_file, config, store);
        } catch (const OnDemandMissing& e) {
            complain(kExitMissingPart, e.what());
        }
    }
    return 0;
}

}  // namespace

void add_unblock_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<UnblockOptions>();
    auto* unblock = app.add_subcommand(
        "unblock", "clear a plan that a limit sample blocked, once the station catches its faults again");
    unblock->add_option("--plan", o->plan, "the blocked plan")->required();
    unblock->add_option("--by", o->by, "who clears it (the line engineer's id)")->required();
    unblock->add_option("--reason", o->reason, "what was checked or mended")->required();
    unblock->callback([o, &config_file, &status] { status = command_unblock(config_file, *o); });
}

}  // namespace station
