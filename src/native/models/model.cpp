#include "models/model.h"

#include <algorithm>

#include "core/config.h"
#include "core/parametric_data.h"

namespace rindle {

bool frequencies_are_electrical(const std::vector<double>& frequencies) {
    return std::any_of(frequencies.begin(), frequencies.end(),
                       [](double frequency) { return frequency < kOpticalFrequencyLimit; });
}

Model::~Model() = default;

std::string Model::to_string(bool) const { return "Model"; }

std::string Model::class_name() { return "Model"; }

std::shared_ptr<TimeStepper> Model::setup_time_stepper(Model& model, const std::shared_ptr<Component>&, bool, _object*,
                                                       ErrorHandler& error, double, double) {
    std::shared_ptr<TimeStepper> stepper = model.assigned_time_stepper;
    if (!stepper) stepper = model.time_stepper();
    if (!stepper) {
        error.set_error("No default time stepper provided.");
        return nullptr;
    }
    // No stepper can be assigned or configured until time steppers exist.
    error.set_error("Time steppers are not available.");
    return nullptr;
}

std::shared_ptr<Model> model_prototype() { return std::dynamic_pointer_cast<Model>(config.prototypes.model); }

}  // namespace rindle
