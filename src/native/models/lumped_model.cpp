#include "models/lumped_model.h"

namespace rindle {

LumpedModel::~LumpedModel() = default;

std::string LumpedModel::class_name() { return "LumpedModel"; }

// A lumped model brings no time stepper of its own.
std::shared_ptr<TimeStepper> LumpedModel::time_stepper() { return nullptr; }

}  // namespace rindle
