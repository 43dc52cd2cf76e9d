#pragma once
// Static registration of the module's types, functions and start-up hooks. Each binding file
// registers itself, so adding a type touches no shared list.
//
// A type registers one descriptor from its binding file: its place among the module's
// attributes, its name and type object, and the kind of core object its instances stand for
// in object files and JSON stores (their records are registered with the core class, see
// core/record_registry.h):
//
//     TypeRegistration<Circle> registration({.order = 1, .attribute = "Circle", .type = &circle_type,
//                                            .setup = setup, .kind = ObjectKind::Circle});
//
// `TypeRegistration<T>` stores instances as the T they hold (wrapper.h) and turns a loaded T
// back into its wrapper; a type that stores nothing registers as `TypeRegistration<>`.
// Attributes are added in increasing `order`; these numbers keep the module's attribute order.
#include <initializer_list>
#include <memory>

#include "core/base_type.h"
#include "python/support/python.h"
#include "python/support/wrapper.h"

namespace rindle::py {

struct TypeDescriptor {
    // Place among the module's attributes; 0 for a type that is readied but not added.
    int order = 0;
    const char* attribute = nullptr;
    PyTypeObject* type = nullptr;
    // Fills the type object's fields; runs just before the type is readied.
    void (*setup)(PyTypeObject&) = nullptr;

    // Kind of the core object that instances stand for; Void when they store nothing.
    ObjectKind kind = ObjectKind::Void;
    // The core object to store; null when the Python object holds none (nothing is written).
    std::shared_ptr<BaseType> (*to_core)(PyObject* object) = nullptr;
    // That core object without taking a reference, for reading ahead what storing it will
    // need (null for types whose instances do not hold one directly).
    const BaseType* (*core_address)(PyObject* object) = nullptr;
    // A new reference to the Python object of a loaded core object of the kind.
    PyObject* (*to_python)(PyTypeObject* type, const std::shared_ptr<BaseType>& object) = nullptr;
    // Objects of classes outside the module that are stored as core objects (simulation-package
    // models) have no type here; this test recognises them instead: 1 when it does, 0 when not,
    // -1 with an exception set when it failed. It may run Python code (an `isinstance` test
    // reads the object's `__class__`), so it can raise anything.
    int (*matches)(PyObject* object) = nullptr;
};

void register_type(const TypeDescriptor& descriptor);
void register_function(PyMethodDef definition);
// Methods of a type defined in other binding files than the type's own (by subject); they are
// appended to the type's own table when the type is readied.
void register_type_methods(PyTypeObject* type, PyMethodDef definition);
// Hooks run after the types and attributes are in place, lowest stage first;
// a hook returns -1 with a Python exception set to fail the import.
void register_module_hook(int stage, int (*hook)(PyObject* module));

// Instances of a wrapper type hold a shared pointer to a T.
template <class T>
std::shared_ptr<BaseType> wrapped_core(PyObject* object) {
    return core_of<T>(object);
}
template <class T>
const BaseType* wrapped_core_address(PyObject* object) {
    return core_of<T>(object).get();
}
template <class T>
PyObject* wrap_core(PyTypeObject* type, const std::shared_ptr<BaseType>& object) {
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    return get_wrapper(type, typed);
}

template <class T = void>
struct TypeRegistration {
    explicit TypeRegistration(TypeDescriptor descriptor) {
        if constexpr (!std::is_void_v<T>) {
            if (!descriptor.to_core) {
                descriptor.to_core = wrapped_core<T>;
                descriptor.core_address = wrapped_core_address<T>;
            }
            if (!descriptor.to_python) descriptor.to_python = wrap_core<T>;
        }
        register_type(descriptor);
    }
};

struct FunctionRegistration {
    explicit FunctionRegistration(PyMethodDef definition) { register_function(definition); }
    template <size_t N>
    explicit FunctionRegistration(const PyMethodDef (&definitions)[N]) {
        for (const auto& d : definitions)
            if (d.ml_name) register_function(d);
    }
};
struct MethodRegistration {
    MethodRegistration(PyTypeObject* type, std::initializer_list<PyMethodDef> definitions) {
        for (const auto& d : definitions)
            if (d.ml_name) register_type_methods(type, d);
    }
};
struct ModuleHookRegistration {
    ModuleHookRegistration(int stage, int (*hook)(PyObject*)) { register_module_hook(stage, hook); }
};

// The descriptor under which an object is stored: the first module type with a stored kind
// in the object's method resolution order (a subclass made in Python is stored as the module
// type it derives from), else the first foreign class that recognises it; null for a plain value,
// and null with the exception set when a foreign class's test raised: the caller fails with it.
const TypeDescriptor* stored_type(PyObject* object);
// The two parts of stored_type: the module type alone, which runs no Python code and cannot
// fail, and the foreign class alone, for an object of no module type.
const TypeDescriptor* module_stored_type(PyObject* object);
const TypeDescriptor* foreign_stored_type(PyObject* object);
// A new reference to the Python object of a loaded core object; null with RuntimeError
// "Unsupported type in tsr stream." when no descriptor reads that kind.
PyObject* core_to_python(uint8_t kind, const std::shared_ptr<BaseType>& object);
bool has_python_form(uint8_t kind);
// The module type whose instances stand for core objects of a kind; null when none reads it.
PyTypeObject* type_of_kind(ObjectKind kind);

// Internal to module start-up.
int add_registered_types(PyObject* module);
PyMethodDef* registered_functions();
int run_module_hooks(PyObject* module);

// The module object, for bindings that look up their own attributes.
PyObject* module_object();

}  // namespace rindle::py
