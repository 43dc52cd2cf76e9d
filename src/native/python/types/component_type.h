#pragma once
// The Python type Component and what other bindings use to hand components across.
#include <memory>

#include "component/component.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject component_type;

inline constexpr char kComponentUninitialized[] = "Component has not been initialized.";

// The existing wrapper of a core component, or a new one (a new reference either way).
PyObject* get_component_object(const std::shared_ptr<Component>& component);

// True for an instance of Component.
bool is_component_object(PyObject* object);

// The core component of a Component instance, held for the caller; null with RuntimeError
// "Component has not been initialized." when its initialiser never ran.
std::shared_ptr<Component> held_component(PyObject* object);

}  // namespace rindle::py
