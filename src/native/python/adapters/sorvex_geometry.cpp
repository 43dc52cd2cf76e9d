/*
 * Converts solids to package geometries, choosing the conversion by the solid's type tag.
 * Constructive solids recurse: their operand sets go through sorvex_geometry_group, which calls
 * structure3d_to_sorvex_geometry for each member. Polyhedra become triangle meshes by way of numpy
 * arrays and trimesh, while the cylinder and slab helpers serve extruded solids. The conversions
 * return new references, or null with a Python error set, and Ref releases partial results on
 * early returns.
 */
#include "python/adapters/sorvex_geometry.h"

#include "core/config.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/adapters/sorvex_builders.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/collection_pause.h"
#include "python/support/error_report.h"
#include "python/support/python_ref.h"
#include "solids/constructive_solid.h"
#include "solids/extruded.h"
#include "solids/polyhedron.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// The contents are uninitialised, so callers must fill each element. Whatever made the creation
// fail, the caller sees a MemoryError.
PyObject* new_array(int rows, int columns, int type) {
    npy_intp dims[2] = {rows, columns};
    PyObject* array = PyArray_SimpleNew(2, dims, type);
    if (!array) {
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
    }
    return array;
}

// After a failed array creation the MemoryError is replaced by the caller's message.
void replace_error(const char* message) {
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError, message);
}

// In trimesh, `triangles` holds the corner coordinates of each face rather than vertex indices,
// and from_triangles receives them in that form.
PyObject* mesh_triangles_to_sorvex(PyObject* mesh) {
    Ref triangles = Ref::steal(PyObject_GetAttrString(mesh, "triangles"));
    if (!triangles) return nullptr;
    return PyObject_CallMethod(sorvex.py_triangle_mesh, "from_triangles", "O", triangles.get());
}

// trimesh is imported on first use rather than with the module: it took most of the module's
// import time, which every fresh interpreter paid.
PyObject* trimesh_module() {
    // The cache owns the reference and callers borrow it. A failed import leaves it null, so the
    // next call tries again.
    if (!sorvex.py_trimesh) sorvex.py_trimesh = PyImport_ImportModule("trimesh");
    return sorvex.py_trimesh;
}

// Drops the mesh's degenerate faces; recent trimesh releases lack remove_degenerate_faces.
bool remove_degenerate_faces(PyObject* mesh, double height) {
    if (PyObject_HasAttrString(mesh, "remove_degenerate_faces")) {
        Ref result = Ref::steal(PyObject_CallMethod(mesh, "remove_degenerate_faces", "d", height));
        return bool(result);
    }
    Ref kwargs = Ref::steal(Py_BuildValue("{sd}", "height", height));
    if (!kwargs) return false;
    Ref method = Ref::steal(PyObject_GetAttrString(mesh, "nondegenerate_faces"));
    if (!method) return false;
    // The mask is true for the faces to keep; update_faces drops the others from the mesh in
    // place.
    Ref mask = Ref::steal(PyObject_Call(method.get(), sorvex.py_empty_tuple, kwargs.get()));
    if (!mask) return false;
    Ref result = Ref::steal(PyObject_CallMethod(mesh, "update_faces", "O", mask.get()));
    return bool(result);
}

}  // namespace

PyObject* structure3d_to_sorvex_geometry(const std::shared_ptr<Structure3D>& solid) {
    std::shared_ptr<Structure3D> held = solid;  // keeps the solid alive while Python code runs
    // (The package's code makes its objects all through the walk of the operands and faces.)
    const CollectionPause pause;
    // A null solid skips the switch and ends in the same error as an unknown type.
    if (held) {
        switch (held->structure3d_type) {
            case Structure3DType::ConstructiveSolid:
                return constructive_solid_to_sorvex_geometry(static_cast<ConstructiveSolid&>(*held));
            case Structure3DType::Extruded: return extruded_to_sorvex_geometry(static_cast<Extruded&>(*held));
            case Structure3DType::Polyhedron: return polyhedron_to_sorvex_geometry(static_cast<Polyhedron&>(*held));
        }
    }
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized 3D structure type.");
    return nullptr;
}

