// Module functions boolean, offset, heal, envelope and _triangulate.
#include "python/support/python.h"

#include <cmath>
#include <cstring>

#include "core/thread_workspace.h"
#include "core/units.h"
#include "geometry/envelope.h"
#include "geometry/heal.h"
#include "geometry/offset.h"
#include "geometry/polygon_boolean.h"
#include "geometry/snap_mend.h"
#include "geometry/triangulation.h"
#include "technology/mask_spec.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/fast_call_arguments.h"
#include "python/functions/geometry_operands.h"
#include "python/types/geometry_types.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// Lengths beyond this many internal units cannot be offset (the library's coordinate range).
constexpr double kLengthLimit = 4.6e18;

// A length argument in um as internal units; ValueError for NaN, infinities and lengths beyond
// the coordinate range.
bool length_argument(double um, const char* name, int64_t& out) {
    // Tested first so that NaN and infinities get their own message and not the one for size.
    if (!std::isfinite(um)) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' must be a finite number.", name);
        return false;
    }
    // The comparison is made in double, before the conversion to int64_t. The limit of 4.6e18 is
    // about half of the int64_t maximum, 9.22e18, so an accepted length fits. A finite length
    // whose product overflows to infinity is refused here as well.
    if (!(std::fabs(um * kUnitsPerMicron) <= kLengthLimit)) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' is too large.", name);
        return false;
    }
    out = to_internal(um);
    return true;
}

// The operands and results of one boolean call, their lists kept by the thread between calls,
// and which results are known to hold together as snapped.
struct BooleanOperands {
    // The boolean fills result and sound together, and mend_snapped_polygons then reads both, so
    // neither list may be reordered or trimmed alone in between.
    std::vector<std::shared_ptr<Polygon>> a, b, result;
    std::vector<uint8_t> sound;

    // Empties all four lists together, so that flags of one call cannot be matched with polygons
    // of another.
    void clear() {
        clear_kept(a);
        clear_kept(b);
        clear_kept(result);
        clear_kept(sound);
    }
};

// The arguments of boolean (borrowed from the caller): three positional ones, the last a str
// without null characters, are taken as they are; any other form goes through the argument
// parser, which raises its usual errors. False with a Python exception set.
bool boolean_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& operand1,
                       PyObject*& operand2, const char*& operation) {
    // The exact check leaves instances of str subclasses to the argument parser.
    if (nargs == 3 && !kwnames && PyUnicode_CheckExact(args[2])) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(args[2], &size);
        // strlen stops at the first null character: a '+' followed by a null and an 'x' measures 1
        // against a size of 3. Such a text is not taken here, and the parser then raises its error
        // for embedded nulls.
        if (text && std::strlen(text) == static_cast<size_t>(size)) {
            operand1 = args[0];
            operand2 = args[1];
            operation = text;
            return true;
        }
        // PyUnicode_AsUTF8AndSize sets an exception when the text has no UTF-8 form, as with a
        // lone surrogate. It is cleared so that the parser starts without a pending error and
        // raises its own.
        PyErr_Clear();
    }
    // Both holders are released on return, yet the pointers handed out stay valid: O gives
    // borrowed references and s points into the str, and the caller keeps these objects alive
    // during the call.
    Ref positional, named;
    if (!fast_call_as_tuple_and_dict(args, nargs, kwnames, positional, named)) return false;
    static const char* keywords[] = {"operand1", "operand2", "operation", nullptr};
    return PyArg_ParseTupleAndKeywords(positional.get(), named.get(), "OOs:boolean", (char**)keywords, &operand1,
                                       &operand2, &operation);
}

