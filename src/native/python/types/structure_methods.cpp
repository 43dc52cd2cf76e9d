/*
 * Implements the Python methods and attributes shared by the 2D shape types: copying, measuring,
 * in-place transforms, and bounds or centres that move the shape when set. A table filled by
 * register_structure_type links each shape type to its Python type and its wrapping functions, so
 * a type must be registered before its objects are recognized. The shape_ functions receive a
 * ShapeOf function that finds the shape behind an object, and the structure_ functions are the
 * same operations with checked_structure in that role. Arguments are converted to integer database
 * units before the shape is touched, and results are converted back to microns. Core operations
 * report failure through an ErrorHandler, which is turned into a Python exception before a result
 * is used.
 */
#include "python/support/python.h"

#include "core/load_path.h"
#include "python/types/structure_methods.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/units.h"
#include "geometry/polygon.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/types/geometry_types.h"
#include "python/support/native_call.h"

namespace rindle::py {

namespace {

// One row of the registry. Null members mark a type that has not been registered, so each lookup
// tests them before use.
struct StructureTypeEntry {
    PyTypeObject* type = nullptr;
    StructureWrapperFunction wrap = nullptr;
    StructureCoreFunction core = nullptr;
};

// Indexed by the numeric value of StructureType, 0 to 3; the range checks in this file must change
// together with this size.
StructureTypeEntry structure_types[4];

const char* const kUnrecognized = "Unrecognized structure type.";

// The shape behind a wrapper, with the "Unrecognized structure type." error when there is none.
std::shared_ptr<Structure> checked_structure(PyObject* self) {
    std::shared_ptr<Structure> structure = get_structure_from_object(self);
    if (!structure) PyErr_SetString(PyExc_RuntimeError, kUnrecognized);
    return structure;
}

// A method must return a new reference, so self needs its own increment when it is handed back.
PyObject* new_self_reference(PyObject* self) {
    Py_INCREF(self);
    return self;
}

// The order matches the index used by box_value: 0 and 1 are the minimum corner, 2 and 3 the
// maximum. An even index is therefore on x and an odd one on y, which shape_set_bound relies on.
const char* const kBoundNames[] = {"x_min", "y_min", "x_max", "y_max"};
const char* const kMidNames[] = {"x_mid", "y_mid"};

// The index is not checked: a value other than 0, 1 or 2 reads y_max.
long long box_value(const Box2i& box, int index) {
    switch (index) {
        case 0: return box.min[0];
        case 1: return box.min[1];
        case 2: return box.max[0];
        default: return box.max[1];
    }
}

}  // namespace

// A type outside 0 to 3 is ignored without an error, and registering the same type again replaces
// its row.
void register_structure_type(StructureType structure_type, PyTypeObject* type, StructureWrapperFunction wrap,
                             StructureCoreFunction core) {
    const int index = static_cast<int>(structure_type);
    if (index < 0 || index > 3) return;
    structure_types[index] = StructureTypeEntry{type, wrap, core};
}

bool is_structure_object(PyObject* object) {
    if (!object) return false;
    for (const auto& entry : structure_types)
        if (entry.type && PyObject_TypeCheck(object, entry.type)) return true;
    return false;
}

// Subclasses of a registered type match too, and the first matching row decides. No error is set
// here when nothing matches; checked_structure adds one for callers that need it.
std::shared_ptr<Structure> get_structure_from_object(PyObject* object) {
    if (!object) return nullptr;
    for (const auto& entry : structure_types)
        if (entry.type && PyObject_TypeCheck(object, entry.type)) return entry.core(object);
    return nullptr;
}

RINDLE_LOAD_PATH PyObject* get_structure_object(const std::shared_ptr<Structure>& structure) {
    // A null shape is a valid input and becomes None, not an error.
    if (!structure) Py_RETURN_NONE;
    // (Before the type's function: the existing wrapper takes no copy of the pointer.)
    if (structure->wrapper) {
        // Returning the existing wrapper keeps object identity: asking twice for the same live
        // shape gives the same Python object. The caller receives its own reference.
        Py_INCREF(structure->wrapper);
        return structure->wrapper;
    }
    const int index = static_cast<int>(structure->structure_type);
    // The null test on wrap catches a tag that is in range but whose type was never registered.
    if (index < 0 || index > 3 || !structure_types[index].wrap) {
        PyErr_SetString(PyExc_RuntimeError, kUnrecognized);
        return nullptr;
    }
    return structure_types[index].wrap(structure);
}

bool attribute_number(PyObject* value, const char* name, double& out) {
    // Python passes a null value to a setter when the attribute is deleted, so del shape.x_min
    // ends in this TypeError.
    if (!value || !PyNumber_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a number.", name);
        return false;
    }
    out = PyFloat_AsDouble(value);
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and for a failure, so the pending
    // exception is what tells them apart.
    return !(out == -1.0 && PyErr_Occurred()) && finite_argument(out, name);
}

PyObject* structure_copy(PyObject* self, PyObject*) {
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Structure> structure = checked_structure(self);
        if (!structure) return nullptr;
        return get_structure_object(structure->copy());
    });
}

