#pragma once
// Mode specifications of ports for the simulation package, shared by the planar and 3D ports.
// Builders return a new reference, or null with the Python error set.
#include <cstdint>
#include <vector>

#include "ports/port.h"
#include "python/support/python.h"

namespace rindle::py {

// Sorting of solved modes by polarization: TE or TM fraction above one half, else no filter.
PyObject* make_sorvex_mode_sort_spec(uint32_t polarization);

// The mode specification of the port's cross-section; `properties` receives the plane.
PyObject* port_to_sorvex_mode_spec(const Port& port, bool group_index, bool use_angle_rotation,
                                   PlanarAxisAlignedProperties& properties);

// RuntimeError for a port spec without height (equal limits): no cross-section to solve.
bool check_cross_section(const Port& port);
// ValueError "Frequencies must be positive." for any frequency not above 0.
bool check_positive_frequencies(const std::vector<double>& frequencies);

}  // namespace rindle::py
