/*
 * Binds the native Polygon to Python as a mutable type. Incoming coordinates are parsed to
 * doubles, converted to integer units as Rings and assembled into a separate Polygon, which must
 * pass validate() before the wrapped one is touched. The constructor then attaches that new
 * polygon, while the property setters move its rings into the existing one. Failures travel as a
 * pending Python exception, so several helpers must be followed by PyErr_Occurred() instead of a
 * test of their result. The registration object at the end passes the setup function that fills in
 * the type object.
 */
#include "python/support/python.h"

#include <cstring>

#include "core/load_path.h"
#include "core/units.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

PyTypeObject polygon_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_polygon_object(const std::shared_ptr<Polygon>& polygon) { return get_wrapper(&polygon_type, polygon); }
PyObject* get_polygon_object(std::shared_ptr<Polygon>&& polygon) {
    // The parameter has a name and so is an lvalue here; without std::move the shared_ptr would be
    // passed on as an lvalue.
    return get_wrapper(&polygon_type, std::move(polygon));
}

namespace {

const char* const kCreatedInvalid =
    "Created polygon is invalid. Make sure the exterior boundary and holes are non-degenerate and that all holes "
    "are inside the exterior boundary.";
const char* const kInvalid =
    "Polygon is invalid. Make sure the exterior boundary and holes are non-degenerate and that all holes are inside "
    "the exterior boundary.";

// The static cast checks nothing, so the structure must really be a Polygon. That holds because
// setup_polygon_type registers this function under StructureType::Polygon.
RINDLE_LOAD_PATH PyObject* wrap_structure(const std::shared_ptr<Structure>& structure) {
    return get_wrapper(&polygon_type, std::static_pointer_cast<Polygon>(structure));
}

// A sequence of point sequences, each item through parse_point_sequence.
std::vector<std::vector<Vector2d>> parse_ring_sequence(PyObject* object, const char* name, bool none_allowed) {
    // An empty result is also a valid answer, for an empty sequence or an allowed None, so callers
    // learn of failure only from PyErr_Occurred(). After a failure the vector may hold the rings
    // read before it.
    std::vector<std::vector<Vector2d>> rings;
    // A null object, as when the constructor's holes argument is omitted, counts as None. Both
    // callers allow None, so either form means a polygon without holes.
    if (!object || object == Py_None) {
        if (!none_allowed) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return rings;
    }
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence type object.", name);
        return rings;
    }
    const Py_ssize_t size = PySequence_Size(object);
    // PySequence_Size has already set the exception when it returns -1.
    if (size < 0) return rings;
    rings.reserve((size_t)size);
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PySequence_GetItem(object, i);
        if (item) {
            // The ring is pushed even if its parsing failed; the error check below then ends the
            // loop, and callers discard the result. PySequence_GetItem returned a new reference,
            // which is released on both outcomes.
            rings.push_back(parse_point_sequence(item, "", true));
            Py_DECREF(item);
        }
        // Covers both a null item and a pending parse error. The detailed error is replaced by one
        // that gives the position: a bad third hole reads "Error parsing item 'holes[2]'."
        if (!item || PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            break;
        }
    }
    return rings;
}

bool rings_to_units(const std::vector<std::vector<Vector2d>>& rings, std::vector<Ring>& out) {
    // One empty Ring per input ring is created first, so out[i] matches rings[i]. If a conversion
    // fails, the later entries stay empty and the caller must not use the list.
    out.assign(rings.size(), Ring{});
    for (size_t i = 0; i < rings.size(); ++i)
        if (!points_to_units(rings[i], "holes", out[i])) return false;
    return true;
}