// Same result as structure_copy; the memo that copy.deepcopy passes is not read.
PyObject* structure_deepcopy(PyObject* self, PyObject*, PyObject*) { return structure_copy(self, nullptr); }

PyObject* structure_area(PyObject* self, PyObject*) {
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Structure> structure = checked_structure(self);
        if (!structure) return nullptr;
        ErrorHandler error;
        const ExactArea area = structure->area(error);
        // The area call has no failure value of its own, so the handler must be checked before the
        // number is used.
        if (report_error_handler(error)) return nullptr;
        return PyFloat_FromDouble(area.to_double() / 1e10);
    });
}

PyObject* structure_perimeter(PyObject* self, PyObject*) {
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Structure> structure = checked_structure(self);
        if (!structure) return nullptr;
        ErrorHandler error;
        const int64_t perimeter = structure->perimeter(error);
        if (report_error_handler(error)) return nullptr;
        return PyFloat_FromDouble(from_internal(perimeter));
    });
}

PyObject* structure_bounds(PyObject* self, PyObject*) { return shape_bounds(self, checked_structure); }

// Returns the minimum corner followed by the maximum corner. Each coordinate becomes a double
// before it is scaled, so the product is not cut to an integer.
PyObject* shape_bounds(PyObject* self, ShapeOf shape_of) {
    Box2i box;
    if (!measure_shape(self, shape_of, box)) return nullptr;
    return point_pair_to_tuple(double(box.min[0]) * kMicronsPerUnit, double(box.min[1]) * kMicronsPerUnit,
                               double(box.max[0]) * kMicronsPerUnit, double(box.max[1]) * kMicronsPerUnit);
}

PyObject* structure_to_polygon(PyObject* self, PyObject*) {
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Structure> structure = checked_structure(self);
        if (!structure) return nullptr;
        ErrorHandler error;
        auto polygon = std::make_shared<Polygon>(structure->to_polygon(error));
        // The polygon is wrapped only after this check, so the outcome of a failed conversion
        // never reaches Python.
        if (report_error_handler(error)) return nullptr;
        return get_polygon_object(polygon);
    });
}

// Everything is optional. The parser leaves the variables of omitted arguments untouched, so
// rotation and scaling keep the defaults of TransformArguments. On failure out may already be
// partly filled and must not be used.
bool parse_transform_arguments(PyObject* args, PyObject* kwargs, TransformArguments& out) {
    static const char* keywords[] = {"translation", "rotation", "scaling", "x_reflection", nullptr};
    PyObject* translation_object = nullptr;
    // The p format writes a C int, so the flag cannot be parsed straight into the bool member.
    int x_reflection = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Oddp:transform", (char**)keywords, &translation_object,
                                     &out.rotation, &out.scaling, &x_reflection))
        return false;
    out.x_reflection = x_reflection != 0;
    const Vector2d translation = parse_vector2d(translation_object, "translation", false);
    // parse_vector2d returns a plain vector with no success flag, so a failure shows only as a
    // pending exception.
    if (PyErr_Occurred()) return false;
    return point_to_units(translation, "translation", out.translation) && finite_argument(out.rotation, "rotation") &&
           finite_argument(out.scaling, "scaling");
}

