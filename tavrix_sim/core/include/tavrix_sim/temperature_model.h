// The temperature module: four sensors read in input registers 0 to 3, in
// 0.1 degC as a signed 16-bit value. It has no outputs.
#ifndef TAVRIX_SIM_TEMPERATURE_MODEL_H
#define TAVRIX_SIM_TEMPERATURE_MODEL_H

#include <array>
#include <cstdint>

#include "tavrix_sim/module_model.h"

namespace tavrix_sim {

class TemperatureModel : public ModuleModel {
public:
    static constexpr int kSensors = 4;

    explicit TemperatureModel(int mod_nr) : ModuleModel(Kind::Temperature, mod_nr) {}

    void set_decidegrees(int sensor, std::int16_t value) { sensors_.at(sensor) = value; }

protected:
    void power_on() override {}
    Answer serve_initialised(const Access& access) override;

private:
    std::array<std::int16_t, kSensors> sensors_{215, 216, 217, 218};
};

}  // namespace tavrix_sim

#endif
