#include "bench.h"

#include "tavrix_sim/models.h"

namespace tavrix_sim {

ModuleModel& Bench::module(Kind kind, int mod_nr) {
    auto& slot = modules_[{kind, mod_nr}];
    if (!slot) {
        slot = make_model(kind, mod_nr);
        faults_.fit(*slot);
    }
    return *slot;
}

int Bench::open_bus(const std::string& path) {
    if (path != kBoardBus) {
        return -1;
    }
    const int handle = next_handle_++;
    open_buses_.insert(handle);
    return handle;
}

void Bench::use_scenario(Scenario scenario) {
    faults_ = FaultInjector(std::move(scenario));
    for (auto& [key, model] : modules_) faults_.fit(*model);
}

void Bench::use_replay(ReplaySource replay) { replay_ = std::move(replay); }

Answer Bench::call(const ModuleRef& ref, const Access& access) {
    const bool bus_ok = !ref.bus || open_buses_.count(*ref.bus) != 0;
    const Outcome outcome =
        replay_ ? replay_->answer(ref, access) : faults_.answer(module(ref.kind, ref.mod_nr), access, bus_ok);
    trace_.record(ref, access, outcome);
    return outcome.answer;
}

}  // namespace tavrix_sim
