// Makes the simulated modules misbehave as a scenario says: every library
// call passes here on its way to the module, and the scenario may change
// the code it returns or what it writes or reads. The injector judges a
// module only through ModuleModel's own questions.
#ifndef TAVRIX_SIM_FAULT_INJECTOR_H
#define TAVRIX_SIM_FAULT_INJECTOR_H

#include <vector>

#include "tavrix_sim/access.h"
#include "tavrix_sim/module_model.h"
#include "tavrix_sim/scenario.h"

namespace tavrix_sim {

class FaultInjector {
public:
    FaultInjector() = default;  // a good module: every call reaches it unchanged
    explicit FaultInjector(Scenario scenario);

    // Gives a module the faults it has from the start (a configuration
    // register that keeps other bits), or a good module's when the
    // scenario names none. A fault the module has no feature for is ignored.
    void fit(ModuleModel& model) const;

    // The answer to one call on `model`. Each fault counts the calls it
    // matches; the first fault in the scenario that fires decides.
    Outcome answer(ModuleModel& model, const Access& access, bool bus_ok);

private:
    static bool matches(const FaultRule& rule, const ModuleModel& model, const Access& access);
    static Answer misbehave(const FaultRule& rule, ModuleModel& model, const Access& access, bool bus_ok);

    Scenario scenario_;
    std::vector<int> matched_;  // per fault: calls matched so far
};

}  // namespace tavrix_sim

#endif
