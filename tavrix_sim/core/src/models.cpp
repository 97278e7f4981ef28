#include "tavrix_sim/models.h"

#include <stdexcept>
#include <string>

namespace tavrix_sim {

std::unique_ptr<ModuleModel> make_model(Kind kind, int mod_nr) {
    switch (kind) {
    case Kind::Aio: return std::make_unique<AioModel>(mod_nr);
    case Kind::Relay: return std::make_unique<RelayModel>(mod_nr);
    case Kind::Pwm: return std::make_unique<PwmModel>(mod_nr);
    case Kind::Temperature: return std::make_unique<TemperatureModel>(mod_nr);
    }
    throw std::logic_error("no model for module kind " + std::to_string(static_cast<int>(kind)));
}

}  // namespace tavrix_sim
