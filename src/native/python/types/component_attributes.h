#pragma once
// Slots and attributes of the Python type Component beyond its own fields: comparison by
// contents, subscripting by port or terminal name, and the active models.
#include "python/support/python.h"

namespace rindle::py {

// == and != by contents with another Component; NotImplemented otherwise.
PyObject* component_richcompare(PyObject* self, PyObject* other, int op);
// component[name]: the port, 3D port or terminal of that name, a list when several share it, [] for none.
PyObject* component_subscript(PyObject* self, PyObject* key);

PyObject* component_get_active_model(PyObject* self, void*);
PyObject* component_get_active_model_name(PyObject* self, void*);

}  // namespace rindle::py
