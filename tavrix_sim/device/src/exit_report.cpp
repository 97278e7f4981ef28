/*
 * Reports on the bench as the process ends: unused faults first, then the result of closing the
 * trace. An empty result from close() leaves the exit status alone.
 */
#include "exit_report.h"

#include <unistd.h>

#include <cstdio>

#include "bench.h"
#include "tavrix_sim/settings.h"

namespace tavrix_sim {

void report_at_exit(Bench& bench, const std::string& scenario_name) {
    if (!scenario_name.empty()) {
        for (const std::string& unused : bench.faults().unused_faults()) {
            std::fprintf(stderr, "tavrix_sim: scenario %s: %s\n", scenario_name.c_str(), unused.c_str());
        }
    }
    const std::string lost = bench.trace().close();
    if (lost.empty()) return;
    // The report is complete by now; only the status changes.
    std::fflush(stdout);
    std::fprintf(stderr, "tavrix_sim: %s\n", lost.c_str());
    // _exit() does not flush stdio, so both streams are flushed by hand.
    std::fflush(stderr);
    ::_exit(kTraceWriteExit);
}

}  // namespace tavrix_sim
