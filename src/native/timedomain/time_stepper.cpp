/*
 * Fetches the configured prototype stepper; the cast gives null when none is set or its type
 * differs.
 */
#include "timedomain/time_stepper.h"

#include "core/config.h"
#include "core/parametric_data.h"

namespace rindle {

TimeStepper::~TimeStepper() = default;

std::shared_ptr<TimeStepper> time_stepper_prototype() {
    return std::dynamic_pointer_cast<TimeStepper>(config.prototypes.time_stepper);
}

}  // namespace rindle
