// Records of random variables: the common head around the variable's own content.
#include <ostream>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "models/random_variable.h"

namespace rindle {

// The header goes out before the variable's own bytes because random_variable_from_tsr reads them
// in that order. The variable is dereferenced without a check, so it must not be null.
bool random_variable_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<RandomVariable>& variable,
                            ErrorHandler& error) {
    stream.write_type_header(out, *variable, 0, error);
    return variable->write_tsr(out, stream, error);
}

// The prototype acts as a factory: its read_tsr yields the variable. The result is null when the
// header is refused, when there is no prototype, or when the prototype's read gives null.
std::shared_ptr<RandomVariable> random_variable_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::RandomVariable, 0, properties, error)) return nullptr;
    auto prototype = random_variable_prototype();
    auto variable = prototype ? prototype->read_tsr(stream, error) : nullptr;
    // The properties were read with the header, before the variable existed, so they are attached
    // afterwards.
    if (variable) variable->properties = properties;
    return variable;
}

nlohmann::json random_variable_to_json(Store& store, const std::shared_ptr<RandomVariable>& variable,
                                       ErrorHandler& error) {
    nlohmann::json record = nlohmann::json::object();
    // The variable fills the record first; the common keys are assigned afterwards and replace any
    // entries it wrote under the same names.
    if (!variable->to_json(record, store, error)) {
        error.set_error("Error in RandomVariable object serialization.");
        // Converted to the return type, nullptr becomes a JSON null rather than an empty object.
        return nullptr;
    }
    record["type"] = static_cast<int>(ObjectKind::RandomVariable);
    record["type_version"] = "0.0";
    record["properties"] = properties_member_to_json(store, *variable, error);
    return record;
}

std::shared_ptr<RandomVariable> random_variable_from_json(Store& store, const nlohmann::json& record,
                                                          ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::RandomVariable, error)) return nullptr;
    auto prototype = random_variable_prototype();
    auto variable = prototype ? prototype->from_json(record, store, error) : nullptr;
    if (!variable) {
        error.set_error("Error in RandomVariable object deserialization.");
        return nullptr;
    }
    // A failure here discards a variable that was already built.
    if (!properties_member_from_json(store, record, *variable, error)) return nullptr;
    return variable;
}

namespace {

// Constructing this namespace-scope object hands the four functions over during static
// initialization, without an explicit call.
RecordRegistration<RandomVariable> records({.kind = ObjectKind::RandomVariable,
                                            .to_tsr = random_variable_to_tsr,
                                            .from_tsr = random_variable_from_tsr,
                                            .to_json = random_variable_to_json,
                                            .from_json = random_variable_from_json});

}  // namespace

}  // namespace rindle
