// The conversion of extruded solids: the simplest exact package geometry for the face (one box,
// one or two cylinders, polyslabs), with triangle meshes for faces with many holes and for
// faces the package refuses as polyslabs.
#include <cmath>

#include "geometry/circle.h"
#include "geometry/offset.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"
#include "geometry/ring_tree.h"
#include "python/adapters/sorvex_builders.h"
#include "python/adapters/sorvex_geometry.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/error_report.h"
#include "python/support/python_ref.h"
#include "solids/extrusion_solids.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// Faces with this many holes or more are meshed instead of clipped hole by hole.
constexpr size_t kMeshHoleCount = 100;

// Places a face in space: `a` is the extrusion axis, and face x and y follow the next two axes in
// cyclic order, so for axis 1 face x lies along z and face y along x. Lengths are in microns, the
// angle in radians. With limits[1] above limits[0], the angle is positive when the solid narrows
// upwards: dilations 100 and 0 over a height of 100 give atan(1), or 45 degrees. Equal limits give
// 0 instead of a division by zero.
struct ExtrudedFrame {
    int32_t a, u, v;
    double length, mid, angle;

    explicit ExtrudedFrame(const Extruded& e)
        : a(e.axis),
          u((e.axis + 1) % 3),
          v((e.axis + 2) % 3),
          length(std::fabs(e.limits[1] * kMicronsPerUnit - e.limits[0] * kMicronsPerUnit)),
          mid((e.limits[0] * kMicronsPerUnit + e.limits[1] * kMicronsPerUnit) * 0.5),
          angle(e.limits[1] == e.limits[0]
                    ? 0.0
                    : std::atan(double(e.dilations[0] - e.dilations[1]) / double(e.limits[1] - e.limits[0]))) {}

    std::array<double, 3> center(const Vector2i& c) const {
        std::array<double, 3> result{};
        result[a] = mid;
        result[u] = c[0] * kMicronsPerUnit;
        result[v] = c[1] * kMicronsPerUnit;
        return result;
    }
};

PyObject* make_geometry_group(PyObject* list) {
    Ref kwargs = Ref::steal(Py_BuildValue("{sO}", "geometries", list));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_geometry_group, sorvex.py_empty_tuple, kwargs.get());
}

// Relies on the caller's check that both dilations are equal, so dilations[0] holds for the whole
// height. It applies on both sides of the face: a side of 4000 with a dilation of 100 becomes
// 4200.
PyObject* extruded_box(const Extruded& e, const Rectangle& r, const ExtrudedFrame& f) {
    std::array<double, 3> center = f.center(r.center);
    std::array<double, 3> size{};
    size[f.a] = f.length;
    size[f.u] = (r.size[0] + 2 * e.dilations[0]) * kMicronsPerUnit;
    size[f.v] = (r.size[1] + 2 * e.dilations[0]) * kMicronsPerUnit;
    if (r.rotation == 0) {
        Ref kwargs = Ref::steal(Py_BuildValue("{s(ddd)s(ddd)}", "center", center[0], center[1], center[2], "size",
                                              size[0], size[1], size[2]));
        if (!kwargs) return nullptr;
        return PyObject_Call(sorvex.py_box, sorvex.py_empty_tuple, kwargs.get());
    }
    // A turned box is built at the origin, rotated and moved last, so the rotation cannot carry
    // its center away from the face's.
    Ref kwargs =
        Ref::steal(Py_BuildValue("{s(ddd)s(ddd)}", "center", 0.0, 0.0, 0.0, "size", size[0], size[1], size[2]));
    if (!kwargs) return nullptr;
    Ref box = Ref::steal(PyObject_Call(sorvex.py_box, sorvex.py_empty_tuple, kwargs.get()));
    if (!box) return nullptr;
    Ref rotated = Ref::steal(sorvex_rotated(box.get(), f.a, r.rotation));
    if (!rotated) return nullptr;
    return sorvex_translated(rotated.get(), center[0], center[1], center[2]);
}

