// The relay module: output register 0 is the configuration register, which
// keeps its low four bits; output register 1 is the relay register, whose
// eight bits are the eight coils (coil n = bit n). Values above 0xFF are
// refused with 3. The module has no inputs.
#ifndef TAVRIX_SIM_RELAY_MODEL_H
#define TAVRIX_SIM_RELAY_MODEL_H

#include <cstdint>

#include "tavrix_sim/module_model.h"

namespace tavrix_sim {

class RelayModel : public ModuleModel {
public:
    static constexpr int kCoils = 8;
    static constexpr std::uint16_t kConfigBits = 0x0F;

    explicit RelayModel(int mod_nr) : ModuleModel(Kind::Relay, mod_nr) {}

    bool force_output(std::uint8_t reg, std::uint16_t value) override;
    // A faulty module keeps other configuration bits than kConfigBits.
    bool set_config_mask(std::optional<std::uint16_t> mask) override;
    bool config_mask_decides(const Access& access) const override;

protected:
    void power_on() override;
    Answer serve_initialised(const Access& access) override;

private:
    bool coil(int n) const { return (relays_ >> n) & 1U; }

    std::uint16_t config_ = 0;
    std::uint16_t relays_ = 0;
    std::uint16_t config_mask_ = kConfigBits;
};

}  // namespace tavrix_sim

#endif
