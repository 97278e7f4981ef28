#include "cfx_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <memory>

#include "on_demand.h"

namespace station {

void add_cfx_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<CfxOptions>();
    auto* cfx = app.add_subcommand("cfx", "send the station's CFX messages to the plant's broker now");
    cfx->add_flag("--status", o->status, "say what waits, the last error and the last message accepted; send nothing");
    cfx->add_flag("--background", o->background, "quiet and bounded in time, as after each run");
    cfx->callback([o, &config_file, &status] { status = on_demand().cfx(config_file, *o); });
}

void cfx_after_run(const std::string& config_file) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: the operator's terminal and its signals are not
    // its business.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    std::string argv0 = self, config_flag = "--config", config_path = config_file, cfx = "cfx",
                background = "--background";
    char* argv[] = {argv0.data(), config_flag.data(), config_path.data(), cfx.data(), background.data(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, self, &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
}

}  // namespace station
