#include "tavrix_sim/bench.h"

#include "tavrix_sim/sim_environment.h"

namespace tavrix_sim {

Bench& Bench::instance() {
    static Bench bench;
    return bench;
}

ModuleModel& Bench::module(Kind kind, int mod_nr) {
    auto& slot = modules_[{kind, mod_nr}];
    if (!slot) {
        switch (kind) {
        case Kind::Aio: slot = std::make_unique<AioModel>(mod_nr); break;
        case Kind::Relay: slot = std::make_unique<RelayModel>(mod_nr); break;
        case Kind::Pwm: slot = std::make_unique<PwmModel>(mod_nr); break;
        case Kind::Temperature: slot = std::make_unique<TemperatureModel>(mod_nr); break;
        }
    }
    return *slot;
}

int Bench::open_bus(const std::string& path) {
    if (path != kBoardBus) {
        return -1;
    }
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
    const bool bus_ok = !ref.bus || bench.bus_open(*ref.bus);
    const Outcome outcome = bench.faults().answer(bench.module(ref.kind, ref.mod_nr), access, bus_ok);
    bench.trace().record(ref, access, outcome);
    return outcome.answer;
}

}  // namespace tavrix_sim
