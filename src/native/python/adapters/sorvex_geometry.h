#pragma once
// Solids as geometry of the simulation package: boxes, cylinders and polyslabs for extruded
// faces (triangle meshes when nothing simpler fits), clip operations and groups for
// constructive solids, and triangle meshes through trimesh for polyhedra. Each function returns
// a new reference, or null with the Python error set.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"
#include "python/support/python.h"

namespace rindle {
class Structure3D;
class Extruded;
class ConstructiveSolid;
class Polyhedron;
class Medium;
struct OperandSet;
}  // namespace rindle

namespace rindle::py {

PyObject* structure3d_to_sorvex_geometry(const std::shared_ptr<Structure3D>& solid);
PyObject* extruded_to_sorvex_geometry(Extruded& solid);
PyObject* constructive_solid_to_sorvex_geometry(ConstructiveSolid& solid);
PyObject* polyhedron_to_sorvex_geometry(const Polyhedron& solid);

// One member's geometry, or a group of all members' geometries (empty for an empty set).
PyObject* sorvex_geometry_group(const OperandSet& set);

// The package Structure pairing the geometry (borrowed; null passes its pending error on) with
// the medium's package object ("Missing base model." without one).
PyObject* make_sorvex_structure(PyObject* geometry, const std::shared_ptr<Medium>& medium);

// A cylinder along `axis` with radius radii[0], stretched along the face's y to radii[1].
PyObject* sorvex_cylinder(const std::array<double, 3>& center, const std::array<double, 2>& radii, int32_t axis,
                          double length, double sidewall_angle);
// A complex polyslab of one ring (internal units) between lower and upper along `axis`.
PyObject* sorvex_polyslab(const std::vector<Vector2i>& ring, int32_t axis, int64_t lower, int64_t upper,
                          int64_t dilation, double sidewall_angle);

}  // namespace rindle::py