// The operation is decoded before any operand is read, so a wrong one fails without collecting
// polygons.
PyObject* boolean_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* operand1 = nullptr;
    PyObject* operand2 = nullptr;
    const char* operation = nullptr;
    if (!boolean_arguments(args, nargs, kwnames, operand1, operand2, operation)) return nullptr;
    int code = 0;
    if (!parse_boolean_operation(operation, code)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'operation' must be one of '+', '*', '-', or '^'.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        ThreadWorkspace<BooleanOperands> operands;
        // The two lists are kept apart because the order matters for '-', which takes the second
        // operand from the first. A failure in the first operand skips the second.
        if (!append_operand_polygons(operand1, "operand1", true, operands->a) ||
            !append_operand_polygons(operand2, "operand2", true, operands->b))
            return nullptr;
        // Besides the polygons, this fills the flags that tell the next step which of them are
        // known to hold after snapping. Mending works on the list in place, so it has to come
        // before the conversion to Python objects.
        fast_boolean_polygon_sets(operands->a, operands->b, code, operands->result, &operands->sound);
        mend_snapped_polygons(operands->result, &operands->sound);
        return shared_polygons_to_list(std::move(operands->result));
    });
}

// The arguments of offset (the operand borrowed from the caller): an operand and a float distance,
// positional, are taken as they are; any other form goes through the argument parser, which
// raises its usual errors. False with a Python exception set.
bool offset_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& operand, double& distance,
                      int& round_joins, int (&trim_flags)[4]) {
    // The exact float check sends an integer distance, as in offset(p, 1), to the parser, which
    // converts it. This path does not touch round_joins or trim_flags, so the caller must have set
    // their defaults beforehand.
    if (nargs == 2 && !kwnames && PyFloat_CheckExact(args[1])) {
        operand = args[0];
        distance = PyFloat_AS_DOUBLE(args[1]);
        return true;
    }
    Ref positional, named;
    if (!fast_call_as_tuple_and_dict(args, nargs, kwnames, positional, named)) return false;
    static const char* keywords[] = {"operand",    "distance",   "round_joins", "trim_x_min",
                                     "trim_x_max", "trim_y_min", "trim_y_max",  nullptr};
    return PyArg_ParseTupleAndKeywords(positional.get(), named.get(), "Od|ppppp:offset", (char**)keywords, &operand,
                                       &distance, &round_joins, &trim_flags[0], &trim_flags[1], &trim_flags[2],
                                       &trim_flags[3]);
}

// Unlike the margin of envelope, a negative distance is accepted here and erodes the shapes. The
// distance is checked before the operand is converted to polygons.
PyObject* offset_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* operand = nullptr;
    double distance = 0.0;
    int round_joins = 0;
    int trim_flags[4] = {0, 0, 0, 0};
    if (!offset_arguments(args, nargs, kwnames, operand, distance, round_joins, trim_flags)) return nullptr;
    // The values are given by position, in the keyword order x_min, x_max, y_min, y_max; a change
    // to one order must be made in the other.
    const BoxTrim trim{trim_flags[0] != 0, trim_flags[1] != 0, trim_flags[2] != 0, trim_flags[3] != 0};
    int64_t d = 0;
    if (!length_argument(distance, "distance", d)) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<std::shared_ptr<Polygon>> polygons = parse_polygons(operand, "operand", true);
        // The returned list alone cannot report a failure, since an operand without polygons may
        // also give an empty one. The exception state tells the two apart.
        if (PyErr_Occurred()) return nullptr;
        ErrorHandler error;
        std::vector<Polygon> result =
            offset_polygons_trimmed(polygons, d, round_joins ? kOffsetJoinRound : kOffsetJoinMiter, trim, error);
        // The result is used only once the handler has been checked, so polygons of a failed
        // offset are neither mended nor returned.
        if (report_error_handler(error)) return nullptr;
        mend_snapped_polygons(result);
        return polygons_to_list(std::move(result));
    });
}