// Parsing, unit conversion and validation all come before attach_core, so any of them can fail
// without the wrapper's core having been replaced.
int polygon_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"vertices", "holes", nullptr};
    PyObject* vertices_object = nullptr;
    PyObject* holes_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Polygon", (char**)keywords, &vertices_object, &holes_object))
        return -1;
    return call_native_status([&]() -> int {
        std::vector<Vector2d> vertices = parse_point_sequence(vertices_object, "vertices", true);
        // This check must come before the holes are parsed. parse_ring_sequence looks for a
        // pending error after each item, so an error left by the vertices would be reported as a
        // bad 'holes[0]'.
        if (PyErr_Occurred()) return -1;
        std::vector<std::vector<Vector2d>> holes = parse_ring_sequence(holes_object, "holes", true);
        if (PyErr_Occurred()) return -1;
        Ring outer;
        std::vector<Ring> inner;
        if (!points_to_units(vertices, "vertices", outer) || !rings_to_units(holes, inner)) return -1;
        auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(inner));
        // An invalid polygon is never installed: the wrapper stays as it was.
        if (!polygon->validate()) {
            PyErr_SetString(PyExc_RuntimeError, kCreatedInvalid);
            return -1;
        }
        attach_core(self, polygon);
        return 0;
    });
}

PyObject* polygon_get_vertices(PyObject* self, void*) {
    Polygon* polygon = checked_core<Polygon>(self);
    if (!polygon) return nullptr;
    return call_native([&]() -> PyObject* { return points_to_array(polygon->vertices); });
}

// The new boundary is checked together with the current holes, and a failure leaves the polygon as
// it was. A caller changing both must therefore pick an order that is valid in between: to move a
// polygon far away, set holes to None, then the vertices, then the new holes.
int polygon_set_vertices(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Polygon> polygon = held_core<Polygon>(self);
    if (!polygon) return -1;
    return call_native_status([&]() -> int {
        std::vector<Vector2d> vertices = parse_point_sequence(value, "vertices", true);
        Ring outer;
        if (PyErr_Occurred() || !points_to_units(vertices, "vertices", outer)) return -1;
        // The holes are copied, not moved, because the live polygon must keep them if the
        // candidate is rejected.
        Polygon candidate(std::move(outer), std::vector<Ring>(polygon->holes));
        if (!candidate.validate()) {
            PyErr_SetString(PyExc_RuntimeError, kInvalid);
            return -1;
        }
        // The candidate is a local that is dropped right after this, so its rings can be taken
        // over. The Polygon object itself stays the same, and other holders of it see the new
        // rings.
        polygon->take_rings(candidate);
        return 0;
    });
}

PyObject* polygon_get_holes(PyObject* self, void*) {
    Polygon* polygon = checked_core<Polygon>(self);
    if (!polygon) return nullptr;
    return call_native([&]() -> PyObject* {
        // Lives until the lambda returns and so spans the whole loop, during which the tuple still
        // has null slots.
        const CollectionPause pause;
        PyObject* tuple = PyTuple_New((Py_ssize_t)polygon->holes.size());
        if (!tuple) return nullptr;
        for (size_t i = 0; i < polygon->holes.size(); ++i) {
            PyObject* array = points_to_array(polygon->holes[i]);
            if (!array) {
                // Releasing the tuple also releases the arrays already stored in it; slots not yet
                // filled are null and are skipped.
                Py_DECREF(tuple);
                return nullptr;
            }
            // PyTuple_SET_ITEM takes over the reference to the array, so it is not released here.
            PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, array);
        }
        return tuple;
    });
}

int polygon_set_holes(PyObject* self, PyObject* value, void*) {
    // Reading the value calls its sequence methods, which may run Python code. The shared_ptr
    // keeps the polygon alive until the assignment is finished.
    const std::shared_ptr<Polygon> polygon = held_core<Polygon>(self);
    if (!polygon) return -1;
    // Python passes a null value for "del polygon.holes". Without this test parse_ring_sequence
    // would treat it as None and silently remove the holes.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Attribute 'holes' cannot be deleted.");
        return -1;
    }
    return call_native_status([&]() -> int {
        std::vector<std::vector<Vector2d>> holes = parse_ring_sequence(value, "holes", true);
        std::vector<Ring> inner;
        if (PyErr_Occurred() || !rings_to_units(holes, inner)) return -1;
        Polygon candidate(Ring(polygon->vertices), std::move(inner));
        if (!candidate.validate()) {
            PyErr_SetString(PyExc_RuntimeError, kInvalid);
            return -1;
        }
        polygon->take_rings(candidate);
        return 0;
    });
}

