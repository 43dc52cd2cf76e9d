/*
 * Supplies the base model's defaults, sorts frequency lists into electrical and optical, and
 * prepares time steppers. setup_time_stepper takes the assigned stepper first and asks the model
 * for its default only when none is assigned, then works on a copy.
 */
#include "models/model.h"

#include <algorithm>

#include "core/config.h"
#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "timedomain/time_stepper.h"

namespace rindle {

bool frequencies_are_electrical(const std::vector<double>& frequencies) {
    // One low frequency decides for the whole list: {1e9, 2e14} is electrical, while {6e12} is
    // not, because the limit itself counts as optical.
    return std::any_of(frequencies.begin(), frequencies.end(),
                       [](double frequency) { return frequency < kOpticalFrequencyLimit; });
}

Model::~Model() = default;

std::string Model::to_string(bool) const { return "Model"; }

std::string Model::class_name() { return "Model"; }

std::shared_ptr<TimeStepper> Model::setup_time_stepper(Model& model, const std::shared_ptr<Component>& component,
                                                       bool show_progress, _object* kwargs, ErrorHandler& error,
                                                       double time_step, double carrier_frequency) {
    std::shared_ptr<TimeStepper> stepper = model.assigned_time_stepper;
    if (!stepper) stepper = model.time_stepper();
    if (!stepper) {
        error.set_error("No default time stepper provided.");
        return nullptr;
    }
    // A prepared copy: the stored stepper is never set up itself.
    DeepCopyMap map;
    std::shared_ptr<TimeStepper> copy = stepper->copy(false, map);
    if (copy && copy->setup(component.get(), time_step, carrier_frequency, show_progress, kwargs)) return copy;
    return nullptr;
}

// The cast gives null both when no prototype is configured and when the configured object is not a
// Model.
std::shared_ptr<Model> model_prototype() { return std::dynamic_pointer_cast<Model>(config.prototypes.model); }

}  // namespace rindle
