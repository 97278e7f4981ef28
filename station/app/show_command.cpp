#include "show_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "station/complain.h"
#include "open_records.h"
#include "record_view.h"
#include "station/export.h"
#include "station/outcome.h"

namespace station {
namespace {

struct ShowOptions {
    std::string run_id;
    bool json = false;
};

int command_show(const std::string& config_file, const ShowOptions& o) {
    auto store = open_records(config_file, false);
    const auto run = store->load_run(o.run_id);
    if (!run) return complain(kExitNoRun, "no run " + o.run_id + " in " + store->path());
    if (o.json) {
        std::printf("%s\n", dump_json(run_to_json(*run)).c_str());
    } else {
        std::fputs(run_text(*run).c_str(), stdout);
    }
    return 0;
}

}  // namespace

void add_show_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<ShowOptions>();
    auto* show = app.add_subcommand("show", "one run in full");
    show->add_option("run_id", o->run_id, "run id")->required();
    show->add_flag("--json", o->json, "as JSON");
    show->callback([o, &config_file, &status] { status = command_show(config_file, *o); });
}

}  // namespace station
