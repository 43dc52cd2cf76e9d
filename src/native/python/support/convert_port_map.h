#pragma once
// The Python form of a lumped model's port map: {port name: (signal, impedance)} for a port
// referenced to ground, {port name: (signal, reference, impedance)} for a differential one.
#include "circuit/mna_to_s.h"
#include "python/support/python.h"

namespace rindle::py {

// Adds the entries of `object` to `out` (None adds nothing); false with the Python exception
// set at the first bad entry, `out` then holding the entries before it.
bool parse_port_map(PyObject* object, LumpedPortMap& out);

}  // namespace rindle::py
