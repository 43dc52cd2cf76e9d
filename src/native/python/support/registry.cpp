#include "python/support/registry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rindle::py {

namespace {

struct TypeEntry {
    int order;
    const char* attribute;
    PyTypeObject* type;
    void (*setup)(PyTypeObject&);
};

struct HookEntry {
    int stage;
    int (*hook)(PyObject*);
};

std::vector<TypeEntry>& type_entries() {
    static std::vector<TypeEntry> entries;
    return entries;
}

std::vector<PyMethodDef>& function_entries() {
    static std::vector<PyMethodDef> entries;
    return entries;
}

std::vector<HookEntry>& hook_entries() {
    static std::vector<HookEntry> entries;
    return entries;
}

PyObject* the_module = nullptr;

}  // namespace

void register_type(int order, const char* attribute, PyTypeObject* type, void (*setup)(PyTypeObject&)) {
    type_entries().push_back({order, attribute, type, setup});
}

void register_function(PyMethodDef definition) { function_entries().push_back(definition); }

void register_module_hook(int stage, int (*hook)(PyObject*)) { hook_entries().push_back({stage, hook}); }

int add_registered_types(PyObject* module) {
    the_module = module;
    auto entries = type_entries();
    std::stable_sort(entries.begin(), entries.end(), [](const TypeEntry& a, const TypeEntry& b) {
        // Types added to the module first, in their order; the others after.
        int oa = a.order == kNotAdded ? 1000 : a.order;
        int ob = b.order == kNotAdded ? 1000 : b.order;
        return oa < ob;
    });
    for (const auto& entry : entries)
        if (entry.setup) entry.setup(*entry.type);
    for (const auto& entry : entries) {
        if (PyType_Ready(entry.type) < 0) return -1;
        if (entry.order == kNotAdded) continue;
        Py_INCREF(entry.type);
        if (PyModule_AddObject(module, entry.attribute, reinterpret_cast<PyObject*>(entry.type)) < 0) {
            Py_DECREF(entry.type);
            return -1;
        }
    }
    return 0;
}

PyMethodDef* registered_functions() {
    static std::vector<PyMethodDef> table;
    table = function_entries();
    std::sort(table.begin(), table.end(),
              [](const PyMethodDef& a, const PyMethodDef& b) { return std::string(a.ml_name) < b.ml_name; });
    table.push_back({nullptr, nullptr, 0, nullptr});
    return table.data();
}

int run_module_hooks(PyObject* module) {
    auto hooks = hook_entries();
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const HookEntry& a, const HookEntry& b) { return a.stage < b.stage; });
    for (const auto& entry : hooks)
        if (entry.hook(module) < 0) return -1;
    return 0;
}

PyObject* module_object() { return the_module; }

}  // namespace rindle::py
