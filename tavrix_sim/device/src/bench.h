// The simulated test bench: the board's I2C buses and the modules fitted to
// it, one model per module kind and module number, with the faults they
// show and the trace of the calls they get. A plain object; the process's
// one bench is in process_bench.h.
#ifndef TAVRIX_SIM_BENCH_H
#define TAVRIX_SIM_BENCH_H

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "tavrix_sim/access.h"
#include "tavrix_sim/call_trace.h"
#include "tavrix_sim/fault_injector.h"
#include "tavrix_sim/module_model.h"
#include "tavrix_sim/replay_source.h"
#include "tavrix_sim/scenario.h"

namespace tavrix_sim {

// A call that the scenario makes hang (a fault's "hang"): it never answers.
// what() is the call as the trace names it ("pwm#0 init"); fault() the
// scenario entry ("faults[0]").
class CallHangs : public std::runtime_error {
public:
    CallHangs(const std::string& call, std::string fault) : std::runtime_error(call), fault_(std::move(fault)) {}
    const std::string& fault() const { return fault_; }

private:
    std::string fault_;
};

class Bench {
public:
    static constexpr const char* kBoardBus = "/dev/i2c-1";

    // The model of a module, created (fitted, not initialised) on first use.
    ModuleModel& module(Kind kind, int mod_nr);

    // i2c_open: a handle for a bus the board has, else -1.
    int open_bus(const std::string& path);

    // The faults the modules show from now on; their counts start afresh.
    void use_scenario(Scenario scenario);
    CallTrace& trace() { return trace_; }
    const FaultInjector& faults() const { return faults_; }

    // From now on every call is answered by the recording, not the modules.
    void use_replay(ReplaySource replay);

    // Runs one library call on the module it names: where faults are
    // injected (or the recording answers) and the call is traced. A delayed
    // call (delay_ms, a stalled bus) returns that much later. Throws
    // ReplayDivergence when a replayed call is not the recorded one, and
    // CallHangs, with the calls before it traced, for a call that hangs.
    Answer call(const ModuleRef& ref, const Access& access);

private:
    std::map<std::pair<Kind, int>, std::unique_ptr<ModuleModel>> modules_;
    std::set<int> open_buses_;
    int next_handle_ = 3;
    FaultInjector faults_;
    std::optional<ReplaySource> replay_;
    CallTrace trace_;
};

}  // namespace tavrix_sim

#endif
