#include "core/config_json.h"

#include "core/config.h"
#include "core/config_records.h"
#include "core/json_store.h"
#include "core/native.h"

namespace rindle {

namespace {

// The tagged JSON of a configuration dictionary; null when none is held.
bool native_member(const std::shared_ptr<Native>& holder, nlohmann::json& out, Store& store, ErrorHandler& error) {
    out = nullptr;
    return !holder || holder->to_json(out, store, error);
}

}  // namespace

bool config_to_json(nlohmann::json& out, Store& store, ErrorHandler& error) {
    nlohmann::json technology;  // null when no default technology is set
    // The technology class is defined above the core; it lends its base through the link.
    if (config.default_technology && config_technology_link.to_base)
        technology = store.add_record(config_technology_link.to_base(config.default_technology), false, error);

    nlohmann::json steppers, kwargs;
    if (!native_member(config.default_time_steppers, steppers, store, error)) {
        error.set_error("Error converting 'default_time_steppers'");
        return false;
    }
    if (!native_member(config.default_kwargs, kwargs, store, error)) {
        error.set_error("Error converting 'default_kwargs'");
        return false;
    }
    out = {{"default_kwargs", std::move(kwargs)},
           {"default_technology", std::move(technology)},
           {"default_time_steppers", std::move(steppers)},
           {"grid", config.grid},
           {"mesh_refinement", config.default_mesh_refinement},
           {"tolerance", config.tolerance}};
    return true;
}

}  // namespace rindle
