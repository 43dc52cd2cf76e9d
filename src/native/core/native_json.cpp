#include "core/native_json.h"

#include "core/config.h"
#include "core/json_store.h"

namespace rindle {

bool Native::to_json(nlohmann::json&, Store&, ErrorHandler&) const { return false; }

std::shared_ptr<Native> Native::from_json(const nlohmann::json&, Store&, ErrorHandler&) const { return nullptr; }

nlohmann::json native_to_json(Store& store, const std::shared_ptr<Native>& native, ErrorHandler& error) {
    nlohmann::json data;
    if (!native->to_json(data, store, error)) {
        error.set_error("Error in native object serialization.");
        return nullptr;
    }
    return {{"data", std::move(data)}, {"type", static_cast<int>(ObjectKind::Native)}, {"type_version", "0.0"}};
}

std::shared_ptr<Native> native_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Native, error)) return nullptr;
    const std::shared_ptr<Native>& prototype = config.prototypes.native;
    std::shared_ptr<Native> native = prototype ? prototype->from_json(record.at("data"), store, error) : nullptr;
    if (!native) error.set_error("Error in native object deserialization.");
    return native;
}

}  // namespace rindle
