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
    std::vector<std::string> ids;
    ids.reserve(runs.size());
    for (const auto& r : runs) ids.push_back(r.id);
    // Limit samples' runs prove the station: said as such, with their verdicts.
    const auto samples = store->limit_sample_runs(ids);
    if (o.json) {
        // An empty list is still a list to a reader of the JSON.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : runs) {
            nlohmann::json run = run_to_json(r, false);
            if (auto it = samples.find(r.id); it != samples.end()) run["limit_sample"] = it->second;
            list.push_back(std::move(run));
        }
        std::printf("%s\n", dump_json(list).c_str());
    } else if (!runs.empty()) {
        std::fputs(history_text(runs).c_str(), stdout);
        // Repairs recorded after the unit was sent to repair.
        for (const auto& r : store->releases(o.serial)) {
            std::printf("%-24s  %-7s  %-12s  %7d  repaired, by %s: %s\n", r.released_at.c_str(), "RELEASE",
                        r.plan.c_str(), r.after_attempt, printable(r.released_by).c_str(), printable(r.reason).c_str());
        }
        for (const auto& r : runs) {
            const auto it = samples.find(r.id);
            if (it == samples.end()) continue;
            std::printf("%-24s  %-7s  %-12s  %7d  limit sample: %s (run %s)\n", r.started_at.c_str(), "LIMIT",
                        r.plan.c_str(), r.attempt, it->second.empty() ? "not judged" : it->second.c_str(), r.id.c_str());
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
