/*
 * Adapts a Python callable to the native callback type: the lambda passes each component to
 * call_component_callback, whose bool tells the caller whether Python raised.
 */
#include "python/types/component_callback.h"

#include "python/types/component_type.h"

namespace rindle::py {

bool call_component_callback(PyObject* callable, const std::shared_ptr<Component>& component) {
    PyObject* object = get_component_object(component);
    if (!object) return false;
    PyObject* result = PyObject_CallOneArg(callable, object);
    Py_DECREF(object);
    // The result is null when the callable raised, hence the X form.
    Py_XDECREF(result);
    return !PyErr_Occurred();
}

ComponentCallback component_callback(PyObject* callable) {
    if (!callable || callable == Py_None) return {};
    return [callable](const std::shared_ptr<Component>& component) {
        return call_component_callback(callable, component);
    };
}

}  // namespace rindle::py
