#pragma once
// Module-level Python objects kept by start-up for the bindings.
#include "python/support/python.h"

namespace rindle::py {

struct ModuleState {
    PyObject* re_compile = nullptr;
    PyObject* re_pattern = nullptr;
    // The module's own references to its registries: rebinding the attributes changes nothing.
    PyObject* model_registry = nullptr;
    PyObject* time_stepper_registry = nullptr;
    PyObject* component_registry = nullptr;
    PyObject* technology_registry = nullptr;
};

extern ModuleState module_state;

// Imports the NumPy C API (capsule, ABI, feature level and byte order); -1 with ImportError.
int import_numpy();

}  // namespace rindle::py
