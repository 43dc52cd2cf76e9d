/*
 * Decodes the configuration kept in an object stream into a Python dictionary and, on request,
 * copies the values into the global `config`. config_of_stream picks the path by the stream's
 * dynamic type: a TsrStream goes through config_from_tsr, any other stream can give its units at
 * most. Bad stream data is reported through the ErrorHandler while failed Python calls leave an
 * exception pending, so a caller that gets null has to look at both.
 */
#include "python/values/config_tsr.h"

#include "core/config.h"
#include "core/config_records.h"
#include "core/tsr_stream.h"
#include "core/units.h"
#include "python/support/configuration_gate.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

// A stored dictionary, held the way the configuration setters require (an exact dict).
std::shared_ptr<PyNative> read_dictionary(TsrStream& stream, uint64_t location, const char* read_error,
                                          const char* type_error, ErrorHandler& error) {
    auto object = stream.read_object_of_kind(location, static_cast<uint8_t>(ObjectKind::Native), true, "Native", error);
    auto native = std::dynamic_pointer_cast<PyNative>(object);
    // One test covers a failed read, an object of another class and an empty holder. A Python
    // exception left by decoding is dropped so that the failure is reported through `error` alone.
    if (!native || !native->object()) {
        PyErr_Clear();
        error.set_error(read_error);
        return nullptr;
    }
    if (!PyDict_CheckExact(native->object())) {
        error.set_error(type_error);
        return nullptr;
    }
    return native;
}

}  // namespace

PyObject* config_from_tsr(TsrStream& stream, bool set_config, ErrorHandler& error) {
    TsrConfigBlock block;
    if (!read_tsr_config_block(stream, block, error)) return nullptr;
    if (set_config) {
        // Lives just for the assignments of this block; the reads from the stream happen outside
        // its scope.
        const ConfigurationChange change;
        config.grid = block.grid;
        config.tolerance = block.tolerance;
        config.default_mesh_refinement = block.mesh_refinement;
    }

    Ref technology_object = Ref::borrow(Py_None);
    // A zero location means no technology is stored: the result then holds None and
    // config.default_technology is not assigned.
    if (block.technology) {
        auto technology = stream.read_object_of_kind(block.technology, static_cast<uint8_t>(ObjectKind::Technology),
                                                     false, "Technology", error);
        if (!technology) {
            // A reason recorded by the reader is more specific, so this text is used just when
            // there is none.
            if (!error.has_error()) error.set_error("Error de-serializing default technology");
            return nullptr;
        }
        technology_object = Ref::steal(core_to_python(static_cast<uint8_t>(ObjectKind::Technology), technology));
        if (!technology_object) return nullptr;
        if (set_config && config_technology_link.from_base) {
            auto linked = config_technology_link.from_base(technology);
            const ConfigurationChange change;
            config.default_technology = std::move(linked);
        }
    }

    auto steppers = read_dictionary(stream, block.time_steppers, "Error de-serializing time steppers",
                                    "'default_time_steppers' must be a dictionary.", error);
    if (!steppers) return nullptr;
    if (set_config) {
        const ConfigurationChange change;
        config.default_time_steppers = steppers;
    }
    auto kwargs = read_dictionary(stream, block.kwargs, "Error de-serializing default kwargs",
                                  "'default_kwargs' must be a dictionary.", error);
    if (!kwargs) return nullptr;
    if (set_config) {
        const ConfigurationChange change;
        config.default_kwargs = kwargs;
    }

    // The "O" format takes its own references, so the technology reference and both dictionary
    // holders can be released on return. Grid and tolerance are integers in the block and pass
    // through from_internal to become the doubles that "d" expects.
    return Py_BuildValue("{sdsdsdsOsOsO}", "grid", from_internal(block.grid), "tolerance",
                         from_internal(block.tolerance), "mesh_refinement", block.mesh_refinement, "default_technology",
                         technology_object.get(), "default_time_steppers", steppers->object(), "default_kwargs",
                         kwargs->object());
}

PyObject* config_of_stream(AbstractTsrStream& stream, bool set_config, ErrorHandler& error) {
    if (auto* current = dynamic_cast<TsrStream*>(&stream)) return config_from_tsr(*current, set_config, error);
    int64_t grid = 0, tolerance = 0;
    // Without recorded units the answer is None and the configuration stays as it was, even with
    // `set_config`.
    if (!stream.legacy_units(grid, tolerance)) Py_RETURN_NONE;
    PyObject* units = Py_BuildValue("{sdsd}", "grid", from_internal(grid), "tolerance", from_internal(tolerance));
    if (set_config) {
        const ConfigurationChange change;
        // The raw integers are stored here, while the dictionary carries their from_internal
        // values. The other settings keep their current values.
        config.grid = grid;
        config.tolerance = tolerance;
    }
    return units;
}

}  // namespace rindle::py
