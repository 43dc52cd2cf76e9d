#pragma once
// Methods shared by the Python types of the 2D structures (Rectangle, Circle, Polygon, Path):
// they reach the shape only through the Structure interface.
#include <memory>

#include "core/vector.h"
#include "geometry/structure.h"
#include "python/support/python.h"
#include "python/support/wrapper.h"

namespace rindle::py {

// The wrapper function and type of one structure class; each type registers itself. The function
// makes the wrapper of a structure of its class that has none, taking one copy of the pointer.
using StructureWrapperFunction = PyObject* (*)(const std::shared_ptr<Structure>& structure);
using StructureCoreFunction = std::shared_ptr<Structure> (*)(PyObject* object);
void register_structure_type(StructureType structure_type, PyTypeObject* type, StructureWrapperFunction wrap,
                             StructureCoreFunction core);

template <class T>
std::shared_ptr<Structure> structure_core_of(PyObject* object) {
    return core_of<T>(object);
}

// The wrapper's shared pointer when the object is one of the structure types, else empty.
std::shared_ptr<Structure> get_structure_from_object(PyObject* object);
// A new reference to the Python wrapper of any structure; RuntimeError
// "Unrecognized structure type." for an unknown class.
PyObject* get_structure_object(const std::shared_ptr<Structure>& structure);
// True when the object is an instance of one of the registered structure types.
bool is_structure_object(PyObject* object);

// Argument parsers of the transform methods, shared with the other transformable types.
// Points are read in micrometres and returned in internal units.
struct TransformArguments {
    Vector2i translation{0, 0};
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
};
// "|Oddp:transform": translation (None: the origin), rotation, scaling, x_reflection; the rotation
// and the scaling must be finite.
bool parse_transform_arguments(PyObject* args, PyObject* kwargs, TransformArguments& out);
// "O:translate": the translation, required.
bool parse_translation_argument(PyObject* args, PyObject* kwargs, Vector2i& translation);
// rotate ("d|O:rotate") and scale ("d|O:scale"): a finite number and a center (None: the origin).
bool parse_number_and_center(PyObject* args, PyObject* kwargs, const char* format, const char* number_keyword,
                             double& number, Vector2i& center);
// "|OO:mirror": an omitted endpoint is (1, 0) in database units, an omitted origin (0, 0); an
// endpoint passed as None is a TypeError, and so is an origin unless origin_none_allowed.
bool parse_mirror_arguments(PyObject* args, PyObject* kwargs, bool origin_none_allowed, Vector2i& endpoint,
                            Vector2i& origin);

PyObject* structure_copy(PyObject* self, PyObject* unused);
PyObject* structure_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_area(PyObject* self, PyObject* unused);
PyObject* structure_perimeter(PyObject* self, PyObject* unused);
PyObject* structure_bounds(PyObject* self, PyObject* unused);
PyObject* structure_to_polygon(PyObject* self, PyObject* unused);
PyObject* structure_transform(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_translate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_rotate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_scale(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_mirror(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_repr_svg(PyObject* self, PyObject* unused);

// Bounding-box attributes; the closure is the bound's index (0 min x, 1 min y, 2 max x, 3 max y).
PyObject* structure_get_bound(PyObject* self, void* closure);
int structure_set_bound(PyObject* self, PyObject* value, void* closure);
// x_mid / y_mid from the middle of the bounding box (closure 0 for x, 1 for y).
PyObject* structure_get_box_mid(PyObject* self, void* closure);
int structure_set_box_mid(PyObject* self, PyObject* value, void* closure);

// A number for the attribute `name` as a double; TypeError "'<name>' must be a number." otherwise,
// ValueError "Argument '<name>' must be a finite number." for NaN and infinities.
bool attribute_number(PyObject* value, const char* name, double& out);

// The same measures and transforms for types that hold a shape (terminals): `shape_of` gives the
// shape of `self`, or null with a Python exception set. Transforms return `self`.
using ShapeOf = std::shared_ptr<Structure> (*)(PyObject* self);
PyObject* shape_bounds(PyObject* self, ShapeOf shape_of);
PyObject* shape_transform(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of);
PyObject* shape_translate(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of);
PyObject* shape_rotate(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of);
PyObject* shape_scale(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of);
PyObject* shape_mirror(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of);
PyObject* shape_get_bound(PyObject* self, int index, ShapeOf shape_of);
int shape_set_bound(PyObject* self, PyObject* value, int index, ShapeOf shape_of);
PyObject* shape_get_box_mid(PyObject* self, int axis, ShapeOf shape_of);
int shape_set_box_mid(PyObject* self, PyObject* value, int axis, ShapeOf shape_of);
// The shape's bounds through a fresh status record; false with a Python exception set on failure.
bool measure_shape(PyObject* self, ShapeOf shape_of, Box2i& box);

}  // namespace rindle::py

// Method table entries, in the order every structure type lists them.
#define RINDLE_STRUCTURE_METHODS_HEAD(TypeName)                                                                       \
    {"copy", (PyCFunction)::rindle::py::structure_copy, METH_NOARGS,                                                  \
     "copy($self)\n--\n\nCreate a copy of this structure.\n\nReturns:\n    " TypeName ": New copy of this " TypeName  \
     "."},                                                                                                            \
        {"__copy__", (PyCFunction)::rindle::py::structure_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."}, \
        {"__deepcopy__", (PyCFunction)(void (*)(void))::rindle::py::structure_deepcopy, METH_VARARGS | METH_KEYWORDS, \
         "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},                                                         \
        {"area", (PyCFunction)::rindle::py::structure_area, METH_NOARGS,                                              \
         "area($self)\n--\n\nStructure area.\n\nReturns:\n    float: Area of the " TypeName                           \
         " in square micrometers."},                                                                                  \
        {"perimeter", (PyCFunction)::rindle::py::structure_perimeter, METH_NOARGS,                                    \
         "perimeter($self)\n--\n\nStructure perimeter.\n\nReturns:\n    float: Perimeter of the " TypeName "."},      \
        {"bounds", (PyCFunction)::rindle::py::structure_bounds, METH_NOARGS,                                          \
         "bounds($self)\n--\n\nCalculate the structure bounds\n\nReturns:\n    tuple[ndarray, ndarray]: The "         \
         "lower-left and upper-right "                                                                                \
         "corners "                                                                                                   \
         "of the bounding box of the " TypeName ": ((min_x, min_y), (max_x, max_y))."},                               \
    {                                                                                                                 \
        "to_polygon", (PyCFunction)::rindle::py::structure_to_polygon, METH_NOARGS,                                   \
            "to_polygon($self)\n--\n\nCreate a Polygon from this structure.\n\nReturns:\n    Polygon: Polygon "       \
            "representation "                                                                                         \
            "of "                                                                                                     \
            "this " TypeName "."                                                                                      \
    }

#define RINDLE_STRUCTURE_METHODS_TRANSFORMS(TypeName)                                                                 \
    {"transform", (PyCFunction)(void (*)(void))::rindle::py::structure_transform, METH_VARARGS | METH_KEYWORDS,       \
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\nApply a transformation " \
     "to this structure:\n\n    T(x) = translation + rotation(scaling * x_reflection(x))\n\nArgs:\n"                  \
     "    translation: Coordinate pair used as translation vector.\n    rotation: Rotation angle (in "                \
     "degrees).\n    scaling: Magnification factor.\n    x_reflection: Mirror across the horizontal axis.\n\n"        \
     "Returns:\n    This " TypeName "."},                                                                             \
        {"translate", (PyCFunction)(void (*)(void))::rindle::py::structure_translate, METH_VARARGS | METH_KEYWORDS,   \
         "translate($self, translation)\n--\n\nTranslate this structure.\n\nArgs:\n    translation: Coordinate pair " \
         "used as translation vector.\n\nReturns:\n    This " TypeName "."},                                          \
        {"rotate", (PyCFunction)(void (*)(void))::rindle::py::structure_rotate, METH_VARARGS | METH_KEYWORDS,         \
         "rotate($self, rotation, center=(0, 0))\n--\n\nRotate this structure.\n\nArgs:\n    rotation: Rotation "     \
         "angle "                                                                                                     \
         "(in degrees).\n    center: Center of rotation.\n\nReturns:\n    This " TypeName "."},                       \
        {"scale", (PyCFunction)(void (*)(void))::rindle::py::structure_scale, METH_VARARGS | METH_KEYWORDS,           \
         "scale($self, scaling, center=(0, 0))\n--\n\nScale this structure.\n\nArgs:\n    scaling: Magnification "    \
         "factor.\n    center: Center of scaling.\n\nReturns:\n    This " TypeName "."},                              \
    {                                                                                                                 \
        "mirror", (PyCFunction)(void (*)(void))::rindle::py::structure_mirror, METH_VARARGS | METH_KEYWORDS,          \
            "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\nMirror this structure.\n\nArgs:\n"        \
            "    axis_endpoint: Mirror axis endpoint.\n    axis_origin: Mirror axis origin.\n\nReturns:\n    "        \
            "This " TypeName "."                                                                                      \
    }

#define RINDLE_STRUCTURE_METHOD_SVG(TypeName)                                                                \
    {                                                                                                        \
        "_repr_svg_", (PyCFunction)::rindle::py::structure_repr_svg, METH_NOARGS,                            \
            "_repr_svg_($self)\n--\n\nReturn an SVG representation of this structure.\n\nReturns:\n    SVG " \
            "representation of this " TypeName "."                                                           \
    }

#define RINDLE_STRUCTURE_BOUND_GETSETS                                                  \
    {"x_min", ::rindle::py::structure_get_bound, ::rindle::py::structure_set_bound,     \
     "float: Lower bound in the x axis.", (void*)0},                                    \
        {"y_min", ::rindle::py::structure_get_bound, ::rindle::py::structure_set_bound, \
         "float: Lower bound in the y axis.", (void*)1},                                \
        {"x_max", ::rindle::py::structure_get_bound, ::rindle::py::structure_set_bound, \
         "float: Upper bound in the x axis.", (void*)2},                                \
    {                                                                                   \
        "y_max", ::rindle::py::structure_get_bound, ::rindle::py::structure_set_bound,  \
            "float: Upper bound in the y axis.", (void*)3                               \
    }

#define RINDLE_STRUCTURE_BOX_MID_GETSETS                                                   \
    {"x_mid", ::rindle::py::structure_get_box_mid, ::rindle::py::structure_set_box_mid,    \
     "float: Bounding box center in the x axis.", (void*)0},                               \
    {                                                                                      \
        "y_mid", ::rindle::py::structure_get_box_mid, ::rindle::py::structure_set_box_mid, \
            "float: Bounding box center in the y axis.", (void*)1                          \
    }
