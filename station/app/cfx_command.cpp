#include "cfx_command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "on_demand.h"
#include "station/util.h"

namespace station {

void add_cfx_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<CfxOptions>();
    auto* cfx = app.add_subcommand("cfx", "send the station's CFX messages to the plant's broker now");
    cfx->add_flag("--status", o->status, "say what waits, the last error and the last message accepted; send nothing");
    cfx->add_flag("--background", o->background, "quiet and bounded in time, as after each run");
    cfx->callback([o, &config_file, &status] { status = on_demand().cfx(config_file, *o); });
}

void cfx_after_run(const std::string& config_file) {
    start_detached_self({"--config", config_file, "cfx", "--background"});
}

}  // namespace station
