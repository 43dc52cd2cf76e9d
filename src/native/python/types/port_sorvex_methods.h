#pragma once
// Mode specifications of ports for the simulation package, shared by the planar and 3D ports.
// Builders return a new reference, or null with the Python error set.
#include <array>
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "python/support/python.h"

namespace rindle::py {

// Sorting of solved modes by polarization: TE or TM fraction above one half, else no filter.
PyObject* make_sorvex_mode_sort_spec(uint32_t polarization);

// The mode specification of the port's cross-section; `properties` receives the plane.
PyObject* port_to_sorvex_mode_spec(const Port& port, bool group_index, bool use_angle_rotation,
                                   PlanarAxisAlignedProperties& properties);

// The mode specification of a fibre port (mode counts, polarization and angles of its plane);
// `properties` receives the plane.
PyObject* fiber_port_mode_spec(const Port3D& port, bool group_index, bool use_angle_rotation,
                               AxisAlignedProperties& properties);

// RuntimeError for a port spec without height (equal limits): no cross-section to solve.
bool check_cross_section(const Port& port);
// ValueError "Frequencies must be positive." for any frequency not above 0.
bool check_positive_frequencies(const std::vector<double>& frequencies);
// The frequencies of a source or monitor: parsed, not empty (RuntimeError "Argument
// 'frequencies' cannot be empty.") and positive. False with the Python error set.
bool read_source_frequencies(PyObject* object, std::vector<double>& frequencies);

// A package class or class function called with keywords only; a null `kwargs` (a failed
// Py_BuildValue) passes its error on.
PyObject* call_sorvex(PyObject* callee, PyObject* kwargs);
// The same, taking over the reference to `kwargs`.
PyObject* call_sorvex_taking(PyObject* callee, PyObject* kwargs);
// Three internal-unit values as a tuple of micrometres.
PyObject* micron_triple(const std::array<int64_t, 3>& v);
PyObject* micron_triple(const Vector3d& v);
// The package's mode source on a port plane: the source time of `frequencies`, the plane's centre
// and size (tuples of micrometres), its direction, the mode and the name.
PyObject* make_sorvex_mode_source(PyObject* mode_spec, const std::vector<double>& frequencies, PyObject* center,
                                  PyObject* size, char direction, int mode_index, PyObject* name);

// Methods of Port that PortSpec delegates to with a temporary port (port_mode_solver.cpp,
// port_impedance_calculator.cpp).
PyObject* port_to_sorvex_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* port_to_sorvex_impedance_calculator(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace rindle::py
