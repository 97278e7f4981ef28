#include "sync_command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "on_demand.h"

namespace station {

void add_sync_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<SyncOptions>();
    auto* sync = app.add_subcommand("sync", "send the finished runs to the central records now");
    sync->add_flag("--status", o->status, "say how many runs wait and how the last attempt went; send nothing");
    sync->add_flag("--background", o->background, "quiet and bounded in time, as after each run");
    sync->callback([o, &config_file, &status] { status = on_demand().sync(config_file, *o); });
}

}  // namespace station
