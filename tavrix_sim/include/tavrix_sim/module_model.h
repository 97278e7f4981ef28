// Behaviour shared by every simulated module: presence, the connection test,
// initialisation, and the refusal of everything else before init().
#ifndef TAVRIX_SIM_MODULE_MODEL_H
#define TAVRIX_SIM_MODULE_MODEL_H

#include "tavrix_sim/access.h"

namespace tavrix_sim {

class ModuleModel {
public:
    ModuleModel(Kind kind, int mod_nr) : kind_(kind), mod_nr_(mod_nr) {}
    virtual ~ModuleModel() = default;
    ModuleModel(const ModuleModel&) = delete;
    ModuleModel& operator=(const ModuleModel&) = delete;

    // bus_ok: the bus the calling object was built on is one the board has.
    Answer serve(const Access& access, bool bus_ok);

    Kind kind() const { return kind_; }
    int mod_nr() const { return mod_nr_; }

    // A module that is not fitted fails its connection test and init().
    bool fitted() const { return fitted_; }
    void set_fitted(bool fitted) { fitted_ = fitted; }
    bool initialised() const { return initialised_; }

    // Leaves the module as it is after power-up, not yet initialised.
    void power_cycle();

    // The back door of a faulty module: puts a value into an output register
    // without any of the module's checks. False when there is no such register.
    virtual bool store_output(std::uint8_t /*reg*/, std::uint16_t /*value*/) { return false; }

protected:
    // Register state right after init().
    virtual void power_on() = 0;
    virtual Answer serve_initialised(const Access& access) = 0;
    // Checks the module makes in init() before it powers on; 0 to go on.
    virtual int init_check() const { return code::Ok; }
    // A module keeps the constructor's extra argument (the PWM frequency).
    virtual void constructed(std::uint16_t /*argument*/) {}

private:
    Kind kind_;
    int mod_nr_;
    bool fitted_ = true;
    bool initialised_ = false;
};

}  // namespace tavrix_sim

#endif
