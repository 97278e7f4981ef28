// The stand-in library's own settings, read from the environment once, at
// the first library call (a module constructor, before main):
//   TAVRIX_SIM_SCENARIO  a fault scenario file (unset or empty: good modules)
//   TAVRIX_SIM_TRACE     where the call trace goes (unset or empty: nowhere)
//   TAVRIX_SIM_REPLAY    a recorded call trace to answer the calls from
//                        (unset or empty: the simulated modules answer)
// A setting that cannot be used ends the program at once, before any test
// case runs, with one line on standard error and kBadSettingExit; a trace
// that could not be written whole ends it with kTraceWriteExit.
#ifndef TAVRIX_SIM_SETTINGS_H
#define TAVRIX_SIM_SETTINGS_H

#include "tavrix_sim/exit_status.h"

namespace tavrix_sim {

constexpr const char* kScenarioSetting = "TAVRIX_SIM_SCENARIO";
constexpr const char* kTraceSetting = "TAVRIX_SIM_TRACE";
constexpr const char* kReplaySetting = "TAVRIX_SIM_REPLAY";

}  // namespace tavrix_sim

#endif
