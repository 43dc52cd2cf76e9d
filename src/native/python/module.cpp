// Module start-up: NumPy, prototypes, types, configuration, attributes and imports.
#define TESSARINDLE_IMPORT_ARRAY
#include "python/support/python.h"

#include "core/config.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/interpreter_state.h"
#include "python/support/module_state.h"
#include "python/support/registry.h"
#include "python/values/py_legacy_values.h"
#include "python/values/py_native.h"

namespace rindle::py {

ModuleState module_state;

int import_numpy() {
    // NumPy's own import procedure: capsule, ABI, feature level and byte-order checks.
    if (_import_array() < 0) {
        // Printing shows NumPy's detailed error and clears it, so that the plain ImportError can
        // take its place.
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
        return -1;
    }
    return 0;
}

namespace {

// Only sets a flag, because Python runs Py_AtExit callbacks once finalization is over, when its
// API must no longer be called.
void on_interpreter_exit() { interpreter_finalizing = true; }

// Two references are held: one in keep for native code and one for the module. PyModule_AddObject
// takes its reference only on success, so the failure path releases that one itself.
int add_new_dict(PyObject* module, const char* name, PyObject*& keep) {
    keep = PyDict_New();
    if (!keep) return -1;
    Py_INCREF(keep);
    if (PyModule_AddObject(module, name, keep) < 0) {
        Py_DECREF(keep);
        return -1;
    }
    return 0;
}

int add_attributes(PyObject* module) {
    if (PyModule_AddObject(module, "_local_sorvex_solver", Py_NewRef(Py_False)) < 0) return -1;
    PyObject* z_max = PyFloat_FromDouble(1e7);
    if (!z_max || PyModule_AddObject(module, "Z_MAX", z_max) < 0) return -1;
    PyObject* z_inf = PyFloat_FromDouble(2e7);
    if (!z_inf || PyModule_AddObject(module, "Z_INF", z_inf) < 0) return -1;
    if (add_new_dict(module, "_model_registry", module_state.model_registry) < 0) return -1;
    if (add_new_dict(module, "_time_stepper_registry", module_state.time_stepper_registry) < 0) return -1;
    if (add_new_dict(module, "_component_registry", module_state.component_registry) < 0) return -1;
    if (add_new_dict(module, "_technology_registry", module_state.technology_registry) < 0) return -1;
    // The basic technology is registered under its qualified name once its builder exists.
    PyObject* builder = PyObject_GetAttrString(module, "basic_technology");
    // A module without this attribute is not an error: the exception is cleared and the registry
    // stays empty. Functions and hooks must therefore be in place before add_attributes runs.
    if (!builder) {
        PyErr_Clear();
        return 0;
    }
    // The dictionary takes its own reference, so the one from the lookup is released whatever the
    // result.
    int result = PyDict_SetItemString(module_state.technology_registry, "tessarindle.basic_technology", builder);
    Py_DECREF(builder);
    return result;
}

int import_regular_expressions() {
    PyObject* re = PyImport_ImportModule("re");
    if (!re) return -1;
    module_state.re_pattern = PyObject_GetAttrString(re, "Pattern");
    // The second lookup is skipped when the first failed, so testing re_compile alone covers both.
    module_state.re_compile = module_state.re_pattern ? PyObject_GetAttrString(re, "compile") : nullptr;
    Py_DECREF(re);
    return module_state.re_compile ? 0 : -1;
}

// A size of -1 tells Python that the module keeps its state in globals, here module_state, and
// cannot be run in several sub-interpreters.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessarindle.extension",
    "Design, simulation and verification of optical components.",
    -1,
    nullptr,
};

}  // namespace

}  // namespace rindle::py

PyMODINIT_FUNC PyInit_extension(void) {
    using namespace rindle::py;
    if (Py_AtExit(on_interpreter_exit) < 0) return nullptr;
    if (import_numpy() < 0) return nullptr;

    rindle::config.prototypes.native = std::make_shared<PyNative>();
    install_legacy_python_readers();

    // Must precede PyModule_Create2, which reads the method table while creating the module.
    module_definition.m_methods = registered_functions();
    PyObject* module = PyModule_Create2(&module_definition, 1013);
    if (!module) return nullptr;
    // The chain stops at the first failing step, and the half-built module is then released.
    bool ok = PyModule_AddStringConstant(module, "__version__", "1.5.4") == 0 && add_registered_types(module) == 0 &&
              run_module_hooks(module) == 0 && add_attributes(module) == 0 && import_regular_expressions() == 0 &&
              import_sorvex_objects();
    if (!ok) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
