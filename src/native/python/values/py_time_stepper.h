#pragma once
// The core adapter of time steppers written in Python: copies, set-up, comparison and records
// forward to the Python object. The adapter owns a reference to its object (kept in the wrapper
// back-pointer) and the object holds the adapter, so the two live together. A stored stepper
// is rebuilt through the class registered under its class name, never by importing it.
#include <memory>
#include <string>

#include "python/support/python.h"
#include "timedomain/time_stepper.h"

namespace rindle::py {

class PyParametricData;

// The Python type TimeStepper (python/types); instances hold a shared pointer to the core
// stepper, empty until the base __init__ ran.
extern PyTypeObject time_stepper_type;

class PyTimeStepper final : public TimeStepper {
public:
    // Takes a new reference to `owner` (null for the start-up prototype).
    explicit PyTimeStepper(PyObject* owner);
    ~PyTimeStepper() override;

    std::string to_string(bool repr) const override;
    std::shared_ptr<TimeStepper> copy(bool deep, DeepCopyMap& map) override;
    // Calls `setup_state` with keyword arguments only and polls a returned runner until it
    // reports success or error.
    bool setup(Component* component, double time_step, double carrier_frequency, bool show_progress,
               _object* kwargs) override;
    bool equals(const std::shared_ptr<TimeStepper>& other, ErrorHandler& error) override;
    bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) override;
    std::shared_ptr<TimeStepper> read_tsr(TsrStream& stream, ErrorHandler& error) const override;
    bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) override;
    std::shared_ptr<TimeStepper> from_json(const nlohmann::json& record, Store& store,
                                           ErrorHandler& error) const override;

    // The Python object (borrowed); null for the start-up prototype.
    PyObject* owner() const { return wrapper; }
};

// The not-initialised error of a TimeStepper instance whose base __init__ never ran; %s names
// the member.
extern const char* const kTimeStepperUninitialized;

// The stepper of an initialised TimeStepper instance; null for other objects.
std::shared_ptr<TimeStepper> time_stepper_from_object(PyObject* object);
// A new reference to the stepper's Python object; RuntimeError "Missing time stepper class."
// when it has none.
PyObject* get_time_stepper_object(const std::shared_ptr<TimeStepper>& stepper);
// The stepper's PyParametricData; null when it has none.
std::shared_ptr<PyParametricData> time_stepper_parametric_data(const TimeStepper& stepper);
// The __name__ of the Python object's class; false with RuntimeError when it cannot be read.
bool time_stepper_class_name(const TimeStepper& stepper, std::string& out);
// Calls the class registered under `name` with the stored keyword arguments (none for null
// data) and gives the new stepper the stored random variables; null with a Python exception.
std::shared_ptr<TimeStepper> build_registered_time_stepper(const std::string& name,
                                                           const std::shared_ptr<PyParametricData>& data);

}  // namespace rindle::py
