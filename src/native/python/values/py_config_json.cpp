/*
 * Turns the configuration block of a JSON store into a Python dict and, on request, writes the
 * same values to the global configuration. config_from_json hands the block to read_config, which
 * takes the keys one after another, replaces numbers that are out of range, applies each value and
 * then adds it to the dict. A missing key is skipped and leaves the current setting alone. Python
 * exceptions, recorded errors and C++ exceptions from the JSON code all end in a null result.
 */
#include "python/values/py_config_json.h"

#include "core/config.h"
#include "core/json_store.h"
#include "core/units.h"
#include "python/support/configuration_gate.h"
#include "python/support/python_ref.h"
#include "python/support/technology_hooks.h"
#include "python/values/py_native.h"
#include "technology/technology.h"

namespace rindle::py {

namespace {

// Takes over the reference to `value` and accepts null, so the call that creates the object can be
// passed in directly. If that call failed, its exception stays pending and the result is false.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
    Ref held = Ref::steal(value);
    return held && PyDict_SetItemString(dict, key, held.get()) == 0;
}

// A stored dictionary, decoded by the native prototype and put under its key (and in its
// configuration slot when applied); false after recording the failure.
bool read_dictionary(const nlohmann::json& stored, const char* key, const char* decode_error, const char* type_error,
                     std::shared_ptr<Native>& slot, PyObject* dict, Store& store, bool apply, ErrorHandler& error) {
    if (!stored.contains(key)) return true;
    std::shared_ptr<Native> native = config.prototypes.native->from_json(stored.at(key), store, error);
    auto* held = dynamic_cast<PyNative*>(native.get());
    if (!held || !held->object()) {
        error.set_error(decode_error);
        return false;
    }
    if (!PyDict_Check(held->object())) {
        error.set_error(type_error);
        return false;
    }
    if (apply) {
        // The guard is a named local so that it lives to the end of the block and spans the
        // assignment; an unnamed temporary would be destroyed before it.
        const ConfigurationChange change;
        slot = native;
    }
    return set_item(dict, key, held->get_py_object(true));
}

bool read_config(const nlohmann::json& stored, PyObject* dict, Store& store, bool apply, ErrorHandler& error) {
    if (stored.contains("grid")) {
        int64_t grid = json_to_int64(stored.at("grid"));
        // The corrected number is what gets applied and also what the dict reports.
        if (grid < kMinimumGrid) grid = kMinimumGrid;
        if (apply) {
            const ConfigurationChange change;
            config.grid = grid;
        }
        if (!set_item(dict, "grid", PyFloat_FromDouble(from_internal(grid)))) return false;
    }
    if (stored.contains("tolerance")) {
        int64_t tolerance = json_to_int64(stored.at("tolerance"));
        // Unlike the grid, a bad tolerance is replaced and not raised to the limit: 1 stays 1, but
        // 0 becomes 500.
        if (tolerance < 1) tolerance = 500;
        if (apply) {
            const ConfigurationChange change;
            config.tolerance = tolerance;
        }
        if (!set_item(dict, "tolerance", PyFloat_FromDouble(from_internal(tolerance)))) return false;
    }
    if (stored.contains("mesh_refinement")) {
        double refinement = json_to_double(stored.at("mesh_refinement"));
        // Zero and negative values become 20.0, while a small positive one such as 0.5 is kept.
        if (refinement <= 0) refinement = 20.0;
        if (apply) {
            const ConfigurationChange change;
            config.default_mesh_refinement = refinement;
        }
        if (!set_item(dict, "mesh_refinement", PyFloat_FromDouble(refinement))) return false;
    }
    // A stored null counts as a missing key and does not clear the current default technology.
    if (stored.contains("default_technology") && !stored.at("default_technology").is_null()) {
        std::string id = stored.at("default_technology").get<std::string>();
        std::shared_ptr<Technology> technology = store.get_object<Technology>(id, true, "Technology", error);
        if (!technology || !technology_hooks.to_python) return false;
        if (apply) {
            const ConfigurationChange change;
            config.default_technology = technology;
        }
        if (!set_item(dict, "default_technology", technology_hooks.to_python(technology))) return false;
    }
    // The second dictionary is not read when the first one fails.
    return read_dictionary(stored, "default_time_steppers", "Error de-serializing time steppers",
                           "'default_time_steppers' must be a dictionary.", config.default_time_steppers, dict, store,
                           apply, error) &&
           read_dictionary(stored, "default_kwargs", "Error de-serializing default kwargs",
                           "'default_kwargs' must be a dictionary.", config.default_kwargs, dict, store, apply, error);
}

}  // namespace

PyObject* config_from_json(Store& store, bool apply, ErrorHandler& error) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    const nlohmann::json& stored = store.config();
    try {
        // A configuration that is not an object holds none of the keys.
        if (stored.is_object() && !read_config(stored, dict.get(), store, apply, error)) return nullptr;
    } catch (const std::exception& exception) {
        // The JSON accessors throw on a value of the wrong type, for example a number where the
        // technology id should be a string. Catching here keeps C++ exceptions from crossing into
        // Python.
        error.set_error(json_error_text(exception));
        return nullptr;
    }
    // A step may record an error and still return true, so both error channels are checked before
    // the dict is handed out.
    if (error.has_error() || PyErr_Occurred()) return nullptr;
    return dict.release();
}

}  // namespace rindle::py
