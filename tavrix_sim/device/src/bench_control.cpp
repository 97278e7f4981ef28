#include "tavrix_sim/bench_control.h"

#include <utility>

#include "process_bench.h"

namespace tavrix_sim {
namespace {

// The bench keys its models by kind, so the model of a kind is of its class.
template <typename Model>
Model& model_of(Kind kind, int mod_nr) {
    return static_cast<Model&>(process_bench().module(kind, mod_nr));
}

}  // namespace

ScopedBench::ScopedBench() { replace_process_bench(); }
ScopedBench::~ScopedBench() { replace_process_bench(); }

AioModel& ScopedBench::aio(int mod_nr) { return model_of<AioModel>(Kind::Aio, mod_nr); }
RelayModel& ScopedBench::relay(int mod_nr) { return model_of<RelayModel>(Kind::Relay, mod_nr); }
PwmModel& ScopedBench::pwm(int mod_nr) { return model_of<PwmModel>(Kind::Pwm, mod_nr); }
TemperatureModel& ScopedBench::temperature(int mod_nr) {
    return model_of<TemperatureModel>(Kind::Temperature, mod_nr);
}

void ScopedBench::use_scenario(Scenario scenario) { process_bench().use_scenario(std::move(scenario)); }

}  // namespace tavrix_sim
