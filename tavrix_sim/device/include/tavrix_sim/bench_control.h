// The control panel of the stand-in library for tests in the same process
// as the library's module classes. A ScopedBench gives the test an empty
// bench (no module, no open bus, good modules, no trace, nothing taken from
// the environment) when it is made, and leaves an empty one when it goes, so
// no test depends on the one before. Make it before the module objects of
// a test (declare it first in a fixture), and have one at a time.
#ifndef TAVRIX_SIM_BENCH_CONTROL_H
#define TAVRIX_SIM_BENCH_CONTROL_H

#include "tavrix_sim/aio_model.h"
#include "tavrix_sim/pwm_model.h"
#include "tavrix_sim/relay_model.h"
#include "tavrix_sim/scenario.h"
#include "tavrix_sim/temperature_model.h"

namespace tavrix_sim {

class ScopedBench {
public:
    ScopedBench();
    ~ScopedBench();
    ScopedBench(const ScopedBench&) = delete;
    ScopedBench& operator=(const ScopedBench&) = delete;

    // The model behind the library's objects of that kind and number, made
    // on first use: set what is connected, or whether it is fitted.
    AioModel& aio(int mod_nr);
    RelayModel& relay(int mod_nr);
    PwmModel& pwm(int mod_nr);
    TemperatureModel& temperature(int mod_nr);

    // The faults the modules show from now on, as a scenario file would set.
    void use_scenario(Scenario scenario);
};

}  // namespace tavrix_sim

#endif
