#include "tavrix_sim/temperature_model.h"

namespace tavrix_sim {

Answer TemperatureModel::serve_initialised(const Access& access) {
    if (access.op == Op::GetInputRegister && access.index < kSensors) {
        return Answer::read(static_cast<std::uint16_t>(sensors_[access.index]));
    }
    return refuse(access.op);
}

}  // namespace tavrix_sim
