// The one place that reads the library's settings (tavrix_sim/settings.h)
// from the environment, and ends the process on one that cannot be used.
#ifndef TAVRIX_SIM_ENVIRONMENT_SETTINGS_H
#define TAVRIX_SIM_ENVIRONMENT_SETTINGS_H

namespace tavrix_sim {

class Bench;

// Loads the recording to replay, opens the trace and applies the scenario
// the environment names; on a bad setting prints one line and exits with
// kBadSettingExit, applying nothing.
void apply_environment_settings(Bench& bench);

}  // namespace tavrix_sim

#endif