// Changes the polygon in place and returns self with a new reference, so that calls can be
// chained.
PyObject* polygon_remove_collinear(PyObject* self, PyObject*) {
    Polygon* polygon = checked_core<Polygon>(self);
    if (!polygon) return nullptr;
    polygon->remove_collinear();
    Py_INCREF(self);
    return self;
}

PyObject* polygon_fillet(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"radius", nullptr};
    double radius = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d", (char**)keywords, &radius)) return nullptr;
    Polygon* polygon = checked_core<Polygon>(self);
    if (!polygon) return nullptr;
    int64_t radius_units = 0;
    // The radius goes through the same unit conversion as a coordinate, since fillet works in
    // integer units.
    if (!coordinate_to_units(radius, "radius", radius_units)) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        polygon->fillet(radius_units, error);
        // Native problems are collected in the ErrorHandler and become a Python exception here;
        // self is returned only when there was nothing to raise.
        if (report_error_handler(error)) return nullptr;
        Py_INCREF(self);
        return self;
    });
}

// Functions that take keywords have three parameters, one more than PyCFunction, hence the cast
// through void (*)(void). The METH_KEYWORDS flag must stay with them, as it makes the interpreter
// pass the third argument. The null entry ends the table.
PyMethodDef polygon_methods[] = {
    RINDLE_ADD_GDS_PROPERTY_METHOD(Polygon),
    RINDLE_STRUCTURE_METHODS_HEAD("Polygon"),
    RINDLE_STRUCTURE_METHODS_TRANSFORMS("Polygon"),
    {"remove_collinear", (PyCFunction)polygon_remove_collinear, METH_NOARGS,
     "remove_collinear($self)\n--\n\nRemove collinear vertices from the polygon boundaries.\n\nReturns:\n    This "
     "Polygon."},
    {"fillet", (PyCFunction)(void (*)(void))polygon_fillet, METH_VARARGS | METH_KEYWORDS,
     "fillet($self, radius)\n--\n\nRound the polygon corners with circular arcs.\n\nArgs:\n    radius (float | "
     "ArrayLike): Fillet "
     "radius.\n\nReturns:\n    This Polygon."},
    RINDLE_STRUCTURE_METHOD_SVG("Polygon"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef polygon_getset[] = {
    RINDLE_BASE_GETSETS(Polygon),
    RINDLE_STRUCTURE_BOUND_GETSETS,
    RINDLE_STRUCTURE_BOX_MID_GETSETS,
    {"vertices", polygon_get_vertices, polygon_set_vertices,
     "ndarray: Vertices of the exterior boundary of the polygon (read-only).", nullptr},
    {"holes", polygon_get_holes, polygon_set_holes,
     "tuple[ndarray, ...]: Polygon holes, one vertex array each.\n\nSet from: Sequence[ArrayLike].", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup_polygon_type(PyTypeObject& type) {
    init_wrapper_type<Polygon>(type, "tessarindle.Polygon",
                               "Polygon(vertices, holes=None)\n--\n\nPolygonal geometric object.\n\nArgs:\n"
                               "    vertices (ArrayLike): Sequence of coordinate pairs of the exterior boundary.\n"
                               "    holes (Sequence[ArrayLike]): Sequence of vertex sequences, one for each hole.");
    type.tp_init = polygon_init;
    type.tp_methods = polygon_methods;
    type.tp_getset = polygon_getset;
    type.tp_richcompare = wrapper_richcompare<Polygon>;
    // Ties the structure tag to this type in both directions: wrap_structure makes the Python
    // object, and structure_core_of<Polygon> serves the way back.
    register_structure_type(StructureType::Polygon, &type, wrap_structure, structure_core_of<Polygon>);
}

TypeRegistration<Polygon> polygon_registration({.order = 18,
                                                .attribute = "Polygon",
                                                .type = &polygon_type,
                                                .setup = setup_polygon_type,
                                                .kind = ObjectKind::Polygon});

}  // namespace

}  // namespace rindle::py
