// What the library says when the process ends: scenario entries that never
// fired (a warning; the status stays), and a trace that could not be
// written whole (the status becomes kTraceWriteExit).
#ifndef TAVRIX_SIM_EXIT_REPORT_H
#define TAVRIX_SIM_EXIT_REPORT_H

#include <string>

namespace tavrix_sim {

class Bench;

// scenario_name: as messages show it; empty: no scenario from the settings.
// Does not return when the trace was not written whole.
void report_at_exit(Bench& bench, const std::string& scenario_name);

}  // namespace tavrix_sim

#endif
