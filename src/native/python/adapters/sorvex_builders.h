#pragma once
// Small objects of the simulation package that sources, refinements and geometry conversions
// need: a pulse covering a band of frequencies, the refinement around an extruded layer, and
// transformed geometries. Each returns a new reference, or null with the Python error set.
#include <cstdint>
#include <vector>

#include "python/support/python.h"

namespace rindle {
class ExtrusionSpec;
}

namespace rindle::py {

// A pulse from the band of the given (non-empty, positive) frequencies, at least 2% wide around
// its centre; `num_freqs` receives the number of frequencies a source should sample it with
// (1 for a single frequency, at most 3 for electrical and 5 for optical bands).
PyObject* make_sorvex_source_time(const std::vector<double>& frequencies, int32_t& num_freqs);

// The refinement of the grid around the specification's layer for a classification (0 optical,
// 1 electrical): metals get steps along the axis, dielectrics only their corners.
PyObject* make_sorvex_layer_refinement_spec(const ExtrusionSpec& spec, int64_t min_steps, unsigned classification);

// The geometry moved, rotated about an axis (0 x, 1 y, 2 z; degrees) or scaled; the geometry
// itself (a new reference) when the transform changes nothing. `geometry` is borrowed.
PyObject* sorvex_translated(PyObject* geometry, double x, double y, double z);
PyObject* sorvex_rotated(PyObject* geometry, int32_t axis, double angle);
PyObject* sorvex_scaled(PyObject* geometry, double x, double y, double z);

}  // namespace rindle::py
