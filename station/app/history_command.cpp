#include "history_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "station/complain.h"
#include "open_records.h"
#include "record_view.h"
#include "station/export.h"
#include "station/input_check.h"
#include "station/outcome.h"

namespace station {
namespace {

struct HistoryOptions {
    std::string serial;
    bool json = false;
};

int command_history(const std::string& config_file, const HistoryOptions& o) {
    auto store = open_records(config_file, false);
    auto runs = store->history(o.serial);
    std::reverse(runs.begin(), runs.end());  // newest first, as the unit page
    if (o.json) {
        // An empty list is still a list to a reader of the JSON.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : runs) list.push_back(run_to_json(r, false));
        std::printf("%s\n", dump_json(list).c_str());
    } else if (!runs.empty()) {
        std::fputs(history_text(runs).c_str(), stdout);
        // Repairs recorded after the unit was sent to repair.
        for (const auto& r : store->releases(o.serial)) {
            std::printf("%-24s  %-7s  %-12s  %7d  repaired, by %s: %s\n", r.released_at.c_str(), "RELEASE",
                        r.plan.c_str(), r.after_attempt, printable(r.released_by).c_str(), printable(r.reason).c_str());
        }
    }
    if (runs.empty()) return complain(kExitNoRun, "no run of serial " + o.serial + " in " + store->path());
    return 0;
}

}  // namespace

void add_history_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<HistoryOptions>();
    auto* history = app.add_subcommand("history", "the runs of one unit");
    history->add_option("serial", o->serial, "serial number")->required();
    history->add_flag("--json", o->json, "as JSON");
    history->callback([o, &config_file, &status] { status = command_history(config_file, *o); });
}

}  // namespace station
