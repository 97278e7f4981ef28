// Makes the simulated modules misbehave as a scenario says: every library
// call passes here on its way to the module, and the scenario may change
// the code it returns or what it writes or reads. The injector judges a
// module only through ModuleModel's own questions.
#ifndef TAVRIX_SIM_FAULT_INJECTOR_H
#define TAVRIX_SIM_FAULT_INJECTOR_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tavrix_sim/access.h"
#include "tavrix_sim/module_model.h"
#include "tavrix_sim/scenario.h"

namespace tavrix_sim {

// When a call answers, as its faults say: at once, after a delay, or never.
// The injector only says so; whoever makes the call waits.
struct Pace {
    int delay_ms = 0;
    bool hangs = false;
};

class FaultInjector {
public:
    FaultInjector() = default;  // a good module: every call reaches it unchanged
    explicit FaultInjector(Scenario scenario);

    // Gives a module the faults it has from the start (a configuration
    // register that keeps other bits), or a good module's when the
    // scenario names none. A fault the module has no feature for is ignored.
    void fit(ModuleModel& model) const;

    // The answer to one call on `model`. Each fault counts the calls it
    // matches; the first fault in the scenario that fires decides. An
    // init() starts the counts of the faults on its module kind afresh (and
    // is the first call counted), so that every iteration of a repeated run
    // meets the same faults.
    Outcome answer(ModuleModel& model, const Access& access, bool bus_ok);
    // The same, and when the call answers: a fault's delay_ms plus a stalled
    // bus's stall_ms (both when both apply), or never (hang). A hung call's
    // answer is that of its fault, as if it had answered.
    Outcome answer(ModuleModel& model, const Access& access, bool bus_ok, Pace& pace);

    // One line per scenario entry that never decided a call so far
    // ("faults[2] never matched a call"), in the scenario's order.
    std::vector<std::string> unused_faults() const;

private:
    Outcome decide(ModuleModel& model, const Access& access, bool bus_ok, Pace& pace);
    void restart_counts(Kind kind);
    static bool matches(const FaultRule& rule, const ModuleModel& model, const Access& access);
    static Answer misbehave(const FaultRule& rule, ModuleModel& model, const Access& access, bool bus_ok);

    Scenario scenario_;
    std::vector<int> matched_;        // per fault: calls matched since its module's last init()
    std::vector<int> ever_matched_;   // per fault: calls matched in the whole run
    std::vector<int> most_matched_;   // per fault: the highest count between two init()s
    std::vector<bool> fired_;         // per fault: decided a call
    std::map<Kind, int> module_calls_;  // per module kind: calls since its last init()
    std::set<std::string> fired_module_faults_;  // "module_faults.aio.init"
};

}  // namespace tavrix_sim

#endif
