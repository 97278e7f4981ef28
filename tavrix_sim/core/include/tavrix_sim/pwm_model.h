// The PWM module: eight outputs whose duty cycle, in per mille (0..1000),
// sits in output registers 0 to 7, at the frequency given to the
// constructor (1..1000 Hz; init() refuses any other with 3).
#ifndef TAVRIX_SIM_PWM_MODEL_H
#define TAVRIX_SIM_PWM_MODEL_H

#include <array>
#include <cstdint>

#include "tavrix_sim/module_model.h"

namespace tavrix_sim {

class PwmModel : public ModuleModel {
public:
    static constexpr int kOutputs = 8;
    static constexpr std::uint16_t kMaxDuty = 1000;
    static constexpr std::uint16_t kMaxFrequency = 1000;

    explicit PwmModel(int mod_nr) : ModuleModel(Kind::Pwm, mod_nr) {}

    std::uint16_t frequency() const { return frequency_; }

    bool force_output(std::uint8_t reg, std::uint16_t value) override {
        if (reg >= kOutputs) return false;
        duty_[reg] = value;
        return true;
    }

protected:
    void power_on() override { duty_.fill(0); }
    Answer serve_initialised(const Access& access) override;
    void constructed(std::uint16_t frequency) override { frequency_ = frequency; }
    int init_check() const override {
        return frequency_ >= 1 && frequency_ <= kMaxFrequency ? code::Ok : code::OutOfRange;
    }

private:
    std::uint16_t frequency_ = 0;
    std::array<std::uint16_t, kOutputs> duty_{};
};

}  // namespace tavrix_sim

#endif
