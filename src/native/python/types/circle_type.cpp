/*
 * Defines the Python type that wraps a core circle, which also covers ellipses, rings and sectors.
 * The registration at the end hands over the type object and the function that fills its slots.
 * Construction parses and checks the arguments before it builds a core object and attaches it;
 * getters then read that core, and setters convert and check a value, drop the cached results and
 * only then write the field. Lengths are integers in internal units inside the core and microns in
 * Python. The inner radius must stay below the outer one on both axes, which __init__ and both
 * radius setters check.
 */
#include "python/support/python.h"

#include <cmath>

#include "core/load_path.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

// Only the object header is set here. The address can already be taken by the functions below,
// while setup_circle_type fills in the slots later.
PyTypeObject circle_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_circle_object(const std::shared_ptr<Circle>& circle) { return get_wrapper(&circle_type, circle); }

namespace {

const char* const kInnerRadiusError = "Inner radius larger or equal to outer radius.";

// The cast is unchecked, so the structure must really be a Circle; setup_circle_type registers
// this function under StructureType::Circle for that reason.
RINDLE_LOAD_PATH PyObject* wrap_structure(const std::shared_ptr<Structure>& structure) {
    return get_wrapper(&circle_type, std::static_pointer_cast<Circle>(structure));
}

// A radius given as one number or a pair, in internal units.
bool parse_radius_units(PyObject* object, const char* name, bool required, Vector2i& out) {
    // The parser returns its vector by value and has no status to test, so failure shows only as a
    // pending exception. No exception may therefore be pending on entry, or a good radius would be
    // refused.
    const Vector2d um = parse_vector2d_or_scalar(object, name, required);
    return !PyErr_Occurred() && point_to_units(um, name, out);
}

// A radius below zero is refused with the value given; false with ValueError pending.
bool radius_not_negative(const Vector2i& radius, PyObject* given, const char* name) {
    // The test uses the converted integers, while the message quotes the Python value as the
    // caller wrote it.
    if (radius[0] >= 0 && radius[1] >= 0) return true;
    PyErr_Format(PyExc_ValueError, "'%s' must not be negative, got %R.", name, given);
    return false;
}

// Strict on each axis separately: inner (4, 3) in outer (5, 3) is refused because 3 < 3 fails,
// although 4 < 5 holds. An outer radius of 0 with an inner radius of 0 is refused the same way.
bool inner_below_outer(const Vector2i& inner, const Vector2i& outer) {
    return inner[0] < outer[0] && inner[1] < outer[1];
}

int circle_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"radius", "center", "inner_radius", "sector", "rotation", "min_evals", nullptr};
    PyObject *radius_object = nullptr, *center_object = nullptr, *inner_object = nullptr, *sector_object = nullptr;
    double rotation = 0.0;
    int min_evals = 0;
    // Only the radius is required. Arguments left out keep the values set above, null for the
    // objects and zero for the numbers. The object pointers are borrowed, so no return path has to
    // release them.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOdi:Circle", (char**)keywords, &radius_object, &center_object,
                                     &inner_object, &sector_object, &rotation, &min_evals))
        return -1;
    Vector2i radius{}, center{}, inner{};
    if (!parse_radius_units(radius_object, "radius", true, radius) ||
        !parse_point_units(center_object, "center", center) ||
        !parse_radius_units(inner_object, "inner_radius", false, inner))
        return -1;
    const Vector2d sector = parse_vector2d(sector_object, "sector", false);
    // The pending exception is tested first, because the components mean nothing when the parse
    // failed.
    if (PyErr_Occurred() || !finite_argument(sector[0], "sector") || !finite_argument(sector[1], "sector") ||
        !finite_argument(rotation, "rotation"))
        return -1;
    // Comes before the comparison with the inner radius: for a radius of -1 and no hole, 0 < -1
    // fails too, and the message would blame the inner radius.
    if (!radius_not_negative(radius, radius_object, "radius")) return -1;
    if (!inner_below_outer(inner, radius)) {
        PyErr_SetString(PyExc_ValueError, kInnerRadiusError);
        return -1;
    }
    // Clamped before the cast, since -5 would otherwise wrap to 4294967291 as a uint32_t.
    const uint32_t evals = min_evals < 0 ? 0u : uint32_t(min_evals);
    return call_native_status([&]() -> int {
        // Runs only after every check has passed, so a failed __init__ leaves the wrapper's
        // previous core in place. A repeated __init__ replaces the core, and attach_core unlinks
        // the old one first.
        attach_core(self, std::make_shared<Circle>(radius, inner, center, sector, rotation, evals));
        return 0;
    });
}

