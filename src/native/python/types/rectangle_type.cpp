/*
 * Exposes a native rectangle to Python as center, size and rotation. The constructor turns an
 * accepted mix of corners, center and size into two opposite corners in internal integer units,
 * then builds the rectangle from the box they span. Attribute getters convert the stored integers
 * to microns, and setters convert back and change the same shared rectangle in place. The setup
 * function, handed over by the registration at the end, fills the type object and also registers
 * the type as the Python side of its structure kind.
 */
#include "python/support/python.h"

#include <cmath>
#include <new>

#include "core/load_path.h"
#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

PyTypeObject rectangle_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_rectangle_object(const std::shared_ptr<Rectangle>& rectangle) {
    return get_wrapper(&rectangle_type, rectangle);
}

namespace {

// The cast is not checked at run time, so this must only be given a structure that really is a
// Rectangle; it is registered below for that structure kind alone.
RINDLE_LOAD_PATH PyObject* rectangle_wrap_structure(const std::shared_ptr<Structure>& structure) {
    return get_wrapper(&rectangle_type, std::static_pointer_cast<Rectangle>(structure));
}

bool rectangle_given(PyObject* object) { return object && object != Py_None; }

long long abs_value(long long v) { return v < 0 ? -v : v; }

int rectangle_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"corner1", "corner2", "center", "size", "rotation", nullptr};
    PyObject *corner1_object = nullptr, *corner2_object = nullptr, *center_object = nullptr, *size_object = nullptr;
    double rotation = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOOd:Rectangle", (char**)keywords, &corner1_object,
                                     &corner2_object, &center_object, &size_object, &rotation))
        return -1;
    if (!rectangle_given(corner1_object) && !rectangle_given(corner2_object) && !rectangle_given(size_object)) {
        PyErr_SetString(PyExc_ValueError,
                        "Not enough arguments for 'Rectangle': please provide at least one corner or 'size'.");
        return -1;
    }
    Vector2i corner1{}, corner2{}, center{}, size{};
    if (!parse_point_units(corner1_object, "corner1", corner1) ||
        !parse_point_units(corner2_object, "corner2", corner2) || !parse_point_units(center_object, "center", center) ||
        !parse_point_units(size_object, "size", size) || !finite_argument(rotation, "rotation"))
        return -1;
    // With the signs dropped, corner1 + size is the upper corner and corner2 - size the lower one:
    // a size of -4 acts as 4.
    size = Vector2i{abs_value(size[0]), abs_value(size[1])};

    // The corners that the arguments give; a corner beyond the coordinate range refuses the
    // argument that moved it there.
    const char* moved = "size";
    std::shared_ptr<Rectangle> rectangle;
    try {
        Vector2i p{}, q{};
        // size takes precedence, then corner1 over corner2. With size and corner1 given, corner2
        // and center have still been parsed, so a bad value raises, but they do not affect the
        // result.
        if (rectangle_given(size_object)) {
            if (rectangle_given(corner1_object)) {
                p = corner1;
                q = corner1 + size;
            } else if (rectangle_given(corner2_object)) {
                p = corner2 - size;
                q = corner2;
            } else {
                // An odd size cannot be halved evenly, so the extra unit goes to the lower side:
                // around center 0, size 5 spans -3 to 2, and size 4 spans -2 to 2. Without the
                // remainder term size 5 would shrink to 4.
                p = center - Vector2i{size[0] / 2 + size[0] % 2, size[1] / 2 + size[1] % 2};
                q = center + Vector2i{size[0] / 2, size[1] / 2};
            }
        } else if (rectangle_given(corner1_object) && rectangle_given(corner2_object)) {
            moved = "corner2";
            p = corner1;
            q = corner2;
        } else {
            moved = "center";
            p = rectangle_given(corner1_object) ? corner1 : corner2;
            // The missing corner is the given one mirrored through the center: with center 10 and
            // corner 4 it is 20 - 4 = 16.
            q = center + center - p;
        }
        // The corners may come in any order: (5, 1) and (2, 7) become the box from (2, 1) to (5,
        // 7).
        rectangle = make_rectangle(Box2i(component_min(p, q), component_max(p, q)), rotation);
    } catch (const CoordinateRangeError&) {
        // Handled here because only this scope knows which argument to name.
        PyErr_Format(PyExc_ValueError, "Argument '%s' is too large.", moved);
        return -1;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    return call_native_status([&]() -> int {
        attach_core(self, rectangle);
        return 0;
    });
}

PyObject* rectangle_get_mid(PyObject* self, void* closure) {
    Rectangle* rectangle = checked_core<Rectangle>(self);
    if (!rectangle) return nullptr;
    return PyFloat_FromDouble(from_internal(rectangle->center[(intptr_t)closure]));
}

int rectangle_set_mid(PyObject* self, PyObject* value, void* closure) {
    const std::shared_ptr<Rectangle> rectangle = held_core<Rectangle>(self);
    if (!rectangle) return -1;
    const int axis = (int)(intptr_t)closure;
    const char* name = axis == 0 ? "x_mid" : "y_mid";
    double number = 0.0;
    int64_t units = 0;
    if (!attribute_number(value, name, number) || !coordinate_to_units(number, name, units)) return -1;
    // Written only after both conversions succeed, so a rejected value leaves the center as it
    // was.
    rectangle->center[axis] = units;
    return 0;
}

