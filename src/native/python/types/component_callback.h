#pragma once
// A Python function as the callback of component exports and loads.
#include <memory>

#include "component/component_export.h"
#include "python/support/python.h"

namespace rindle::py {

// Calls `callable` with the component's Python object and discards the result; true when no
// Python exception is pending afterwards.
bool call_component_callback(PyObject* callable, const std::shared_ptr<Component>& component);

// The callable is borrowed: the caller's arguments keep it alive while the callback is used.
// None gives an empty callback.
ComponentCallback component_callback(PyObject* callable);

}  // namespace rindle::py
