#include "process_bench.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "environment_settings.h"
#include "exit_report.h"
#include "tavrix_sim/settings.h"

namespace tavrix_sim {
namespace {

struct ProcessBench {
    std::unique_ptr<Bench> bench = std::make_unique<Bench>();
    bool settings_applied = false;
    std::string scenario_name;  // from the settings; empty: none

    ProcessBench() = default;
    ProcessBench(const ProcessBench&) = delete;
    ProcessBench& operator=(const ProcessBench&) = delete;
    // At exit, after the program's own module objects are gone.
    ~ProcessBench() { report_at_exit(*bench, scenario_name); }
};

// Made at the first library call (a module constructor before main), so it
// outlives every module object of the program.
ProcessBench& the_process() {
    static ProcessBench process;
    return process;
}

// A call that never answers: the report and the trace so far are written
// out, one line says which call hangs, and the program waits until a
// signal ends it (as one stuck on a module would, until the station's
// timeout ends it). pause() returns only for a signal the program handles.
[[noreturn]] void hang(ProcessBench& process, const CallHangs& call) {
    process.bench->trace().flush();
    std::fflush(stdout);
    const std::string scenario = process.scenario_name.empty() ? "" : "scenario " + process.scenario_name + ": ";
    std::fprintf(stderr, "tavrix_sim: %s%s: %s hangs: it never answers; the program waits for a signal\n",
                 scenario.c_str(), call.fault().c_str(), call.what());
    std::fflush(stderr);
    for (;;) ::pause();
}

}  // namespace

Bench& process_bench() { return *the_process().bench; }

Answer library_call(const ModuleRef& ref, const Access& access) {
    ProcessBench& process = the_process();
    if (!process.settings_applied) {
        process.settings_applied = true;
        process.scenario_name = apply_environment_settings(*process.bench);
    }
    try {
        return process.bench->call(ref, access);
    } catch (const CallHangs& e) {
        hang(process, e);
    } catch (const ReplayDivergence& e) {
        // The recording cannot answer what comes next: keep what the report
        // and the trace hold so far, and stop before the program goes on
        // (or its module destructors call in again).
        process.bench->trace().flush();
        std::fflush(stdout);
        std::fprintf(stderr, "tavrix_sim: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(kReplayDivergenceExit);
    }
}

void replace_process_bench() {
    ProcessBench& process = the_process();
    process.bench = std::make_unique<Bench>();
    process.settings_applied = true;
    process.scenario_name.clear();
}

}  // namespace tavrix_sim
