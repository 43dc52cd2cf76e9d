#pragma once
// What the matrix bindings need of the Python port types.
#include <memory>

#include "python/support/python.h"

namespace rindle {
class Port;
class Port3D;
}  // namespace rindle

namespace rindle::py {

enum class PortObjectKind { None, Planar, ThreeD };

// Which kind of port the object is (a Port, then a GaussianPort or FiberPort) with its core
// object filled in; None for any other object.
PortObjectKind port_from_python(PyObject* object, std::shared_ptr<Port>& port, std::shared_ptr<Port3D>& port3d);

// New references to the ports' wrappers; null with an exception on failure.
PyObject* get_port_object(const std::shared_ptr<Port>& port);
PyObject* get_port3d_object(const std::shared_ptr<Port3D>& port);

// True for instances of Port, GaussianPort and FiberPort (and their subtypes).
bool is_port_object(PyObject* object);
// The 3D part: true with the core port filled in for a GaussianPort or FiberPort.
bool port3d_from_python(PyObject* object, std::shared_ptr<Port3D>& port3d);

}  // namespace rindle::py
