// The model of each module kind.
#ifndef TAVRIX_SIM_MODELS_H
#define TAVRIX_SIM_MODELS_H

#include <memory>

#include "tavrix_sim/aio_model.h"
#include "tavrix_sim/module_model.h"
#include "tavrix_sim/pwm_model.h"
#include "tavrix_sim/relay_model.h"
#include "tavrix_sim/temperature_model.h"

namespace tavrix_sim {

// A module of this kind as fitted: present, not initialised.
std::unique_ptr<ModuleModel> make_model(Kind kind, int mod_nr);

}  // namespace tavrix_sim

#endif