// Unlike in parse_transform_arguments, the translation is required here, both by the format and by
// the flag given to parse_vector2d.
bool parse_translation_argument(PyObject* args, PyObject* kwargs, Vector2i& translation) {
    static const char* keywords[] = {"translation", nullptr};
    PyObject* translation_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:translate", (char**)keywords, &translation_object)) return false;
    const Vector2d value = parse_vector2d(translation_object, "translation", true);
    if (PyErr_Occurred()) return false;
    return point_to_units(value, "translation", translation);
}

// Shared by rotate and scale. The format must describe a double followed by an optional object,
// because the two output pointers are passed in that order; the keyword also serves as the name in
// error messages.
bool parse_number_and_center(PyObject* args, PyObject* kwargs, const char* format, const char* number_keyword,
                             double& number, Vector2i& center) {
    const char* keywords[] = {number_keyword, "center", nullptr};
    PyObject* center_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &number, &center_object)) return false;
    const Vector2d value = parse_vector2d(center_object, "center", false);
    if (PyErr_Occurred()) return false;
    return point_to_units(value, "center", center) && finite_argument(number, number_keyword);
}

// The two outputs are the end and the origin of the mirror axis. They get their defaults first and
// are overwritten only for arguments that were passed, so mirror() without arguments uses the axis
// from (0, 0) to (1, 0), the x axis.
bool parse_mirror_arguments(PyObject* args, PyObject* kwargs, bool origin_none_allowed, Vector2i& endpoint,
                            Vector2i& origin) {
    static const char* keywords[] = {"axis_endpoint", "axis_origin", nullptr};
    PyObject* endpoint_object = nullptr;
    PyObject* origin_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:mirror", (char**)keywords, &endpoint_object, &origin_object))
        return false;
    // An omitted endpoint is one database unit along +x; a passed endpoint must not be None.
    endpoint = Vector2i{1, 0};
    origin = Vector2i{0, 0};
    if (endpoint_object) {
        const Vector2d value = parse_vector2d(endpoint_object, "axis_endpoint", true);
        if (PyErr_Occurred() || !point_to_units(value, "axis_endpoint", endpoint)) return false;
    }
    if (origin_object) {
        // Here None counts as a missing value and is refused, unless the caller allows it with
        // origin_none_allowed.
        const Vector2d value = parse_vector2d(origin_object, "axis_origin", !origin_none_allowed);
        if (PyErr_Occurred() || !point_to_units(value, "axis_origin", origin)) return false;
    }
    return true;
}

namespace {

// Runs an in-place change all or nothing: it is tried on a copy first, so a change that fails
// part way (coordinates leaving the range, an error recorded) leaves the shape as it was. The
// change is deterministic, so the second run on the shape itself succeeds as the first did.
template <class Operation>
bool change_structure(Structure& structure, Operation operation) {
    ErrorHandler error;
    // The temporary copy lives until the end of this statement, which covers the whole trial run.
    // Since the operation is run twice, it must not consume or alter what it captures.
    operation(*structure.copy(), error);
    if (report_error_handler(error)) return false;
    // The handler can be reused because the check above found no error in it.
    operation(structure, error);
    return !report_error_handler(error);
}

// Runs an in-place operation on the shape and returns the object itself.
template <class Operation>
PyObject* modify_structure(PyObject* self, ShapeOf shape_of, Operation operation) {
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Structure> structure = shape_of(self);
        if (!structure) return nullptr;
        if (!change_structure(*structure, operation)) return nullptr;
        // Returning self lets calls be chained, as in shape.translate(...).rotate(...).
        return new_self_reference(self);
    });
}

}  // namespace

