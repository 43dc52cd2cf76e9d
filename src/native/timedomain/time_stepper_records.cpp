// Records of time steppers (kind 31): the type header, then the class record that the stepper
// writes itself (class name and parametric data), in object files and in JSON stores.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "timedomain/time_stepper.h"

namespace rindle {

namespace {

// Passed when writing and when reading the type header; JSON records carry their own version
// string instead.
constexpr uint8_t kTimeStepperTsrVersion = 0;

}  // namespace

// The header goes first and the stepper appends its class record, so the reader has to consume the
// two in the same order.
bool time_stepper_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<TimeStepper>& stepper,
                         ErrorHandler& error) {
    stream.write_type_header(out, *stepper, kTimeStepperTsrVersion, error);
    return stepper->write_tsr(out, stream, error);
}

std::shared_ptr<TimeStepper> time_stepper_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::TimeStepper, kTimeStepperTsrVersion, properties, error)) return nullptr;
    // The prototype only serves as a factory here: its read continues at the stream position just
    // after the header and returns a new stepper.
    auto prototype = time_stepper_prototype();
    std::shared_ptr<TimeStepper> stepper = prototype ? prototype->read_tsr(stream, error) : nullptr;
    if (!stepper) return nullptr;
    // The properties arrive with the header, before a stepper exists to hold them, so they are
    // attached once the class record has been read.
    stepper->properties = properties;
    return stepper;
}

nlohmann::json time_stepper_to_json(Store& store, const std::shared_ptr<TimeStepper>& stepper, ErrorHandler& error) {
    nlohmann::json record;
    // The stepper fills its own members first; the common members are assigned afterwards and
    // would replace any of the same name. On failure the partly filled record is dropped and a
    // JSON null is returned.
    if (!stepper->to_json(record, store, error)) {
        error.set_error("Error in TimeStepper serialization.");
        return nullptr;
    }
    record["type"] = static_cast<int>(ObjectKind::TimeStepper);
    record["type_version"] = "0.0";
    record["properties"] = properties_member_to_json(store, *stepper, error);
    return record;
}

std::shared_ptr<TimeStepper> time_stepper_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::TimeStepper, error)) return nullptr;
    // The kind has been checked by now, so the prototype only sees records of time steppers.
    // Without a prototype the result is null, as after a failed read.
    auto prototype = time_stepper_prototype();
    std::shared_ptr<TimeStepper> stepper = prototype ? prototype->from_json(record, store, error) : nullptr;
    if (!stepper) return nullptr;
    if (!properties_member_from_json(store, record, *stepper, error)) return nullptr;
    return stepper;
}

namespace {

// Constructing this object at static initialisation hands over the four functions for this kind.
RecordRegistration<TimeStepper> records({.kind = ObjectKind::TimeStepper,
                                         .to_tsr = time_stepper_to_tsr,
                                         .from_tsr = time_stepper_from_tsr,
                                         .to_json = time_stepper_to_json,
                                         .from_json = time_stepper_from_json});

}  // namespace

}  // namespace rindle