// Elliptical cylinders are built at the origin: the package scales about the origin, so one
// built at its center would move.
PyObject* extruded_cylinder(const Extruded& e, const Circle& c, const ExtrudedFrame& f) {
    std::array<double, 3> center = f.center(c.center);
    const int64_t d1 = e.dilations[1];
    // sorvex_cylinder takes radii at the top plane, so the top dilation applies and the angle
    // shapes the rest. Material grows outwards at the outer wall and inwards at the inner one:
    // radii 500 and 200 with a `d1` of 50 become 550 and 150, and the inner wall takes the
    // opposite angle.
    std::array<double, 2> radii = {(c.radius[0] + d1) * kMicronsPerUnit, (c.radius[1] + d1) * kMicronsPerUnit};
    const bool elliptical = c.radius[0] != c.radius[1] || c.inner_radius[0] != c.inner_radius[1];
    const bool at_origin = c.rotation != 0 || elliptical;
    // Outer and inner cylinders share this center, so they stay concentric through scaling and are
    // clipped before the rotation and the move.
    std::array<double, 3> build_center = at_origin ? std::array<double, 3>{0.0, 0.0, 0.0} : center;
    Ref result = Ref::steal(sorvex_cylinder(build_center, radii, f.a, f.length, f.angle));
    if (!result) return nullptr;
    if (c.inner_radius[0] > 0) {
        std::array<double, 2> inner_radii = {(c.inner_radius[0] - d1) * kMicronsPerUnit,
                                             (c.inner_radius[1] - d1) * kMicronsPerUnit};
        // sorvex_cylinder divides by the first radius, so a hole that the dilation closes is not
        // built.
        if (inner_radii[0] > 0 && inner_radii[1] > 0) {
            Ref inner = Ref::steal(sorvex_cylinder(build_center, inner_radii, f.a, f.length, -f.angle));
            if (!inner) return nullptr;
            Ref kwargs = Ref::steal(Py_BuildValue("{sOsOss}", "geometry_a", result.get(), "geometry_b", inner.get(),
                                                  "operation", "difference"));
            if (!kwargs) return nullptr;
            result = Ref::steal(PyObject_Call(sorvex.py_clip_operation, sorvex.py_empty_tuple, kwargs.get()));
            if (!result) return nullptr;
        }
    }
    if (!at_origin) return result.release();
    Ref rotated = Ref::steal(c.rotation != 0 ? sorvex_rotated(result.get(), f.a, c.rotation) : result.new_reference());
    if (!rotated) return nullptr;
    return sorvex_translated(rotated.get(), center[0], center[1], center[2]);
}

// Puts mesh vertices given as (face x, face y, height) in space order.
enum class VertexOrder { HeightFirst, SwapLast, FaceYHeightFaceX, Keep };

// Works from a copy, since the assignments overwrite components that are still to be read.
// SwapLast expects face coordinates that are already exchanged, FaceYHeightFaceX the original
// ones: for axis 1, face point (1, 2) at height 3 ends as (2, 3, 1) either way, from (2, 1, 3) or
// from (1, 2, 3).
void reorder_vertices(Polyhedron& solid, VertexOrder order) {
    for (Vector3i& p : solid.vertices) {
        const Vector3i q = p;
        switch (order) {
            case VertexOrder::HeightFirst: p = Vector3i{q[2], q[0], q[1]}; break;
            case VertexOrder::SwapLast: p = Vector3i{q[0], q[2], q[1]}; break;
            case VertexOrder::FaceYHeightFaceX: p = Vector3i{q[1], q[2], q[0]}; break;
            case VertexOrder::Keep: break;
        }
    }
}

// Each end gets its own ring tree and triangulation, `bottom` at limits[0] and `top` at limits[1],
// and the signed change in dilation between them is passed along. Vertices come back as face x,
// face y, height, so callers must reorder them before converting.
std::vector<std::shared_ptr<Polyhedron>> mesh_between(const std::vector<Polygon>& bottom,
                                                      const std::vector<Polygon>& top, const Extruded& e,
                                                      const std::shared_ptr<Medium>& medium) {
    RingNode bottom_rings, top_rings;
    build_polygon_rings(bottom_rings, bottom);
    build_polygon_rings(top_rings, top);
    TriangulationList bottom_triangulations = make_polygon_triangulations(bottom_rings);
    TriangulationList top_triangulations = make_polygon_triangulations(top_rings);
    return build_extrusion_polyhedra(bottom_rings, top_rings, bottom_triangulations, top_triangulations, e.limits[0],
                                     e.limits[1], e.dilations[1] - e.dilations[0], medium);
}

// Returns a list because an offset can split a polygon or make it vanish. Mitred joins extend the
// edges to a corner instead of rounding it.
std::vector<Polygon> offset_one(const Polygon& polygon, int64_t distance) {
    std::vector<Polygon> input;
    input.emplace_back(polygon);
    ErrorHandler error;
    return offset_polygons(input, distance, kOffsetJoinMiter, error);
}

