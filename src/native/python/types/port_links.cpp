// Placeholder port bindings: until the port types exist, no Python object is a port and no
// core port can reach Python. The ports code replaces these definitions with the real ones.
#include "python/types/port_links.h"

namespace rindle::py {

PortObjectKind port_from_python(PyObject*, std::shared_ptr<Port>&, std::shared_ptr<Port3D>&) {
    return PortObjectKind::None;
}

PyObject* get_port_object(const std::shared_ptr<Port>&) {
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
    return nullptr;
}

PyObject* get_port3d_object(const std::shared_ptr<Port3D>&) {
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
    return nullptr;
}

}  // namespace rindle::py
