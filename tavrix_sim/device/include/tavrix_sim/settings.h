// The stand-in library's own settings, read from the environment once, at
// the first library call (a module constructor, before main):
//   TAVRIX_SIM_SCENARIO  a fault scenario file (unset or empty: good modules)
//   TAVRIX_SIM_TRACE     where the call trace goes (unset or empty: nowhere)
// A setting that cannot be used ends the program at once, before any test
// case runs, with one line on standard error and kBadSettingExit.
#ifndef TAVRIX_SIM_SETTINGS_H
#define TAVRIX_SIM_SETTINGS_H

namespace tavrix_sim {

constexpr const char* kScenarioSetting = "TAVRIX_SIM_SCENARIO";
constexpr const char* kTraceSetting = "TAVRIX_SIM_TRACE";

// EX_CONFIG of sysexits.h: apart from googletest's 0 and 1.
constexpr int kBadSettingExit = 78;

}  // namespace tavrix_sim

#endif
