#pragma once
// The `ports` argument and attribute of the matrices that carry ports (S matrices, pole-residue
// matrices): a dict of port names to Port, GaussianPort, FiberPort or None.
#include "circuit/port_links.h"
#include "python/support/python.h"

namespace rindle::py {

// Adds the entries of a dict to the two maps (None is kept as a null 3D entry); false with the
// Python exception set at the first bad entry.
bool parse_matrix_ports(PyObject* ports, PortMap& planar, Port3DMap& ports_3d);

// A new dict: the planar ports, then the 3D ones, each in name order (None for null entries).
PyObject* matrix_ports_dict(const PortMap& planar, const Port3DMap& ports_3d);

}  // namespace rindle::py