// The arguments are parsed before the shape is looked up, so a bad argument is reported first and
// leaves the shape untouched. The other in-place methods below keep the same order.
PyObject* shape_transform(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of) {
    TransformArguments a;
    if (!parse_transform_arguments(args, kwargs, a)) return nullptr;
    return modify_structure(self, shape_of, [&](Structure& s, ErrorHandler& error) {
        s.transform(a.translation, a.rotation, a.scaling, a.x_reflection, error);
    });
}

PyObject* shape_translate(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of) {
    Vector2i translation{};
    if (!parse_translation_argument(args, kwargs, translation)) return nullptr;
    return modify_structure(self, shape_of,
                            [&](Structure& s, ErrorHandler& error) { s.translate(translation, error); });
}

PyObject* shape_rotate(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of) {
    double rotation = 0.0;
    Vector2i center{};
    // The number is required and the center optional; the text after the colon is the method name
    // Python puts in argument errors.
    if (!parse_number_and_center(args, kwargs, "d|O:rotate", "rotation", rotation, center)) return nullptr;
    return modify_structure(self, shape_of,
                            [&](Structure& s, ErrorHandler& error) { s.rotate(rotation, center, error); });
}

PyObject* shape_scale(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of) {
    double scaling = 1.0;
    Vector2i center{};
    if (!parse_number_and_center(args, kwargs, "d|O:scale", "scaling", scaling, center)) return nullptr;
    return modify_structure(self, shape_of,
                            [&](Structure& s, ErrorHandler& error) { s.scale(scaling, center, error); });
}

PyObject* shape_mirror(PyObject* self, PyObject* args, PyObject* kwargs, ShapeOf shape_of) {
    Vector2i endpoint{}, origin{};
    // The false means that an axis_origin passed as None is refused; leaving it out selects the
    // origin (0, 0).
    if (!parse_mirror_arguments(args, kwargs, false, endpoint, origin)) return nullptr;
    return modify_structure(self, shape_of,
                            [&](Structure& s, ErrorHandler& error) { s.mirror(endpoint, origin, error); });
}

PyObject* structure_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_transform(self, args, kwargs, checked_structure);
}

PyObject* structure_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_translate(self, args, kwargs, checked_structure);
}

PyObject* structure_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_rotate(self, args, kwargs, checked_structure);
}

PyObject* structure_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_scale(self, args, kwargs, checked_structure);
}

PyObject* structure_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_mirror(self, args, kwargs, checked_structure);
}

PyObject* structure_repr_svg(PyObject* self, PyObject*) {
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Structure> structure = checked_structure(self);
        if (!structure) return nullptr;
        ErrorHandler error;
        const std::string svg = structure->to_svg("", false, error);
        if (report_error_handler(error)) return nullptr;
        return text_to_str(svg);
    });
}

// The box is assigned before the handler is checked, so its content must not be used when this
// returns false.
bool measure_shape(PyObject* self, ShapeOf shape_of, Box2i& box) {
    return call_native_or<bool>(false, [&]() -> bool {
        std::shared_ptr<Structure> structure = shape_of(self);
        if (!structure) return false;
        ErrorHandler error;
        box = structure->bounds(error);
        return !report_error_handler(error);
    });
}

