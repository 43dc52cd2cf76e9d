// JSON record of Reference: the placed component is named by its store identifier; the
// placement, repetition, update dictionaries and properties are written in the record.
#include "component/component.h"
#include "component/component_records.h"
#include "component/reference.h"
#include "component/update_kwargs.h"
#include "core/config.h"
#include "core/json_store.h"
#include "core/properties_json.h"

namespace rindle {

// The object must not be null. A failure in the dictionaries gives a null JSON value, whereas
// errors met while storing the component or the properties stay in the handler and the record is
// still returned, so callers must look at the handler too.
nlohmann::json reference_to_json(Store& store, const std::shared_ptr<Reference>& object, ErrorHandler& error) {
    const Reference& reference = *object;
    // Stays a JSON null when the reference has no dictionaries, which reference_from_json reads
    // back as none.
    nlohmann::json update_kwargs;
    if (reference.update_kwargs && !reference.update_kwargs->to_json(update_kwargs, store, error)) {
        error.set_error("Error serializing reference update kwargs.");
        return nullptr;
    }
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::Reference);
    record["type_version"] = "0.0";
    record["component"] = store.add_object(reference.component, false, error);
    record["origin"] = vector2i_to_json(reference.origin);
    record["rotation"] = reference.rotation;
    record["scaling"] = reference.scaling;
    record["x_reflection"] = reference.x_reflection ? 1 : 0;
    record["columns"] = reference.repetition.columns;
    record["rows"] = reference.repetition.rows;
    record["spacing"] = vector2i_to_json(reference.repetition.spacing);
    record["update_kwargs"] = std::move(update_kwargs);
    record["properties"] = properties_member_to_json(store, reference, error);
    return record;
}

// Reads the members with at(), which throws on a missing key; null is returned for the failures
// checked here. The placement members are read before the component is tested, so a record lacking
// one of them throws even if its component cannot be found.
std::shared_ptr<Reference> reference_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Reference, error)) return nullptr;
    Repetition repetition;
    repetition.columns = static_cast<uint32_t>(json_to_uint64(record.at("columns")));
    repetition.rows = static_cast<uint32_t>(json_to_uint64(record.at("rows")));
    repetition.spacing = vector2i_from_json(record.at("spacing"));
    auto component = store.get_object<Component>(record.at("component").get<std::string>(), true, "Component", error);
    const Vector2i origin = vector2i_from_json(record.at("origin"));
    const double rotation = json_to_double(record.at("rotation"));
    const double scaling = json_to_double(record.at("scaling"));
    const bool x_reflection = json_to_flag(record.at("x_reflection"));
    if (!component) {
        // An error already recorded during the lookup says more than this general message, so it
        // is kept.
        if (!error.has_error()) error.set_error("Component not found in store.");
        return nullptr;
    }
    auto reference =
        std::make_shared<Reference>(std::move(component), origin, rotation, scaling, x_reflection, repetition);
    const nlohmann::json& update_kwargs = record.at("update_kwargs");
    if (!update_kwargs.is_null()) {
        // The configured prototype does the parsing, so this code needs no concrete dictionary
        // type. Without a prototype the pointer stays null and the record is refused, so its
        // dictionaries are not dropped silently.
        const auto& prototype = config.prototypes.update_kwargs;
        if (prototype) reference->update_kwargs = prototype->from_json(update_kwargs, store, error);
        if (!reference->update_kwargs) {
            error.set_error("Error parsing reference's update kwargs.");
            return nullptr;
        }
    }
    // Properties are filled into the finished object; when that fails, the reference is discarded
    // as a whole.
    if (!properties_member_from_json(store, record, *reference, error)) return nullptr;
    return reference;
}

}  // namespace rindle
