// Behaviour shared by every simulated module: presence, the connection test,
// initialisation, and the refusal of everything else before init(); and the
// questions the fault injector may ask any module, each answered "none" by
// a module that lacks the feature.
#ifndef TAVRIX_SIM_MODULE_MODEL_H
#define TAVRIX_SIM_MODULE_MODEL_H

#include <cstdint>
#include <optional>

#include "tavrix_sim/access.h"

namespace tavrix_sim {

// The values an output register takes, both ends included.
struct Range {
    std::uint16_t low;
    std::uint16_t high;
};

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
    void set_fitted(bool fitted) { fitted_ = fitted; }
    bool initialised() const { return initialised_; }

    // The channel mode all channels share; none when they differ or the
    // module has no channel modes.
    virtual std::optional<std::uint8_t> uniform_mode() const { return std::nullopt; }
    // The range an output register takes now; none when it is not served.
    virtual std::optional<Range> output_range(std::uint8_t /*reg*/) const { return std::nullopt; }
    // The back door of a faulty module: puts a value into an output register
    // without any of the module's checks. False when there is no such register.
    virtual bool force_output(std::uint8_t /*reg*/, std::uint16_t /*value*/) { return false; }
    // The bits a configuration register keeps; none: a good module's. False
    // when the module has no configuration register.
    virtual bool set_config_mask(std::optional<std::uint16_t> /*mask*/) { return false; }
    // Whether the configuration mask fitted makes this access keep other
    // bits than a good module would; false for a good module.
    virtual bool config_mask_decides(const Access& /*access*/) const { return false; }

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