// The feature size chooses the method: zero merges the shapes with a plain union, and other sizes
// go through smooth_polygons, which can report an error. Both results are then mended in the same
// way.
PyObject* heal_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand", "feature_size", nullptr};
    PyObject* operand = nullptr;
    double feature_size = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:heal", (char**)keywords, &operand, &feature_size))
        return nullptr;
    int64_t s = 0;
    if (!length_argument(feature_size, "feature_size", s)) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<std::shared_ptr<Polygon>> polygons = parse_polygons(operand, "operand", true);
        if (PyErr_Occurred()) return nullptr;
        std::vector<Polygon> result;
        // Tested on the converted integer, not on the argument, so a size too small to give one
        // internal unit also counts as zero.
        if (s == 0) {
            // The second set is empty on purpose: the union then only merges the polygons of the
            // first set with one another.
            result = fast_boolean_polygon_sets(polygons, {}, kBooleanUnion);
        } else {
            ErrorHandler error;
            result = smooth_polygons(polygons, s, error);
            if (report_error_handler(error)) return nullptr;
        }
        mend_snapped_polygons(result);
        return polygons_to_list(std::move(result));
    });
}

// Returns a single shape and not a list, so it raises both when no polygon comes in and when no
// single shape comes out.
PyObject* envelope_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand",    "offset",      "trim_x_min", "trim_x_max", "trim_y_min",
                                     "trim_y_max", "round_joins", "use_box",    nullptr};
    PyObject* operand = nullptr;
    double offset = 0.0;
    // Filled in keyword order: entries 0 to 3 are the trims for x_min, x_max, y_min and y_max,
    // entry 4 is round_joins and entry 5 is use_box.
    int flags[6] = {0, 0, 0, 0, 0, 0};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|dpppppp:envelope", (char**)keywords, &operand, &offset, &flags[0],
                                     &flags[1], &flags[2], &flags[3], &flags[4], &flags[5]))
        return nullptr;
    // Tested before the conversion, so even a negative offset too small to count in internal units
    // is refused. NaN is not less than 0 and passes this test, but length_argument rejects it.
    if (offset < 0) {
        PyErr_SetString(PyExc_ValueError, "The envelope 'offset' cannot be negative.");
        return nullptr;
    }
    EnvelopeSettings settings;
    if (!length_argument(offset, "offset", settings.offset)) return nullptr;
    settings.trim = BoxTrim{flags[0] != 0, flags[1] != 0, flags[2] != 0, flags[3] != 0};
    settings.round_joins = flags[4] != 0;
    settings.use_box = flags[5] != 0;
    return call_native([&]() -> PyObject* {
        std::vector<std::shared_ptr<Polygon>> polygons = parse_polygons(operand, "operand", true);
        if (PyErr_Occurred()) return nullptr;
        // Without polygons there is nothing to enclose, so this raises before envelope_polygons is
        // called with an empty list.
        if (polygons.empty()) {
            PyErr_SetString(PyExc_RuntimeError, "No valid operands found.");
            return nullptr;
        }
        ErrorHandler error;
        Envelope envelope = envelope_polygons(polygons, settings, error);
        if (report_error_handler(error)) return nullptr;
        // A rectangle takes precedence; the polygon is looked at only when there is none.
        if (envelope.rectangle) return get_rectangle_object(envelope.rectangle);
        // With no margin the hull was not grown, so it is returned without the mending below.
        if (envelope.polygon && settings.offset == 0) return get_polygon_object(envelope.polygon);
        if (envelope.polygon) {
            // The hull grown, made by the offsetting library and snapped.
            std::vector<std::shared_ptr<Polygon>> single{std::move(envelope.polygon)};
            mend_snapped_polygons(single);
            // Mending takes a list and may change how many polygons it holds. Only a single
            // polygon can be returned; any other count falls through to the error below.
            if (single.size() == 1) return get_polygon_object(single[0]);
        }
        PyErr_SetString(PyExc_RuntimeError, "Invalid envelope offset result.");
        return nullptr;
    });
}

// A C-contiguous, aligned array of the given type from any array-like (forced casting).
Ref contiguous_array(PyObject* object, int type) {
    // PyArray_FromAny takes over the reference to the type descriptor, so it is not released here.
    // The two zeros set no limits on the number of dimensions, which leaves the shape checks to
    // the caller. On failure the Ref is empty and a Python exception is set.
    return Ref::steal(PyArray_FromAny(object, PyArray_DescrFromType(type), 0, 0,
                                      NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST, nullptr));
}

