// Module functions of paths: the ideal length of an S bend.
#include "python/support/python.h"

#include <cmath>

#include "core/config.h"
#include "core/units.h"
#include "python/types/config_type.h"
#include "python/support/length_argument.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// Computes the ideal length of an S bend for a lateral offset and a bend radius. Both are
// converted from micrometres to integer database units, the geometry is worked out in doubles, and
// the length is rounded up to the grid before it goes back to micrometres. The offset's sign is
// dropped, and a missing radius comes from the configured defaults.
PyObject* s_bend_length(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"offset", "radius", "meander", nullptr};
    double offset = 0;
    PyObject* radius_object = nullptr;
    int meander = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|Op:s_bend_length", (char**)keywords, &offset, &radius_object,
                                     &meander))
        return nullptr;
    int64_t a = 0;
    if (!coordinate_to_units(std::fabs(offset), "offset", a)) return nullptr;
    // The caller's object is only borrowed, while the default arrives as a reference to give up.
    // Ref releases either one correctly on every return.
    Ref radius_value = radius_object && radius_object != Py_None
                           ? Ref::borrow(radius_object)
                           : Ref::steal(get_default_kwarg("radius", nullptr, true));
    if (!radius_value) return nullptr;
    const double radius_um = PyFloat_AsDouble(radius_value.get());
    if (radius_um == -1.0 && PyErr_Occurred()) return nullptr;
    int64_t r = 0;
    if (!coordinate_to_units(radius_um, "radius", r)) return nullptr;
    if (r <= 0) {
        PyErr_SetString(PyExc_ValueError, "Arc radius must be positive.");
        return nullptr;
    }
    // Lengths in doubles: the products of absurd radii and offsets cannot overflow.
    const double ad = double(a), rd = double(r);
    // Kept for offsets too large for the arc formula: from 2 radii without meander, from 4 radii
    // with it.
    double length = 2 * rd;
    if (ad < 2 * rd || (meander && ad < 4 * rd)) {
        const double grid = double(config.grid);
        // Two equal arcs of angle t give offset 2r(1 - cos t) and length 2r sin t, hence length² =
        // (4r - a)a. With r = 10 and a = 4 that is sqrt(36 * 4) = 12, and a grid of 5 makes it 15.
        const double steps = std::ceil(std::sqrt((4 * rd - ad) * ad) / grid);
        length = grid * double(truncate_to_int64(steps));
    }
    return PyFloat_FromDouble(length / kUnitsPerMicron);
}

FunctionRegistration path_registration(PyMethodDef{
    "s_bend_length", (PyCFunction)(void (*)(void))s_bend_length, METH_VARARGS | METH_KEYWORDS,
    "s_bend_length(offset, radius=None, meander=True)\n--\n\nCompute the ideal S bend length for a given offset "
    "and radius.\n\nArgs:\n    offset (float): Lateral offset of the S bend.\n    radius (float): Bend radius (the "
    "configured "
    "default when None).\n    meander (bool): Allow bends that turn more than 90 degrees for offsets between 2 and 4 "
    "radii.\n\nReturns:\n    float: Length of the S bend."});

}  // namespace

}  // namespace rindle::py