// A float when both components are equal, else an array of the two.
PyObject* radius_value(const Vector2i& radius) {
    // The stored integers are compared, so no rounding of microns can make a round shape look
    // elliptical.
    if (radius[0] == radius[1]) return PyFloat_FromDouble(from_internal(radius[0]));
    return vector2d_to_array(to_microns(radius));
}

PyObject* circle_get_mid(PyObject* self, void* closure) {
    Circle* circle = checked_core<Circle>(self);
    if (!circle) return nullptr;
    // The closure pointer is not an address but the axis index, 0 or 1, given in circle_getset.
    return PyFloat_FromDouble(from_internal(circle->center[(intptr_t)closure]));
}

int circle_set_mid(PyObject* self, PyObject* value, void* closure) {
    // A shared pointer, where the getters use a raw one, keeps this circle alive until the setter
    // ends. Converting a value may run Python code, which could call __init__ again and replace
    // the wrapper's core.
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    const int axis = (int)(intptr_t)closure;
    const char* name = axis == 0 ? "x_mid" : "y_mid";
    double number = 0.0;
    int64_t units = 0;
    if (!attribute_number(value, name, number) || !coordinate_to_units(number, name, units)) return -1;
    // Reached only once the value is accepted, so a refused value leaves the center and the cache
    // as they were. The setters that move the circle call clear_polygon_cache; those that change
    // its shape or its evaluation count call clear_cache.
    circle->clear_polygon_cache();
    circle->center[axis] = units;
    return 0;
}

PyObject* circle_get_radius(PyObject* self, void*) {
    Circle* circle = checked_core<Circle>(self);
    return circle ? radius_value(circle->radius) : nullptr;
}

int circle_set_radius(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    Vector2i radius{};
    if (!parse_radius_units(value, "radius", true, radius) || !radius_not_negative(radius, value, "radius")) return -1;
    // The new radius is compared with the current inner radius, so the order of assignments
    // matters. To take a ring from radii 5 and 2 to 1.5 and 1, set inner_radius first; to take it
    // to 10 and 6, set radius first.
    if (!inner_below_outer(circle->inner_radius, radius)) {
        PyErr_SetString(PyExc_ValueError, kInnerRadiusError);
        return -1;
    }
    circle->clear_cache();
    circle->radius = radius;
    return 0;
}

PyObject* circle_get_inner_radius(PyObject* self, void*) {
    Circle* circle = checked_core<Circle>(self);
    return circle ? radius_value(circle->inner_radius) : nullptr;
}

int circle_set_inner_radius(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    Vector2i inner{};
    if (!parse_radius_units(value, "inner_radius", true, inner)) return -1;
    // The mirror of the check in circle_set_radius: here the outer radius is the stored one and
    // the inner radius is new.
    if (!inner_below_outer(inner, circle->radius)) {
        PyErr_SetString(PyExc_ValueError, kInnerRadiusError);
        return -1;
    }
    circle->clear_cache();
    circle->inner_radius = inner;
    return 0;
}

PyObject* circle_get_center(PyObject* self, void*) {
    Circle* circle = checked_core<Circle>(self);
    if (!circle) return nullptr;
    // The array is made from converted values, so changing it in place does not move the circle; a
    // new center has to be assigned.
    return vector2d_to_array(to_microns(circle->center));
}

int circle_set_center(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    const Vector2d center = parse_vector2d(value, "center", true);
    Vector2i units{};
    if (PyErr_Occurred() || !point_to_units(center, "center", units)) return -1;
    circle->clear_polygon_cache();
    circle->center = units;
    return 0;
}

PyObject* circle_get_sector(PyObject* self, void*) {
    Circle* circle = checked_core<Circle>(self);
    return circle ? vector2d_to_array(circle->sector) : nullptr;
}

int circle_set_sector(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    const Vector2d sector = parse_vector2d(value, "sector", true);
    if (PyErr_Occurred() || !finite_argument(sector[0], "sector") || !finite_argument(sector[1], "sector")) return -1;
    circle->clear_cache();
    // The sector goes through a method of the core, where the other setters write the member
    // directly, so a later read gives what that method stored.
    circle->set_sector(sector[0], sector[1]);
    return 0;
}

PyObject* circle_get_rotation(PyObject* self, void*) {
    Circle* circle = checked_core<Circle>(self);
    return circle ? PyFloat_FromDouble(circle->rotation) : nullptr;
}

int circle_set_rotation(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    double rotation = 0.0;
    if (!attribute_number(value, "rotation", rotation)) return -1;
    circle->clear_cache();
    circle->rotation = rotation;
    return 0;
}

