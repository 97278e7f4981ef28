#include "bench.h"

#include <cerrno>
#include <ctime>

#include "tavrix_sim/models.h"

namespace tavrix_sim {
namespace {

// Sleeps the whole time, whatever signals the program handles meanwhile.
void wait_ms(int ms) {
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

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
    Pace pace;
    const Outcome outcome =
        replay_ ? replay_->answer(ref, access) : faults_.answer(module(ref.kind, ref.mod_nr), access, bus_ok, pace);
    if (pace.hangs) throw CallHangs(call_text(ref, access), outcome.fault);
    if (pace.delay_ms > 0) wait_ms(pace.delay_ms);
    trace_.record(ref, access, outcome);
    return outcome.answer;
}

}  // namespace tavrix_sim
