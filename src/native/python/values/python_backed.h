#pragma once
// Steps shared by the core adapters of objects written in Python (models, time steppers): their
// copies through the Python object's __copy__ / __deepcopy__, and their rebuilding from a class
// registry when stored data is read.
#include <memory>
#include <string>

#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "python/adapters/deep_copy.h"
#include "python/support/python.h"

namespace rindle::py {

// Calls the object's __deepcopy__ with the memo (deep) or its __copy__; a new reference or null
// with the exception.
PyObject* call_python_copy(PyObject* object, bool deep, PyObject* memo);

// What the Python copy does not carry over: records the copy in the memo (unless the source is
// recorded already), gives it a copy of the source's parametric data and of its properties.
// False (the record made here undone) when the parametric data cannot be copied.
template <class T>
bool complete_python_copy(T& source, PyObject* object, T& copied, bool deep, DeepCopyMap& map,
                          const std::shared_ptr<T>& copied_pointer) {
    bool recorded = false;
    if (!map.find<T>(&source)) {
        map.insert<T>(&source, copied_pointer);
        recorded = true;
    }
    if (source.parametric_data) {
        std::shared_ptr<ParametricData> data = source.parametric_data->copy(deep, map);
        if (!data) {
            if (recorded) {
                map.erase<T>(&source);
                remove_from_deepcopy_memo(map, object);
            }
            return false;
        }
        copied.parametric_data = std::move(data);
    }
    copied.copy_properties(source);
    return true;
}

// The texts of a class registry: its class label ("Model"), the noun of its objects ("model")
// and the function that fills it ("register_model_class").
struct RegistryTexts {
    const char* label;
    const char* noun;
    const char* register_function;
};

// Calls the class registered under `name` with no positional arguments and `kwargs` (may be
// null); a new reference, or null with RuntimeError for a missing class (or the exception the
// class raised).
PyObject* call_registered_class(PyObject* registry, const std::string& name, PyObject* kwargs,
                                const RegistryTexts& texts);

}  // namespace rindle::py