// The array is built from a converted temporary, so writing to its elements does not move or
// resize the rectangle; assign the attribute instead.
PyObject* internal_vector_to_array(const Vector2i& value) { return vector2d_to_array(to_microns(value)); }

PyObject* rectangle_get_center(PyObject* self, void*) {
    Rectangle* rectangle = checked_core<Rectangle>(self);
    return rectangle ? internal_vector_to_array(rectangle->center) : nullptr;
}

int rectangle_set_center(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Rectangle> rectangle = held_core<Rectangle>(self);
    if (!rectangle) return -1;
    const Vector2d center = parse_vector2d(value, "center", true);
    // parse_vector2d returns a vector even on failure, so the pending exception is the sign of an
    // error and must be checked before the value is used.
    if (PyErr_Occurred() || !point_to_units(center, "center", rectangle->center)) return -1;
    return 0;
}

PyObject* rectangle_get_size(PyObject* self, void*) {
    Rectangle* rectangle = checked_core<Rectangle>(self);
    return rectangle ? internal_vector_to_array(rectangle->size) : nullptr;
}

int rectangle_set_size(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Rectangle> rectangle = held_core<Rectangle>(self);
    if (!rectangle) return -1;
    const Vector2d size = parse_vector2d(value, "size", true);
    // Converted into a temporary first, so the signs can be dropped before anything is stored and
    // a failure keeps the old size. The center is not touched: the rectangle grows or shrinks
    // around it.
    Vector2i internal{};
    if (PyErr_Occurred() || !point_to_units(size, "size", internal)) return -1;
    rectangle->size = Vector2i{abs_value(internal[0]), abs_value(internal[1])};
    return 0;
}

PyObject* rectangle_get_rotation(PyObject* self, void*) {
    Rectangle* rectangle = checked_core<Rectangle>(self);
    return rectangle ? PyFloat_FromDouble(rectangle->rotation) : nullptr;
}

int rectangle_set_rotation(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Rectangle> rectangle = held_core<Rectangle>(self);
    if (!rectangle) return -1;
    double rotation = 0.0;
    if (!attribute_number(value, "rotation", rotation)) return -1;
    // Stored as given, without reduction to one turn: 450 reads back as 450.
    rectangle->rotation = rotation;
    return 0;
}

PyMethodDef rectangle_methods[] = {
    RINDLE_ADD_GDS_PROPERTY_METHOD(Rectangle),
    RINDLE_STRUCTURE_METHODS_HEAD("Rectangle"),
    RINDLE_STRUCTURE_METHODS_TRANSFORMS("Rectangle"),
    RINDLE_STRUCTURE_METHOD_SVG("Rectangle"),
    {nullptr, nullptr, 0, nullptr},
};

// x_mid and y_mid share one getter and one setter; the last field tells them which axis to use, 0
// for x and 1 for y, so it must stay a valid index into center.
PyGetSetDef rectangle_getset[] = {
    RINDLE_BASE_GETSETS(Rectangle),
    RINDLE_STRUCTURE_BOUND_GETSETS,
    {"x_mid", rectangle_get_mid, rectangle_set_mid, "float: Bounding box center in the x axis.", (void*)0},
    {"y_mid", rectangle_get_mid, rectangle_set_mid, "float: Bounding box center in the y axis.", (void*)1},
    {"center", rectangle_get_center, rectangle_set_center, "ndarray: Center of the rectangle.", nullptr},
    {"size", rectangle_get_size, rectangle_set_size, "ndarray: Size of the rectangle.", nullptr},
    {"rotation", rectangle_get_rotation, rectangle_set_rotation, "float: Rotation angle of rectangle (in degrees).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup_rectangle_type(PyTypeObject& type) {
    init_wrapper_type<Rectangle>(
        type, "tessarindle.Rectangle",
        "Rectangle(corner1=None, corner2=None, center=None, size=None, rotation=0)\n--\n\nRectangular geometric "
        "object.\n\nArgs:\n    corner1 (ArrayLike): First corner coordinates.\n    corner2 (ArrayLike): Second corner "
        "coordinates.\n"
        "    center: Center of the rectangle.\n    size (ArrayLike): Rectangle dimensions.\n    rotation: Rotation "
        "angle (in "
        "degrees) around the center.");
    type.tp_init = rectangle_init;
    type.tp_methods = rectangle_methods;
    type.tp_getset = rectangle_getset;
    type.tp_richcompare = wrapper_richcompare<Rectangle>;
    register_structure_type(StructureType::Rectangle, &type, rectangle_wrap_structure, structure_core_of<Rectangle>);
}

TypeRegistration<Rectangle> rectangle_registration({.order = 24,
                                                    .attribute = "Rectangle",
                                                    .type = &rectangle_type,
                                                    .setup = setup_rectangle_type,
                                                    .kind = ObjectKind::Rectangle});

}  // namespace

}  // namespace rindle::py
