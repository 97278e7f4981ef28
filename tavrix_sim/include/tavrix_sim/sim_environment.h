// The stand-in library's own settings, read from the environment once, at
// the first library call (a module constructor, before main):
//   TAVRIX_SIM_SCENARIO  a fault scenario file (unset or empty: good modules)
//   TAVRIX_SIM_TRACE     where the call trace goes (unset or empty: nowhere)
// A setting that cannot be used ends the program at once, before any test
// case runs, with one line on standard error and kBadSettingExit.
#ifndef TAVRIX_SIM_SIM_ENVIRONMENT_H
#define TAVRIX_SIM_SIM_ENVIRONMENT_H

namespace tavrix_sim {

class Bench;

// EX_CONFIG of sysexits.h: apart from googletest's 0 and 1.
constexpr int kBadSettingExit = 78;

void configure_from_environment(Bench& bench);

}  // namespace tavrix_sim

#endif