// Copies both inputs into C++ vectors, triangulates without the interpreter lock and then, holding
// it again, builds the output array. The copies are what allow the lock to be released: another
// thread may change the caller's arrays in the meantime.
PyObject* triangulate_function(PyObject*, PyObject* args) {
    PyObject* vertices_object = nullptr;
    PyObject* ring_ends_object = nullptr;
    if (!PyArg_ParseTuple(args, "OO:_triangulate", &vertices_object, &ring_ends_object)) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<Vector2d> vertices;
        std::vector<uint64_t> ring_ends;
        {
            // The enclosing braces release the converted array as soon as its data have been
            // copied.
            Ref array = contiguous_array(vertices_object, NPY_FLOAT64);
            if (!array) return nullptr;
            auto* a = reinterpret_cast<PyArrayObject*>(array.get());
            // The number of dimensions is tested first, because a one-dimensional array has no
            // second size to read.
            if (PyArray_NDIM(a) != 2 || PyArray_DIM(a, 1) != 2) {
                PyErr_SetString(PyExc_ValueError, "'vertices' must have shape (N, 2).");
                return nullptr;
            }
            const npy_intp n = PyArray_DIM(a, 0);
            const double* data = static_cast<const double*>(PyArray_DATA(a));
            vertices.resize(static_cast<size_t>(n));
            // Depends on the contiguous float64 layout requested above, where row i starts at 2 *
            // i: row 3 is read from positions 6 and 7.
            for (npy_intp i = 0; i < n; ++i) vertices[i] = Vector2d{data[2 * i], data[2 * i + 1]};
        }
        {
            // Casting is forced, so signed integers and floats are accepted and converted to
            // uint64 without an error about their type.
            Ref array = contiguous_array(ring_ends_object, NPY_UINT64);
            if (!array) return nullptr;
            auto* a = reinterpret_cast<PyArrayObject*>(array.get());
            if (PyArray_NDIM(a) != 1) {
                PyErr_SetString(PyExc_ValueError, "'ring_ends' must be one-dimensional.");
                return nullptr;
            }
            const uint64_t* data = static_cast<const uint64_t*>(PyArray_DATA(a));
            // Each entry is a running total of vertices and not a ring length: an exterior of 4
            // vertices and a hole of 3 give 4 and 7.
            ring_ends.assign(data, data + PyArray_DIM(a, 0));
        }

        std::vector<Vector2d> corners;
        ErrorHandler status;
        // The lambda must not touch Python objects, since it runs without the lock. It works on
        // the local vectors and leaves its errors in status, which becomes a Python exception only
        // after the lock is held again.
        if (!run_without_interpreter_lock([&] { triangulate_vertex_rings(vertices, ring_ends, corners, status); },
                                          "Unable to triangulate polygon."))
            return nullptr;
        if (report_error_handler(status)) return nullptr;

        // The corners come as a flat list, three to a triangle, so 6 corners give the shape (2, 3,
        // 2). An empty list gives T = 0 and the copy loop does nothing.
        const npy_intp dims[3] = {static_cast<npy_intp>(corners.size() / 3), 3, 2};
        PyObject* result = new_double_array(3, dims);
        if (!result) return nullptr;
        double* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result)));
        // Writes the corners in row-major order: corner 4, the second corner of triangle 1, goes
        // to positions 8 and 9, since 1 * 6 + 1 * 2 = 8.
        for (size_t i = 0; i < corners.size(); ++i) {
            out[2 * i] = corners[i][0];
            out[2 * i + 1] = corners[i][1];
        }
        return result;
    });
}