PyObject* sorvex_geometry_group(const OperandSet& set) {
    // A single member stands for itself, without a group around it.
    if (set.size() == 1) return structure3d_to_sorvex_geometry(*set.begin());
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const std::shared_ptr<Structure3D>& member : set) {
        Ref geometry = Ref::steal(structure3d_to_sorvex_geometry(member));
        if (!geometry || PyList_Append(list.get(), geometry.get()) < 0) return nullptr;
    }
    Ref kwargs = Ref::steal(Py_BuildValue("{sO}", "geometries", list.get()));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_geometry_group, sorvex.py_empty_tuple, kwargs.get());
}

PyObject* make_sorvex_structure(PyObject* geometry, const std::shared_ptr<Medium>& medium) {
    // Lets a conversion's result be passed straight in: null returns null with the earlier error
    // kept. A valid `geometry` is borrowed and stays the caller's to release.
    if (!geometry) return nullptr;
    PyObject* object = get_sorvex_base_model_object(medium, false);
    if (!object) return nullptr;
    Ref kwargs = Ref::steal(Py_BuildValue("{sOsO}", "geometry", geometry, "medium", object));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_structure, sorvex.py_empty_tuple, kwargs.get());
}

PyObject* constructive_solid_to_sorvex_geometry(ConstructiveSolid& solid) {
    ErrorHandler error;
    bool empty = constructive_solid_is_empty(solid, error);
    if (report_error_handler(error)) return nullptr;
    if (empty) {
        PyErr_SetString(PyExc_RuntimeError, "Empty ConstructiveSolid cannot be converted to a Sorvex geometry.");
        return nullptr;
    }
    bool first_empty = solid.operand1.empty();
    bool second_empty = solid.operand2.empty();
    // A clip operation is built just for two non-empty operand sets. A union becomes a plain group
    // instead, and when one set is empty the other is converted alone.
    if (solid.operation != kBooleanUnion && !first_empty && !second_empty) {
        Ref a = Ref::steal(sorvex_geometry_group(solid.operand1));
        if (!a) return nullptr;
        Ref b = Ref::steal(sorvex_geometry_group(solid.operand2));
        if (!b) return nullptr;
        const char* operation = solid.operation == kBooleanIntersection ? "intersection"
                                : solid.operation == kBooleanDifference ? "difference"
                                                                        : "symmetric_difference";
        Ref kwargs =
            Ref::steal(Py_BuildValue("{sssOsO}", "operation", operation, "geometry_a", a.get(), "geometry_b", b.get()));
        if (!kwargs) return nullptr;
        return PyObject_Call(sorvex.py_clip_operation, sorvex.py_empty_tuple, kwargs.get());
    }
    if (!first_empty && !second_empty) {
        // Merging into a copy leaves the solid's own operands as they were, and gives one flat
        // group instead of a group of two groups.
        OperandSet merged = solid.operand1;
        merged.insert(solid.operand2.begin(), solid.operand2.end());
        return sorvex_geometry_group(merged);
    }
    return sorvex_geometry_group(second_empty ? solid.operand1 : solid.operand2);
}