// Appends the meshes of one polygon with many holes; false with an error set.
bool append_hole_meshes(PyObject* list, const Polygon& polygon, const Extruded& e) {
    std::vector<Polygon> bottom, top;
    if (e.dilations[0] != 0) {
        bottom = offset_one(polygon, e.dilations[0]);
    } else {
        bottom.emplace_back(polygon);
    }
    if (e.dilations[1] != 0) {
        top = offset_one(polygon, e.dilations[1]);
    } else {
        top.emplace_back(polygon);
    }
    std::vector<std::shared_ptr<Polyhedron>> solids = mesh_between(bottom, top, e, e.medium);
    // A body of zero height has no volume to mesh, so an empty result is a failure only when the
    // limits differ.
    if (solids.empty() && e.limits[0] != e.limits[1]) {
        PyErr_SetString(PyExc_RuntimeError, "Error extruding structure with holes.");
        return false;
    }
    // For axis 1 polyslab_geometries has already exchanged the face coordinates, so just the
    // height and the second coordinate trade places.
    const VertexOrder order = e.axis == 0   ? VertexOrder::HeightFirst
                              : e.axis == 1 ? VertexOrder::SwapLast
                                            : VertexOrder::Keep;
    for (const std::shared_ptr<Polyhedron>& solid : solids) {
        reorder_vertices(*solid, order);
        Ref geometry = Ref::steal(polyhedron_to_sorvex_geometry(*solid));
        if (!geometry || PyList_Append(list, geometry.get()) < 0) return false;
    }
    return true;
}

// Subtracts the holes from the outer slab. A hole takes the negated dilation and angle, because
// material that grows outwards at the rim also grows into the hole: a `d1` of 20 moves the outline
// out by 20 and the edge of each hole in by 20. `angle` must belong to the same dilations, since a
// slab gets the top dilation and reaches the bottom outline through its slope.
PyObject* polygon_geometry(const Polygon& polygon, const Extruded& e, double angle) {
    const int64_t l0 = e.limits[0], l1 = e.limits[1], d1 = e.dilations[1];
    if (polygon.holes.empty()) return sorvex_polyslab(polygon.vertices, e.axis, l0, l1, d1, angle);
    Ref outer = Ref::steal(sorvex_polyslab(polygon.vertices, e.axis, l0, l1, d1, angle));
    if (!outer) return nullptr;
    Ref holes;
    // Several holes are grouped so that one clip operation removes them together.
    if (polygon.holes.size() == 1) {
        holes = Ref::steal(sorvex_polyslab(polygon.holes[0], e.axis, l0, l1, -d1, -angle));
    } else {
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const Ring& hole : polygon.holes) {
            Ref slab = Ref::steal(sorvex_polyslab(hole, e.axis, l0, l1, -d1, -angle));
            if (!slab || PyList_Append(list.get(), slab.get()) < 0) return nullptr;
        }
        holes = Ref::steal(make_geometry_group(list.get()));
    }
    if (!holes) return nullptr;
    Ref kwargs = Ref::steal(
        Py_BuildValue("{sssOsO}", "operation", "difference", "geometry_a", outer.get(), "geometry_b", holes.get()));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_clip_operation, sorvex.py_empty_tuple, kwargs.get());
}

// The polyslab path; false with an error set when any step failed.
bool polyslab_geometries(PyObject* list, Extruded& e, double angle) {
    ErrorHandler error;
    Polygon face = e.face->to_polygon(error);
    // The union with an empty polygon can return several parts, and each is converted by itself.
    std::vector<Polygon> parts = boolean_polygon_pair(face, Polygon(), kBooleanUnion);
    if (report_error_handler(error)) return false;
    for (Polygon& polygon : parts) {
        // For axis 1 face x lies along z and face y along x, while the slab takes x before z. The
        // reflection and quarter turn exchange the two, so (3, 5) becomes (5, 3).
        if (e.axis == 1) {
            ErrorHandler transform_error;
            polygon.transform(Vector2i{0, 0}, 90.0, 1.0, true, transform_error);
            if (report_error_handler(transform_error)) return false;
        }
        // Decided for each part, so one list can mix meshes and slabs. A failure leaves earlier
        // entries in the list, which the caller then discards.
        if (polygon.holes.size() >= kMeshHoleCount) {
            if (!append_hole_meshes(list, polygon, e)) return false;
            continue;
        }
        Ref geometry = Ref::steal(polygon_geometry(polygon, e, angle));
        if (!geometry || PyList_Append(list, geometry.get()) < 0) return false;
    }
    return true;
}

