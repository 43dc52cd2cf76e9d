#pragma once
// What GaussianPort and FiberPort share: their type objects, the wrappers of core 3D ports, and
// the attributes and methods that act on any 3D port.
#include <memory>

#include "ports/port3d.h"
#include "python/support/python.h"
#include "python/types/port_object_links.h"

namespace rindle::py {

extern PyTypeObject gaussian_port_type;
extern PyTypeObject fiber_port_type;

// The port of a GaussianPort (or FiberPort) object; null with RuntimeError `message` when the
// object was made without __init__.
Port3D* checked_port3d(PyObject* self, const char* message);

// Micrometre centers and vectors as the core stores them: the center × 100000 rounded (the
// constructor snaps it), the vector refused with ValueError "Argument 'input_vector' must be a
// finite number." for a component that is not, and "Argument 'input_vector' must have
// non-negligible length." when shorter than 1e-16. False with the exception pending.
bool parse_port3d_center(PyObject* value, Vector3i& center);
bool parse_port3d_input_vector(PyObject* value, Vector3d& input_vector);

// Attributes and methods of both types; each names its own type in its messages and compares
// with instances of its own type (other ports give False in matches and is_connected_to).
PyObject* port3d_get_classification(PyObject* self, void*);
PyObject* port3d_get_center(PyObject* self, void*);
int port3d_set_center(PyObject* self, PyObject* value, void*);
PyObject* port3d_get_input_vector(PyObject* self, void*);
int port3d_set_input_vector(PyObject* self, PyObject* value, void*);
PyObject* port3d_matches(PyObject* self, PyObject* other);
PyObject* port3d_is_connected_to(PyObject* self, PyObject* other);
// A new wrapper of the reflected port; errors of the mirror are reported.
PyObject* port3d_reflected(PyObject* self, PyObject*);
// == and != only, against instances of the object's own type.
PyObject* port3d_richcompare(PyObject* self, PyObject* other, int op);
// The wrapper of a port loaded from an object file or a JSON store.
PyObject* loaded_port3d(PyTypeObject*, const std::shared_ptr<BaseType>& object);

// Arrays of three internal-unit values in micrometres (value × 1e-5).
PyObject* micron_vector3_array(const Vector3d& values);

}  // namespace rindle::py
