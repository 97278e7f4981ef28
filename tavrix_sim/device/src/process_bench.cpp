#include "process_bench.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "environment_settings.h"
#include "tavrix_sim/settings.h"

namespace tavrix_sim {
namespace {

struct ProcessBench {
    std::unique_ptr<Bench> bench = std::make_unique<Bench>();
    bool settings_applied = false;
};

// Made at the first library call (a module constructor before main), so it
// outlives every module object of the program.
ProcessBench& the_process() {
    static ProcessBench process;
    return process;
}

}  // namespace

Bench& process_bench() { return *the_process().bench; }

Answer library_call(const ModuleRef& ref, const Access& access) {
    ProcessBench& process = the_process();
    if (!process.settings_applied) {
        process.settings_applied = true;
        apply_environment_settings(*process.bench);
    }
    try {
        return process.bench->call(ref, access);
    } catch (const ReplayDivergence& e) {
        // The recording cannot answer what comes next: keep what the report
        // and the trace hold so far, and stop before the program goes on
        // (or its module destructors call in again).
        process.bench->trace().flush();
        std::fflush(stdout);
        std::fprintf(stderr, "tavrix_sim: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(kReplayDivergedExit);
    }
}

void replace_process_bench() {
    ProcessBench& process = the_process();
    process.bench = std::make_unique<Bench>();
    process.settings_applied = true;
}

}  // namespace tavrix_sim
