// Placeholder 3D port bindings: until the 3D port types exist, no Python object is a 3D port and
// no core 3D port can reach Python. The 3D port code replaces these definitions with the real ones.
#include "python/types/port_links.h"

namespace rindle::py {

bool port3d_from_python(PyObject*, std::shared_ptr<Port3D>&) { return false; }

PyObject* get_port3d_object(const std::shared_ptr<Port3D>&) {
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
    return nullptr;
}

}  // namespace rindle::py
