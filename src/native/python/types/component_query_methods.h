#pragma once
// The measuring and collecting methods of the Python type Component: bounds, center, size,
// convex hull, counts, layers, the placed structures and labels of the hierarchy and slice profiles.
#include "python/support/python.h"

namespace rindle::py {

PyObject* component_bounds_method(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_center_method(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_size_method(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_convex_hull_method(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_structure_count(PyObject* self, PyObject* unused);
PyObject* component_label_count(PyObject* self, PyObject* unused);
PyObject* component_get_structures(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_get_labels(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_layers(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_slice_profile(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace rindle::py
