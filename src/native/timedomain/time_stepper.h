#pragma once
// A time stepper advances the signals of a component one time step at a time. The core copies,
// sets up, compares and stores steppers only through this interface; the stepping itself is the
// business of the Python class behind the one implementation (python/values/py_time_stepper.h).
// A stored stepper is the recipe to make it again: its class name and parametric data.
#include <iosfwd>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class Component;
class ParametricData;
class TsrStream;
class Store;
struct DeepCopyMap;

class TimeStepper : public BaseType {
public:
    TimeStepper() : BaseType(ObjectKind::TimeStepper) {}
    ~TimeStepper() override;

    // A copy through the memo of one copy operation; null on failure (a Python exception pending).
    virtual std::shared_ptr<TimeStepper> copy(bool deep, DeepCopyMap& map) = 0;
    // Prepares the stepper for the component (which may be null) at the time step (s) and carrier
    // frequency (Hz); `kwargs` is an optional dictionary of further arguments. False on failure.
    virtual bool setup(Component* component, double time_step, double carrier_frequency, bool show_progress,
                       _object* kwargs) = 0;
    virtual bool equals(const std::shared_ptr<TimeStepper>& other, ErrorHandler& error) = 0;
    // The class record after the type header.
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) = 0;
    // Called on the start-up prototype: a new stepper read at the stream's input position.
    virtual std::shared_ptr<TimeStepper> read_tsr(TsrStream& stream, ErrorHandler& error) const = 0;
    // Fills "name" and "parametric_data".
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // Called on the start-up prototype: a new stepper from the record's class members.
    virtual std::shared_ptr<TimeStepper> from_json(const nlohmann::json& record, Store& store,
                                                   ErrorHandler& error) const = 0;

    std::shared_ptr<ParametricData> parametric_data;
};

// The start-up prototype through which stored steppers are rebuilt; null without the bindings.
std::shared_ptr<TimeStepper> time_stepper_prototype();

// Records (kind 31): the type header around the stepper's class record.
bool time_stepper_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<TimeStepper>& stepper,
                         ErrorHandler& error);
std::shared_ptr<TimeStepper> time_stepper_from_tsr(TsrStream& stream, ErrorHandler& error);
nlohmann::json time_stepper_to_json(Store& store, const std::shared_ptr<TimeStepper>& stepper, ErrorHandler& error);
std::shared_ptr<TimeStepper> time_stepper_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
