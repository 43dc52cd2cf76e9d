#pragma once
// The model attributes of the Python Component type (its model methods register themselves).
#include "python/support/python.h"

namespace rindle::py {

// A new dict from model name to the model's Python object, in name order.
PyObject* component_get_models(PyObject* self, void*);

}  // namespace rindle::py
