// The simulated test bench: the board's I2C buses and the modules fitted to
// it, one model per module kind and module number. Tests reach the models
// through it to set up terminals or look at registers; the library's module
// classes reach them through call().
#ifndef TAVRIX_SIM_BENCH_H
#define TAVRIX_SIM_BENCH_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tavrix_sim/access.h"
#include "tavrix_sim/aio_model.h"
#include "tavrix_sim/call_trace.h"
#include "tavrix_sim/fault_injector.h"
#include "tavrix_sim/pwm_model.h"
#include "tavrix_sim/relay_model.h"
#include "tavrix_sim/temperature_model.h"

namespace tavrix_sim {

// Which module a library object stands for; bus is the handle that the
// object was constructed on, none for modules the library reaches itself.
struct ModuleRef {
    Kind kind;
    int mod_nr;
    std::optional<int> bus;
};

class Bench {
public:
    static constexpr const char* kBoardBus = "/dev/i2c-1";

    static Bench& instance();

    // The model of a module, created (fitted, not initialised) on first use.
    ModuleModel& module(Kind kind, int mod_nr);
    AioModel& aio(int mod_nr) { return static_cast<AioModel&>(module(Kind::Aio, mod_nr)); }
    RelayModel& relay(int mod_nr) { return static_cast<RelayModel&>(module(Kind::Relay, mod_nr)); }
    PwmModel& pwm(int mod_nr) { return static_cast<PwmModel&>(module(Kind::Pwm, mod_nr)); }
    TemperatureModel& temperature(int mod_nr) {
        return static_cast<TemperatureModel&>(module(Kind::Temperature, mod_nr));
    }

    // i2c_open: a handle for a bus the board has, else -1.
    int open_bus(const std::string& path);
    bool bus_open(int handle) const { return buses_.count(handle) != 0; }

    // Back to an empty bench: no module, no open bus, no fault.
    void reset();

    // The faults the modules show from now on; their counts start afresh.
    void use_scenario(Scenario scenario) { faults_ = FaultInjector(std::move(scenario)); }
    FaultInjector& faults() { return faults_; }
    CallTrace& trace() { return trace_; }

private:
    Bench() = default;

    std::map<std::pair<Kind, int>, std::unique_ptr<ModuleModel>> modules_;
    std::map<int, std::string> buses_;
    int next_handle_ = 3;
    FaultInjector faults_;
    CallTrace trace_;
};

// Runs one library call on the module it names: the gate of every module
// operation, where faults are injected and the call is traced.
Answer call(const ModuleRef& ref, const Access& access);

}  // namespace tavrix_sim

#endif
