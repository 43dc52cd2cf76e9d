#pragma once
// Rebuilding a parametric component in place (Component.update) and telling whether it still is
// what its function makes.
#include <memory>

#include "component/component.h"
#include "python/support/python.h"

namespace rindle::py {

// Component.update(*args, **kwargs): calls the registered function again with the stored keyword
// arguments updated by the call's and takes the result's contents, keeping the object.
PyObject* component_update(PyObject* self, PyObject* args, PyObject* kwargs);

// Whether the component equals what its registered function builds from `args` and the stored
// keyword arguments (active model names aside). False for every failure; an exception raised by
// the function stays pending.
bool parametric_component_unmodified(const std::shared_ptr<Component>& component, PyObject* args);

// The keyword dictionary of a component's parametric data (a new reference), or a new empty dict.
PyObject* component_parametric_kwargs(const Component& component);

// True when the component was made by a registered function (Python parametric data naming one).
bool has_parametric_function(const Component& component);

}  // namespace rindle::py
