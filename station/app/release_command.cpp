#include "release_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "station/complain.h"
#include "station/config.h"
#include "station/input_check.h"
#include "station/outcome.h"
#include "station/records_owner.h"
#include "station/store.h"

namespace station {
namespace {

struct ReleaseOptions {
    std::string serial, by, reason;
};

// What a repair note may hold: one line a person wrote.
constexpr std::size_t kMaxReason = 1024;


int command_release(const std::string& config_file, const ReleaseOptions& o) {
    const Config config = load_config(config_file);
    if (auto why = serial_refusal(config, o.serial); !why.empty()) return complain(kExitUsage, why + "; nothing recorded");
    if (auto why = operator_refusal(o.by); !why.empty()) {
        return complain(kExitUsage, "--by: " + why + "; nothing recorded");
    }
    if (!one_line_of_text(o.reason, kMaxReason)) {
        return complain(kExitUsage, "--reason: what was repaired, one line of at most " + std::to_string(kMaxReason) +
                                        " bytes; nothing recorded");
    }
    // Root's records stay the service's (records_owner.h).
    if (auto why = become_records_owner(config.database, "release"); !why.empty()) {
        return complain(kExitDatabase, why + "; nothing recorded");
    }
    Store store(config.database);
    const auto released = store.release(o.serial, o.by, o.reason);
    if (released.empty()) {
        return complain(kExitNoRun, "no run of serial " + o.serial + " in " + store.path() + "; nothing recorded");
    }
    for (const auto& r : released) {
        std::printf("released: serial %s plan %s after attempt %d, by %s: %s\n", printable(r.serial).c_str(),
                    r.plan.c_str(), r.after_attempt, printable(r.released_by).c_str(), printable(r.reason).c_str());
    }
    return 0;
}

}  // namespace

void add_release_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<ReleaseOptions>();
    auto* release = app.add_subcommand("release", "record the repair of a unit sent to repair, so it may be tested again");
    release->add_option("serial", o->serial, "the unit's serial number")->required();
    release->add_option("--by", o->by, "who records the repair (the line engineer's id)")->required();
    release->add_option("--reason", o->reason, "what was repaired")->required();
    release->callback([o, &config_file, &status] { status = command_release(config_file, *o); });
}

}  // namespace station