PyObject* circle_get_min_evals(PyObject* self, void*) {
    Circle* circle = checked_core<Circle>(self);
    return circle ? PyLong_FromUnsignedLong(circle->min_evals) : nullptr;
}

int circle_set_min_evals(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Circle> circle = held_core<Circle>(self);
    if (!circle) return -1;
    // Python passes null for a deletion, which must be refused before the conversion below reads
    // the value.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Attribute 'min_evals' cannot be deleted.");
        return -1;
    }
    const long long evals = PyLong_AsLongLong(value);
    // -1 is both a valid number and the error mark, so only a pending exception tells them apart.
    // A genuine -1 goes on and becomes 0.
    if (evals == -1 && PyErr_Occurred()) return -1;
    circle->clear_cache();
    // Zero and negative counts are stored as 0, so the cast to unsigned sees positive numbers
    // only; those pass through bounded_evaluations to fit the field.
    circle->min_evals = evals <= 0 ? 0u : bounded_evaluations(uint64_t(evals));
    return 0;
}

// CPython reads the table up to the null entry, which must stay last.
PyMethodDef circle_methods[] = {
    RINDLE_ADD_GDS_PROPERTY_METHOD(Circle),
    RINDLE_STRUCTURE_METHODS_HEAD("Circle"),
    RINDLE_STRUCTURE_METHODS_TRANSFORMS("Circle"),
    RINDLE_STRUCTURE_METHOD_SVG("Circle"),
    {nullptr, nullptr, 0, nullptr},
};

// x_mid and y_mid share one getter and one setter; the last field of each row passes the axis
// index that tells them apart.
PyGetSetDef circle_getset[] = {
    RINDLE_BASE_GETSETS(Circle),
    RINDLE_STRUCTURE_BOUND_GETSETS,
    {"x_mid", circle_get_mid, circle_set_mid, "float: Bounding box center in the x axis.", (void*)0},
    {"y_mid", circle_get_mid, circle_set_mid, "float: Bounding box center in the y axis.", (void*)1},
    {"radius", circle_get_radius, circle_set_radius,
     "float | NDArray[np.float64]: Circle radius: a float for a round circle, the two semi-axes for an ellipse.",
     nullptr},
    {"center", circle_get_center, circle_set_center, "ndarray: Center of the circle.", nullptr},
    {"inner_radius", circle_get_inner_radius, circle_set_inner_radius,
     "float | NDArray[np.float64]: Inner radius of a ring: a float when round, the two semi-axes when elliptical.",
     nullptr},
    {"sector", circle_get_sector, circle_set_sector, "ndarray: Initial and final angles of a circular sector.",
     nullptr},
    {"rotation", circle_get_rotation, circle_set_rotation, "float: Rotation angle of an elliptical shape (in degrees).",
     nullptr},
    {"min_evals", circle_get_min_evals, circle_set_min_evals,
     "int: Minimal number of points used to convert arcs in this shape to polygonal lines.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup_circle_type(PyTypeObject& type) {
    // Sets the generic slots, among them a tp_new that leaves the core pointer empty until
    // circle_init attaches one. The type cannot be subclassed from Python, as `subclassable` keeps
    // its default of false. CPython takes the part of the doc text before "--" as the call
    // signature, so it must match the keywords in circle_init.
    init_wrapper_type<Circle>(
        type, "tessarindle.Circle",
        "Circle(radius, center=(0, 0), inner_radius=None, sector=(0, 0), rotation=0, min_evals=0)\n--\n\nCircular "
        "primitives including circles, ellipses, rings and sectors.\n\nArgs:\n    radius (float | ArrayLike): Circle "
        "radius or pair "
        "of ellipse radii.\n    center: Center of the shape.\n    inner_radius (float | ArrayLike): Radius (or radii) "
        "of the hole of "
        "a ring.\n    sector (ArrayLike): Initial and final angles (in degrees) of a sector.\n    rotation: Rotation "
        "angle "
        "(in degrees) of the shape's axes.\n    min_evals: Minimal number of points used to convert arcs in this "
        "shape to polygonal lines.");
    type.tp_init = circle_init;
    type.tp_methods = circle_methods;
    type.tp_getset = circle_getset;
    type.tp_richcompare = wrapper_richcompare<Circle>;
    register_structure_type(StructureType::Circle, &type, wrap_structure, structure_core_of<Circle>);
}

// A namespace-scope object, so its constructor runs during static initialization; the slots are
// filled by the setup function it is given.
TypeRegistration<Circle> circle_registration(
    {.order = 1, .attribute = "Circle", .type = &circle_type, .setup = setup_circle_type, .kind = ObjectKind::Circle});

}  // namespace

}  // namespace rindle::py