namespace {

// Moves the shape along one axis so that reference(bounds) becomes the value set (in um); the
// shape stays as it was when its bounds cannot be measured.
template <class Reference>
int move_to_value(PyObject* self, ShapeOf shape_of, PyObject* value, const char* name, int axis, Reference reference) {
    double number = 0.0;
    int64_t target = 0;
    // The value is checked and converted first, so a bad one fails with -1, the error result of a
    // setter, before the shape is looked up.
    if (!attribute_number(value, name, number) || !coordinate_to_units(number, name, target)) return -1;
    return call_native_status([&]() -> int {
        std::shared_ptr<Structure> structure = shape_of(self);
        if (!structure) return -1;
        ErrorHandler error;
        const Box2i box = structure->bounds(error);
        if (report_error_handler(error)) return -1;
        // A move from one end of the range to the other is longer than any int64: it is made
        // in two halves, each of which keeps the shape between its old and its new place.
        const __int128 shift = (__int128)target - reference(box);
        // The difference is held in 128 bits because it may not fit in 64. A shift of 30 fits,
        // giving first = 0 and second = 30. A shift of 2^63 + 1 does not: first = 2^62 after
        // truncation, and second takes the remaining 2^62 + 1, so no unit is lost.
        const bool fits = shift >= INT64_MIN && shift <= INT64_MAX;
        const int64_t first = fits ? 0 : static_cast<int64_t>(shift / 2);
        const int64_t second = static_cast<int64_t>(shift - first);
        auto along = [axis](int64_t d) { return axis == 0 ? Vector2i{d, 0} : Vector2i{0, d}; };
        // Both halves belong to one operation, so the trial on the copy covers the full move and a
        // failure in the second half cannot leave the shape halfway.
        bool ok = change_structure(*structure, [&](Structure& s, ErrorHandler& e) {
            if (first != 0) s.translate(along(first), e);
            s.translate(along(second), e);
        });
        return ok ? 0 : -1;
    });
}

}  // namespace

PyObject* shape_get_bound(PyObject* self, int index, ShapeOf shape_of) {
    Box2i box;
    if (!measure_shape(self, shape_of, box)) return nullptr;
    return PyFloat_FromDouble(from_internal(box_value(box, index)));
}

// Setting a bound moves the whole shape and keeps its size. Example: for a shape from x = 2 to x =
// 5, setting x_max (index 2, so axis 0) to 10 shifts it by 5, to 7 through 10.
int shape_set_bound(PyObject* self, PyObject* value, int index, ShapeOf shape_of) {
    return move_to_value(self, shape_of, value, kBoundNames[index], index % 2,
                         [&](const Box2i& box) { return box_value(box, index); });
}

PyObject* shape_get_box_mid(PyObject* self, int axis, ShapeOf shape_of) {
    Box2i box;
    if (!measure_shape(self, shape_of, box)) return nullptr;
    // Converting to double before adding avoids integer overflow for far coordinates and keeps
    // half units: bounds of 0 and 3 units give a middle of 1.5 units.
    return PyFloat_FromDouble((double(box.min[axis]) + double(box.max[axis])) * 0.5 / kUnitsPerMicron);
}

// The middle is a whole number of units here, with a half dropped towards zero. For bounds of 0
// and 3 units the reference is 1, so a target of 10 units shifts by 9, to 9 through 12. The sum is
// taken in 128 bits so that it cannot overflow.
int shape_set_box_mid(PyObject* self, PyObject* value, int axis, ShapeOf shape_of) {
    return move_to_value(self, shape_of, value, kMidNames[axis], axis, [&](const Box2i& box) {
        return static_cast<int64_t>(((__int128)box.min[axis] + box.max[axis]) / 2);
    });
}

// The closure is not a pointer to data but the index itself, 0 to 3 in the order of kBoundNames,
// stored in the pointer value.
PyObject* structure_get_bound(PyObject* self, void* closure) {
    return shape_get_bound(self, (int)(intptr_t)closure, checked_structure);
}

int structure_set_bound(PyObject* self, PyObject* value, void* closure) {
    return shape_set_bound(self, value, (int)(intptr_t)closure, checked_structure);
}

// The closure holds the axis, 0 for x or 1 for y. It indexes the corner arrays and, in the setter,
// kMidNames without a check, so no other value may be passed.
PyObject* structure_get_box_mid(PyObject* self, void* closure) {
    return shape_get_box_mid(self, (int)(intptr_t)closure, checked_structure);
}

int structure_set_box_mid(PyObject* self, PyObject* value, void* closure) {
    return shape_set_box_mid(self, value, (int)(intptr_t)closure, checked_structure);
}

}  // namespace rindle::py
