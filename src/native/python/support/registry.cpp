#include "python/support/registry.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace rindle::py {

namespace {

struct HookEntry {
    int stage;
    int (*hook)(PyObject*);
};

struct Registry {
    std::vector<TypeDescriptor> types;
    std::vector<PyMethodDef> functions;
    // Methods added from other files, by type; the merged tables live as long as the module.
    std::unordered_map<PyTypeObject*, std::vector<PyMethodDef>> type_methods;
    std::vector<HookEntry> hooks;
    // Filled at registration: the module types whose instances are stored, the foreign
    // classes, and the descriptor that reads each kind back.
    std::unordered_map<PyTypeObject*, TypeDescriptor> stored_types;
    std::vector<TypeDescriptor> foreign_types;
    std::array<TypeDescriptor, 256> by_kind{};
};

// Filled by static registrations of other files, so made on first use.
Registry& registry() {
    static Registry instance;
    return instance;
}

PyObject* the_module = nullptr;

}  // namespace

void register_type(const TypeDescriptor& descriptor) {
    Registry& r = registry();
    if (descriptor.type) r.types.push_back(descriptor);
    if (descriptor.to_core) {
        if (descriptor.type) r.stored_types[descriptor.type] = descriptor;
        else if (descriptor.matches) r.foreign_types.push_back(descriptor);
    }
    if (descriptor.to_python) r.by_kind[static_cast<uint8_t>(descriptor.kind)] = descriptor;
}

void register_function(PyMethodDef definition) { registry().functions.push_back(definition); }

void register_type_methods(PyTypeObject* type, PyMethodDef definition) {
    registry().type_methods[type].push_back(definition);
}

namespace {

// The type's own methods followed by those registered for it elsewhere, ending with the sentinel.
void merge_type_methods(PyTypeObject& type) {
    auto found = registry().type_methods.find(&type);
    if (found == registry().type_methods.end()) return;
    std::vector<PyMethodDef>& merged = found->second;
    std::vector<PyMethodDef> own;
    for (const PyMethodDef* d = type.tp_methods; d && d->ml_name; ++d) own.push_back(*d);
    merged.insert(merged.begin(), own.begin(), own.end());
    merged.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    type.tp_methods = merged.data();
}

}  // namespace

void register_module_hook(int stage, int (*hook)(PyObject*)) { registry().hooks.push_back({stage, hook}); }

const TypeDescriptor* module_stored_type(PyObject* object) {
    const Registry& r = registry();
    // The most derived module type that stores its instances; a subclass made in Python is
    // stored as the module type it derives from.
    PyObject* mro = Py_TYPE(object)->tp_mro;
    Py_ssize_t count = mro ? PyTuple_GET_SIZE(mro) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        auto found = r.stored_types.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (found != r.stored_types.end()) return &found->second;
    }
    return nullptr;
}

const TypeDescriptor* foreign_stored_type(PyObject* object) {
    // A test that raised (an interrupt, a lack of memory, an error of the object's own class)
    // decides nothing: the exception is the caller's to report.
    for (const auto& foreign : registry().foreign_types) {
        const int found = foreign.matches(object);
        if (found < 0) return nullptr;
        if (found) return &foreign;
    }
    return nullptr;
}

const TypeDescriptor* stored_type(PyObject* object) {
    const TypeDescriptor* module_type = module_stored_type(object);
    return module_type ? module_type : foreign_stored_type(object);
}

bool has_python_form(uint8_t kind) { return registry().by_kind[kind].to_python != nullptr; }

PyTypeObject* type_of_kind(ObjectKind kind) { return registry().by_kind[static_cast<uint8_t>(kind)].type; }

PyObject* core_to_python(uint8_t kind, const std::shared_ptr<BaseType>& object) {
    const TypeDescriptor& descriptor = registry().by_kind[kind];
    if (!descriptor.to_python || !object) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    return descriptor.to_python(descriptor.type, object);
}

int add_registered_types(PyObject* module) {
    the_module = module;
    auto entries = registry().types;
    std::stable_sort(entries.begin(), entries.end(), [](const TypeDescriptor& a, const TypeDescriptor& b) {
        // Types added to the module first, in their order; the others after.
        int oa = a.order == 0 ? 1000 : a.order;
        int ob = b.order == 0 ? 1000 : b.order;
        return oa < ob;
    });
    for (const auto& entry : entries) {
        if (entry.setup) entry.setup(*entry.type);
        merge_type_methods(*entry.type);
    }
    for (const auto& entry : entries) {
        if (PyType_Ready(entry.type) < 0) return -1;
        if (entry.order == 0) continue;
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
    table = registry().functions;
    std::sort(table.begin(), table.end(),
              [](const PyMethodDef& a, const PyMethodDef& b) { return std::string(a.ml_name) < b.ml_name; });
    table.push_back({nullptr, nullptr, 0, nullptr});
    return table.data();
}

int run_module_hooks(PyObject* module) {
    auto hooks = registry().hooks;
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const HookEntry& a, const HookEntry& b) { return a.stage < b.stage; });
    for (const auto& entry : hooks)
        if (entry.hook(module) < 0) return -1;
    return 0;
}

PyObject* module_object() { return the_module; }

}  // namespace rindle::py