// The package is silenced while it may refuse polyslabs; the level is restored on every outcome.
class SilencedSorvexLogger {
public:
    // Failing to read or set the level does not stop the conversion: the error is dropped, and an
    // empty `level_` tells the destructor that there is nothing to restore.
    SilencedSorvexLogger() {
        PendingException keep;
        level_ = Ref::steal(PyObject_GetAttrString(sorvex.py_logging, "level"));
        if (!level_) {
            PyErr_Clear();
            return;
        }
        Ref critical = Ref::steal(PyUnicode_FromString("CRITICAL"));
        if (!critical || PyObject_SetAttrString(sorvex.py_logging, "level", critical.get()) < 0) {
            PyErr_Clear();
            level_ = Ref();
        }
    }
    ~SilencedSorvexLogger() {
        if (!level_) return;
        PendingException keep;
        if (PyObject_SetAttrString(sorvex.py_logging, "level", level_.get()) < 0) PyErr_Clear();
    }

private:
    Ref level_;
};

// Meshes the whole face between its two offsets.
PyObject* fallback_mesh(Extruded& e) {
    ErrorHandler error;
    Polygon face = e.face->to_polygon(error);
    if (report_error_handler(error)) return nullptr;
    // The polyhedra need no medium, since their conversion reads just vertices and triangles.
    // Unlike in append_hole_meshes, an empty result is an error at any height.
    std::vector<std::shared_ptr<Polyhedron>> solids =
        mesh_between(offset_one(face, e.dilations[0]), offset_one(face, e.dilations[1]), e, std::shared_ptr<Medium>());
    if (solids.empty()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Error converting extruded structure to Sorvex geometry. You may try changing the default "
                        "tolerance.");
        return nullptr;
    }
    // The face coordinates are not exchanged on this path, so axis 1 needs a different order from
    // the one in append_hole_meshes.
    const VertexOrder order = e.axis == 0   ? VertexOrder::HeightFirst
                              : e.axis == 1 ? VertexOrder::FaceYHeightFaceX
                                            : VertexOrder::Keep;
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const std::shared_ptr<Polyhedron>& solid : solids) {
        reorder_vertices(*solid, order);
        Ref geometry = Ref::steal(polyhedron_to_sorvex_geometry(*solid));
        if (!geometry || PyList_Append(list.get(), geometry.get()) < 0) return nullptr;
    }
    return list.release();
}

// List items are borrowed, so a lone geometry gets a new reference and survives the release of the
// list.
PyObject* single_or_group(PyObject* list) {
    if (PyList_GET_SIZE(list) == 1) return Py_NewRef(PyList_GET_ITEM(list, 0));
    return make_geometry_group(list);
}

}  // namespace

PyObject* extruded_to_sorvex_geometry(Extruded& e) {
    if (!e.face) {
        PyErr_SetString(PyExc_RuntimeError, "Extruded structure has no face.");
        return nullptr;
    }
    const ExtrudedFrame frame(e);
    // Equal dilations mean upright walls; a rectangle with sloping walls goes on to the polyslabs.
    if (e.dilations[0] == e.dilations[1] && e.face->structure_type == StructureType::Rectangle) {
        return extruded_box(e, static_cast<const Rectangle&>(*e.face), frame);
    }
    if (e.face->structure_type == StructureType::Circle) {
        const Circle& c = static_cast<const Circle&>(*e.face);
        const bool circular = c.radius[0] == c.radius[1] && c.inner_radius[0] == c.inner_radius[1];
        // A dilated circle is still a circle, and different dilations at the two ends make a cone.
        // A dilated ellipse is no longer an ellipse, so ellipses qualify only without dilation.
        if (c.is_full() && ((e.dilations[0] == 0 && e.dilations[1] == 0) || circular)) {
            return extruded_cylinder(e, c, frame);
        }
    }
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    bool converted;
    {
        // The block restores the logger before the fallback runs, so messages from meshing are not
        // suppressed.
        SilencedSorvexLogger silenced;
        converted = polyslab_geometries(list.get(), e, frame.angle);
        if (!converted) PyErr_Clear();
    }
    // The fallback converts the whole face again, so its list replaces the old one and parts
    // finished before the failure do not appear twice.
    if (!converted) list = Ref::steal(fallback_mesh(e));
    if (!list) return nullptr;
    return single_or_group(list.get());
}

}  // namespace rindle::py