// The flags must agree with the signature of each function, because the casts hide a mismatch from
// the compiler. METH_FASTCALL with METH_KEYWORDS passes a C array of arguments, a count and a
// tuple of keyword names, which boolean and offset use to skip the parser in their common forms.
// The other entries receive a tuple, and with METH_KEYWORDS also a dict.
const PyMethodDef geometry_functions[] = {
    {"boolean", (PyCFunction)(void (*)(void))boolean_function, METH_FASTCALL | METH_KEYWORDS,
     "boolean(operand1, operand2, operation)\n--\n\n"
     "Boolean operation between two sets of shapes.\n\n"
     "Args:\n"
     "    operand1: First operand: a shape, component or reference, or an iterable of those.\n"
     "    operand2: Second operand, as the first.\n"
     "    operation (Literal['+', '*', '-', '^']): '+' (union), '*' (intersection), '-' (first minus second) or '^' "
     "(symmetric\n"
     "      difference).\n\n"
     "Returns:\n"
     "    list[Polygon]: List of Polygon with the result."},
    {"offset", (PyCFunction)(void (*)(void))offset_function, METH_FASTCALL | METH_KEYWORDS,
     "offset(operand, distance, round_joins=False, trim_x_min=False, trim_x_max=False, "
     "trim_y_min=False, trim_y_max=False)\n--\n\n"
     "Dilate or erode shapes.\n\n"
     "Args:\n"
     "    operand: A shape, component or reference, or an iterable of those.\n"
     "    distance (float): Offset distance; positive values dilate, negative ones erode.\n"
     "    round_joins (bool): Use round joins instead of miter joins.\n"
     "    trim_x_min (bool): Take back the added margin on the left side of the whole result.\n"
     "    trim_x_max (bool): Take back the added margin on the right side of the whole result.\n"
     "    trim_y_min (bool): Take back the added margin on the bottom side of the whole result.\n"
     "    trim_y_max (bool): Take back the added margin on the top side of the whole result.\n\n"
     "Returns:\n"
     "    list[Polygon]: List of Polygon with the result."},
    {"heal", (PyCFunction)(void (*)(void))heal_function, METH_VARARGS | METH_KEYWORDS,
     "heal(operand, feature_size)\n--\n\n"
     "Remove features and gaps narrower than a feature size.\n\n"
     "Args:\n"
     "    operand: A shape, component or reference, or an iterable of those.\n"
     "    feature_size (float): Features narrower than this are removed and gaps narrower than this are\n"
     "      filled; 0 merges the shapes.\n\n"
     "Returns:\n"
     "    list[Polygon]: List of Polygon with the result."},
    {"envelope", (PyCFunction)(void (*)(void))envelope_function, METH_VARARGS | METH_KEYWORDS,
     "envelope(operand, offset=0, trim_x_min=False, trim_x_max=False, trim_y_min=False, "
     "trim_y_max=False, round_joins=False, use_box=False)\n--\n\n"
     "Envelope of shapes: their convex hull or bounding box, grown by an offset.\n\n"
     "Args:\n"
     "    operand: A shape, component or reference, or an iterable of those.\n"
     "    offset (float): Margin added around the envelope (not negative).\n"
     "    trim_x_min (bool): Keep the left side at the shapes' own extent.\n"
     "    trim_x_max (bool): Keep the right side at the shapes' own extent.\n"
     "    trim_y_min (bool): Keep the bottom side at the shapes' own extent.\n"
     "    trim_y_max (bool): Keep the top side at the shapes' own extent.\n"
     "    round_joins (bool): Round the corners of the margin.\n"
     "    use_box (bool): Start from the bounding box instead of the convex hull.\n\n"
     "Returns:\n"
     "    Rectangle | Polygon: Rectangle when 'use_box' is set without 'round_joins', Polygon otherwise."},
    {"_triangulate", (PyCFunction)triangulate_function, METH_VARARGS,
     "_triangulate(vertices, ring_ends, /)\n--\n\nTriangulate one polygon from an exterior ring and optional hole "
     "rings.\n\n"
     "Args:\n"
     "    vertices (ArrayLike): The concatenated ring vertices, shape (N, 2).\n"
     "    ring_ends (ArrayLike): Cumulative exclusive ring endpoints; the first ring is the exterior\n"
     "      and all remaining rings are holes.\n\n"
     "Returns:\n"
     "    ndarray: Triangle coordinates with shape (T, 3, 2)."},
};

FunctionRegistration geometry_registration(geometry_functions);

}  // namespace

}  // namespace rindle::py
