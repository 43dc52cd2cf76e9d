// Module functions snap_to_grid, grid_floor and grid_ceil.
#include "python/support/python.h"

#include <limits>

#include "core/config.h"
#include "geometry/grid.h"
#include "python/support/convert.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// The grid step in internal units from the `grid` and `multiple` arguments; 0 with an exception.
int64_t grid_step(PyObject* grid, int multiple) {
    // Omitting the grid and passing None both leave the configured grid, which goes through the
    // same checks as a given one.
    int64_t units = config.grid;
    if (grid && grid != Py_None) {
        double value = PyFloat_AsDouble(grid);
        // -1.0 is both PyFloat_AsDouble's error marker and an ordinary float, so only a pending
        // exception counts as failure; a real -1.0 goes on to the range check.
        if (value == -1.0 && PyErr_Occurred()) return 0;
        units = to_internal(value);
    }
    // The test is on the converted units, so it also refuses a positive grid that converts to less
    // than one unit, and a step of 0 can never be a valid result.
    if (units < 1) {
        PyErr_SetString(PyExc_ValueError, "'grid' must be greater than 0.");
        return 0;
    }
    if (multiple <= 0) {
        PyErr_SetString(PyExc_ValueError, "'multiple' must be greater than 0.");
        return 0;
    }
    // The product is formed in 128 bits because it may not fit 64: with units = 2^62 and multiple
    // = 4 it is 2^64, which the next line refuses instead of letting it wrap.
    __int128 step = (__int128)units * multiple;
    if (step > std::numeric_limits<int64_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "The grid step is too large.");
        return 0;
    }
    return (int64_t)step;
}

// Snapping works in 64-bit internal units: finite lengths beyond that range are refused.
bool snappable(double um) {
    if (!snappable_length(um)) {
        PyErr_SetString(PyExc_OverflowError, "Argument 'value' is too large to snap to the grid.");
        return false;
    }
    return true;
}

// Tries the value as 2D points, then as a sequence of numbers, then as one number, and the first
// reading that raises nothing decides the shape of the result. Each failed attempt must have its
// exception cleared, or the next PyErr_Occurred() test would see the old error. The step is
// settled first, so a bad grid or multiple is reported before the value is looked at.
PyObject* grid_function(GridAlignment mode, const char* format, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"value", "grid", "multiple", nullptr};
    PyObject* value = nullptr;
    PyObject* grid = nullptr;
    int multiple = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &value, &grid, &multiple)) return nullptr;
    int64_t step = grid_step(grid, multiple);
    if (step == 0) return nullptr;

    std::vector<Vector2d> points = parse_point_sequence(value, "value", true);
    if (!PyErr_Occurred()) {
        if (mode == GridAlignment::Nearest) {
            // Both coordinates of each point are tested before any is snapped, so an oversized one
            // raises and no array is built. Floor and Ceil skip this test.
            for (const auto& p : points)
                if (!snappable(p.x()) || !snappable(p.y())) return nullptr;
            return vectors2d_to_array(snap_points_to_grid(points, step));
        }
        // Floor and Ceil align x and y independently, overwriting the parsed points, which are a
        // local vector and not the caller's data.
        for (auto& p : points) p = {align_length_to_grid(mode, p.x(), step), align_length_to_grid(mode, p.y(), step)};
        return vectors2d_to_array(points);
    }
    PyErr_Clear();

    std::vector<double> numbers = parse_real_sequence(value, "value", true);
    if (!PyErr_Occurred()) {
        for (double x : numbers)
            if (mode == GridAlignment::Nearest && !snappable(x)) return nullptr;
        for (auto& x : numbers) x = align_length_to_grid(mode, x, step);
        return doubles_to_array(numbers);
    }
    PyErr_Clear();

    double number = PyFloat_AsDouble(value);
    // Last attempt: a failure here means that none of the three forms fits, so the conversion
    // error is replaced by one that names them all.
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'value' must be a scalar, sequence of scalars, or sequence of 2D coordinates.");
        return nullptr;
    }
    if (mode == GridAlignment::Nearest && !snappable(number)) return nullptr;
    return PyFloat_FromDouble(align_length_to_grid(mode, number, step));
}

PyObject* snap_to_grid_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return grid_function(GridAlignment::Nearest, "O|Oi:snap_to_grid", args, kwargs);
}
PyObject* grid_floor_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return grid_function(GridAlignment::Floor, "O|Oi:grid_floor", args, kwargs);
}
PyObject* grid_ceil_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return grid_function(GridAlignment::Ceil, "O|Oi:grid_ceil", args, kwargs);
}

#define RINDLE_GRID_ARGUMENTS_DOC                                                    \
    "Args:\n"                                                                        \
    "    value (ArrayLike): Number, sequence of numbers or sequence of 2D points.\n" \
    "    grid (float): Grid step; the configured grid when None.\n"                  \
    "    multiple (int): The step is grid times this positive integer.\n\n"          \
    "Returns:\n"                                                                     \
    "    float | ndarray: A float, or an array of shape (n,) or (n, 2) following the value's shape."

// The text up to "--" is the signature CPython exposes as __text_signature__. The wrappers take a
// third argument, kwargs, so METH_KEYWORDS must stay with the cast.
const PyMethodDef grid_functions[] = {
    {"snap_to_grid", (PyCFunction)(void (*)(void))snap_to_grid_function, METH_VARARGS | METH_KEYWORDS,
     "snap_to_grid(value, grid=None, multiple=1)\n--\n\n"
     "Snap a value to the nearest grid multiple (halves go to the larger multiple).\n\n" RINDLE_GRID_ARGUMENTS_DOC},
    {"grid_floor", (PyCFunction)(void (*)(void))grid_floor_function, METH_VARARGS | METH_KEYWORDS,
     "grid_floor(value, grid=None, multiple=1)\n--\n\nRound a value down to a grid "
     "multiple.\n\n" RINDLE_GRID_ARGUMENTS_DOC},
    {"grid_ceil", (PyCFunction)(void (*)(void))grid_ceil_function, METH_VARARGS | METH_KEYWORDS,
     "grid_ceil(value, grid=None, multiple=1)\n--\n\nRound a value up to a grid "
     "multiple.\n\n" RINDLE_GRID_ARGUMENTS_DOC},
};

FunctionRegistration grid_registration(grid_functions);

}  // namespace

}  // namespace rindle::py