PyObject* polyhedron_to_sorvex_geometry(const Polyhedron& solid) {
    const size_t vertex_count = solid.vertices.size();
    // Indices are checked before trimesh uses them to look up vertices. They are unsigned, so the
    // upper bound is the only test needed.
    for (const Triangle& triangle : solid.triangles) {
        for (uint64_t index : triangle) {
            if (index >= vertex_count) {
                PyErr_SetString(PyExc_RuntimeError, "Polyhedron triangle index out of range.");
                return nullptr;
            }
        }
    }
    Ref vertices = Ref::steal(new_array(int(vertex_count), 3, NPY_DOUBLE));
    if (!vertices) {
        replace_error("Unable to get polyhedron vertices.");
        return nullptr;
    }
    // A fresh array is contiguous in row order, so one running pointer can write x, y and z for
    // each vertex in turn.
    double* v = (double*)PyArray_DATA((PyArrayObject*)vertices.get());
    for (const Vector3i& p : solid.vertices) {
        for (int i = 0; i < 3; i++) *v++ = p[i] * kMicronsPerUnit;
    }
    Ref triangles = Ref::steal(new_array(int(solid.triangles.size()), 3, NPY_INT64));
    if (!triangles) {
        replace_error("Unable to get polyhedron triangles.");
        return nullptr;
    }
    int64_t* t = (int64_t*)PyArray_DATA((PyArrayObject*)triangles.get());
    for (const Triangle& triangle : solid.triangles) {
        for (int i = 0; i < 3; i++) *t++ = int64_t(triangle[i]);
    }
    PyObject* trimesh = trimesh_module();
    if (!trimesh) return nullptr;
    Ref mesh = Ref::steal(PyObject_CallMethod(trimesh, "Trimesh", "OO", vertices.get(), triangles.get()));
    if (!mesh || PyErr_Occurred()) return nullptr;
    // The full mesh is tried first. If that fails, the error is dropped and the mesh is tried once
    // more without its degenerate faces; a second failure goes to the caller.
    PyObject* result = mesh_triangles_to_sorvex(mesh.get());
    if (result && !PyErr_Occurred()) return result;
    Py_XDECREF(result);
    PyErr_Clear();
    // The height is converted to microns to match the mesh's vertices.
    if (!remove_degenerate_faces(mesh.get(), config.tolerance / kUnitsPerMicron)) return nullptr;
    result = mesh_triangles_to_sorvex(mesh.get());
    // Keeps the rule that a returned object does not come with an error pending.
    if (result && PyErr_Occurred()) Py_CLEAR(result);
    return result;
}

// The package cylinder takes one radius, so an ellipse is a round cylinder of radii[0] stretched
// along the second face axis: radii 2 and 1 on axis 2 scale y by 0.5. Scaling works about the
// origin, so `center` must be the origin when the radii differ. Equal radii give a factor of
// exactly 1 and the cylinder comes back unscaled. radii[0] must not be zero, and both radii apply
// at the top plane.
PyObject* sorvex_cylinder(const std::array<double, 3>& center, const std::array<double, 2>& radii, int32_t axis,
                          double length, double sidewall_angle) {
    Ref kwargs = Ref::steal(Py_BuildValue("{s(ddd)sdsdsdsIss}", "center", center[0], center[1], center[2], "radius",
                                          radii[0], "length", length, "sidewall_angle", sidewall_angle, "axis",
                                          (unsigned)axis, "reference_plane", "top"));
    if (!kwargs) return nullptr;
    Ref cylinder = Ref::steal(PyObject_Call(sorvex.py_cylinder, sorvex.py_empty_tuple, kwargs.get()));
    if (!cylinder) return nullptr;
    std::array<double, 3> factors = {1.0, 1.0, 1.0};
    factors[(axis + 2) % 3] = radii[1] / radii[0];
    return sorvex_scaled(cylinder.get(), factors[0], factors[1], factors[2]);
}

// With the reference plane at the top, `ring` grown by `dilation` is the outline at `upper`, and
// the angle shapes the rest, so callers pass the dilation of limits[1]. Ring coordinates are used
// in the order given; for axis 1 the caller must exchange them first.
PyObject* sorvex_polyslab(const std::vector<Vector2i>& ring, int32_t axis, int64_t lower, int64_t upper,
                          int64_t dilation, double sidewall_angle) {
    Ref vertices = Ref::steal(new_array(int(ring.size()), 2, NPY_DOUBLE));
    if (!vertices) return nullptr;
    double* v = (double*)PyArray_DATA((PyArrayObject*)vertices.get());
    for (const Vector2i& p : ring) {
        *v++ = p[0] * kMicronsPerUnit;
        *v++ = p[1] * kMicronsPerUnit;
    }
    Ref kwargs = Ref::steal(Py_BuildValue("{sisdsss(dd)sdsO}", "axis", int(axis), "sidewall_angle", sidewall_angle,
                                          "reference_plane", "top", "slab_bounds", lower / kUnitsPerMicron,
                                          upper / kUnitsPerMicron, "dilation", dilation / kUnitsPerMicron, "vertices",
                                          vertices.get()));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_complex_poly_slab_base, sorvex.py_empty_tuple, kwargs.get());
}

}  // namespace rindle::py
