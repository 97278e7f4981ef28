// The one place that reads the library's settings (tavrix_sim/settings.h)
// from the environment, and ends the process on one that cannot be used.
#ifndef TAVRIX_SIM_ENVIRONMENT_SETTINGS_H
#define TAVRIX_SIM_ENVIRONMENT_SETTINGS_H

#include <string>

namespace tavrix_sim {

class Bench;

// Checks every setting the environment gives (the recording to replay, the
// scenario, the trace), then opens the trace and applies the rest; on a bad
// setting prints one line and exits with kBadSettingExit, applying nothing
// and creating or emptying no file. Returns the scenario's name as messages
// show it; empty: none.
std::string apply_environment_settings(Bench& bench);

}  // namespace tavrix_sim

#endif
