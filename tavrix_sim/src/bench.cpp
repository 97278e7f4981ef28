/*
 * Holds the simulated modules and open buses, and passes each library call through them. call()
 * has the settings applied, works out whether the object's bus is open, lets the fault injector
 * answer with the module's model, and records the outcome in the trace.
 */
#include "tavrix_sim/bench.h"

#include <stdexcept>
#include <string>

#include "tavrix_sim/sim_environment.h"

namespace tavrix_sim {
namespace {

std::unique_ptr<ModuleModel> make_model(Kind kind, int mod_nr) {
    switch (kind) {
    case Kind::Aio: return std::make_unique<AioModel>(mod_nr);
    case Kind::Relay: return std::make_unique<RelayModel>(mod_nr);
    case Kind::Pwm: return std::make_unique<PwmModel>(mod_nr);
    case Kind::Temperature: return std::make_unique<TemperatureModel>(mod_nr);
    }
    throw std::logic_error("no model for module kind " + std::to_string(static_cast<int>(kind)));
}

}  // namespace

Bench& Bench::instance() {
    static Bench bench;
    return bench;
}

ModuleModel& Bench::module(Kind kind, int mod_nr) {
    auto& slot = modules_[{kind, mod_nr}];
    // Made once per kind and number, so later calls see the same registers.
    if (!slot) slot = make_model(kind, mod_nr);
    return *slot;
}

int Bench::open_bus(const std::string& path) {
    if (path != kBoardBus) {
        return -1;
    }
    // Every open gets a new handle, even on the same path: 3, then 4.
    const int handle = next_handle_++;
    buses_[handle] = path;
    return handle;
}

void Bench::reset() {
    modules_.clear();
    buses_.clear();
    next_handle_ = 3;
    faults_ = FaultInjector();
}

Answer call(const ModuleRef& ref, const Access& access) {
    Bench& bench = Bench::instance();
    configure_from_environment(bench);
    // A module without a bus counts as reachable.
    const bool bus_ok = !ref.bus || bench.bus_open(*ref.bus);
    const Outcome outcome = bench.faults().answer(bench.module(ref.kind, ref.mod_nr), access, bus_ok);
    bench.trace().record(ref, access, outcome);
    return outcome.answer;
}

}  // namespace tavrix_sim
