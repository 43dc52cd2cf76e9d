/*
 * Exposes tabulated interpolation to Python, with the numerical work done by scipy.interpolate.
 * Construction parses Python samples into an Interpolator table, arranges them, builds a SciPy
 * callable from the table and stores both in the Python object. A call turns the query into an
 * array, runs the stored callable, checks the shape and type of its output, and reshapes it to a
 * number or an array. Tables that come from C++ enter through get_interpolator_object, which
 * builds the callable the same way. The callable is derived from the table, so the two have to be
 * replaced together.
 */
#include "python/support/python.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "paths/interpolator.h"
#include "paths/interpolator_samples.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/interpolator_type.h"

namespace rindle::py {

// Only the object header is set here. setup_interpolator_type fills in the slots, so no instance
// can be allocated before it has run.
PyTypeObject interpolator_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// The common wrapper layout followed by the evaluator, so the wrapper helpers apply.
struct InterpolatorObject {
    // Built by placement new in interpolator_new, because tp_alloc hands out raw zeroed memory and
    // runs no C++ constructors.
    PyObject_HEAD std::shared_ptr<Interpolator> object;
    // An owned reference to the SciPy callable, or null. Null occurs before initialisation, after
    // a failed re-initialisation, and for stored tables that cannot be evaluated; ensure_evaluator
    // is what copes with it.
    PyObject* evaluator;
};
// The wrapper helpers reach the shared pointer through Wrapped<Interpolator>, so it has to sit at
// the same offset here. Adding a field before `object` would break them, and this stops the build
// instead.
static_assert(offsetof(InterpolatorObject, object) == offsetof(Wrapped<Interpolator>, object));

// The cast checks nothing: self must have been allocated with the layout above.
InterpolatorObject* as_interpolator(PyObject* self) { return reinterpret_cast<InterpolatorObject*>(self); }

// Leaves an object with no core and no evaluator. It ignores the argument tuple and dictionary,
// which lets get_interpolator_object call it with null for both and attach an existing core
// without going through interpolator_init.
PyObject* interpolator_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (&as_interpolator(self)->object) std::shared_ptr<Interpolator>();
    as_interpolator(self)->evaluator = nullptr;
    return self;
}

// The evaluator is released first, while self is still intact; after wrapper_dealloc the object
// must not be touched again.
void interpolator_dealloc(PyObject* self) {
    Py_CLEAR(as_interpolator(self)->evaluator);
    wrapper_dealloc<Interpolator>(self);
}

// ---- Evaluator ---------------------------------------------------------------------------

struct EvaluatorCallable {
    // Attribute looked up in the scipy.interpolate module.
    const char* name;
    const char* akima_method;  // "akima" or "makima" for Akima1DInterpolator
    bool extrapolate;          // pass extrapolate=True
};

// Maps a method code to its SciPy callable and reports false for an unknown code, leaving `out`
// untouched. It checks neither that dims is positive nor that the method supports several
// parameters, so callers test these themselves: linear with dims 0 would select
// LinearNDInterpolator and return true.
bool evaluator_callable(int32_t method, int64_t dims, EvaluatorCallable& out) {
    switch (method) {
        case kInterpolatorLinear:
            // The linear method is the one case where the number of parameters picks the callable:
            // a spline along one axis, or a triangulation-based interpolant for scattered points
            // in several dimensions.
            out = dims == 1 ? EvaluatorCallable{"make_interp_spline", nullptr, false}
                            : EvaluatorCallable{"LinearNDInterpolator", nullptr, false};
            return true;
        case kInterpolatorBarycentric: out = {"BarycentricInterpolator", nullptr, false}; return true;
        case kInterpolatorCubicSpline: out = {"CubicSpline", nullptr, true}; return true;
        case kInterpolatorPchip: out = {"PchipInterpolator", nullptr, true}; return true;
        case kInterpolatorAkima: out = {"Akima1DInterpolator", "akima", true}; return true;
        case kInterpolatorMakima: out = {"Akima1DInterpolator", "makima", true}; return true;
        default: return false;
    }
}

}  // namespace

// Returns a new reference to a SciPy callable built from the table, or null with a Python error
// set. The table is validated here again even though interpolator_init checks its input, because
// get_interpolator_object passes tables that never went through that parsing.
PyObject* make_interpolator_evaluator(const Interpolator& table) {
    if (table.method != kInterpolatorLinear && table.dims >= 2) {
        PyErr_SetString(PyExc_ValueError, "Multidimensional interpolation is only available with 'linear' method.");
        return nullptr;
    }
    EvaluatorCallable callable;
    if (!evaluator_callable(table.method, table.dims, callable)) {
        PyErr_SetString(PyExc_ValueError, "Invalid method");
        return nullptr;
    }
    if (table.dims < 1) {
        PyErr_SetString(PyExc_RuntimeError, "Independent variable 'x' must have at least 1 dimension.");
        return nullptr;
    }
    // Both arrays below are allocated with table.samples rows, so each variable has to supply
    // exactly that many values before write_evaluator_samples fills them.
    for (const auto& variable : table.y) {
        if ((int64_t)variable.values.size() != table.samples) {
            PyErr_SetString(PyExc_RuntimeError, "Each 'y' value sequence must have the same size as 'x'.");
            return nullptr;
        }
    }
    return call_native([&]() -> PyObject* {
        npy_intp x_shape[2] = {(npy_intp)table.samples, (npy_intp)table.dims};
        // With one parameter only the first entry of x_shape is used, giving a flat array of
        // coordinates; otherwise there is one row per sample and one column per parameter. For 4
        // samples of 2 parameters the shape is (4, 2).
        Ref x_array = Ref::steal(new_double_array(table.dims == 1 ? 1 : 2, x_shape));
        if (!x_array) return nullptr;
        // Rows are samples and columns are the real-valued series to interpolate, so a single
        // SciPy callable serves all the variables at once. interpolator_call expects the same
        // column count in the output.
        npy_intp y_shape[2] = {(npy_intp)table.samples, (npy_intp)interpolator_value_columns(table)};
        Ref y_array = Ref::steal(new_double_array(2, y_shape));
        if (!y_array) return nullptr;
        write_evaluator_samples(table, static_cast<double*>(PyArray_DATA((PyArrayObject*)x_array.get())),
                                static_cast<double*>(PyArray_DATA((PyArrayObject*)y_array.get())));

        Ref module = Ref::steal(PyImport_ImportModule("scipy.interpolate"));
        if (!module) return nullptr;
        Ref function = Ref::steal(PyObject_GetAttrString(module.get(), callable.name));
        if (!function) return nullptr;
        Ref args = Ref::steal(PyTuple_Pack(2, x_array.get(), y_array.get()));
        Ref kwargs = Ref::steal(PyDict_New());
        if (!args || !kwargs) return nullptr;
        Ref zero = Ref::steal(PyLong_FromLong(0));
        // Axis 0 makes SciPy interpolate down the rows and treat each column as an independent
        // output.
        if (!zero || PyDict_SetItemString(kwargs.get(), "axis", zero.get()) < 0) return nullptr;
        // LinearNDInterpolator accepts no `axis` argument, so the entry just added is dropped
        // again for several parameters.
        if (table.method == kInterpolatorLinear && table.dims >= 2) PyDict_Clear(kwargs.get());
        if (table.method == kInterpolatorLinear && table.dims == 1) {
            // The degree defaults to 3 in make_interp_spline; k=1 gives the straight segments that
            // the linear method promises.
            Ref one = Ref::steal(PyLong_FromLong(1));
            if (!one || PyDict_SetItemString(kwargs.get(), "k", one.get()) < 0) return nullptr;
        }
        if (callable.akima_method) {
            Ref name = Ref::steal(PyUnicode_FromString(callable.akima_method));
            if (!name || PyDict_SetItemString(kwargs.get(), "method", name.get()) < 0) return nullptr;
        }
        // Only the callables that take an `extrapolate` argument get it. make_interp_spline and
        // BarycentricInterpolator have no such parameter and would raise a TypeError; both
        // evaluate beyond the samples by default.
        if (callable.extrapolate && PyDict_SetItemString(kwargs.get(), "extrapolate", Py_True) < 0) return nullptr;
        return PyObject_Call(function.get(), args.get(), kwargs.get());
    });
}

namespace {

// Makes sure self has an evaluator, building it from the attached core when the field is null. A
// failure leaves the field null and the Python error set, so a later call tries again and reports
// the reason anew.
bool ensure_evaluator(PyObject* self) {
    InterpolatorObject* object = as_interpolator(self);
    if (object->evaluator) return true;
    Interpolator* table = checked_core<Interpolator>(self);
    if (!table) return false;
    object->evaluator = make_interpolator_evaluator(*table);
    return object->evaluator != nullptr;
}

// ---- Construction ------------------------------------------------------------------------

// The sample coordinates: one sequence of numbers (one parameter), or a sequence of samples.
bool parse_coordinates(PyObject* x, Interpolator& table) {
    // The flat reading is tried first, and the error indicator tells whether it worked, since an
    // empty vector is also a valid result. For [0, 1, 2] this gives dims 1 and samples 3.
    std::vector<double> flat = parse_real_sequence(x, "x", true);
    if (!PyErr_Occurred()) {
        if (flat.empty()) {
            PyErr_SetString(PyExc_RuntimeError, "Independent variable 'x' cannot be empty.");
            return false;
        }
        table.dims = 1;
        table.samples = (int64_t)flat.size();
        table.x = std::move(flat);
        return true;
    }
    // The failed attempt only means that x is not a flat sequence of numbers, so its error is
    // dropped before the nested reading starts. Calling further Python API functions with an error
    // pending would confuse their own error checks.
    PyErr_Clear();
    if (!PySequence_Check(x)) {
        PyErr_SetString(PyExc_TypeError, "'x' must be a sequence.");
        return false;
    }
    Py_ssize_t count = PySequence_Size(x);
    if (count < 0) return false;
    if (count < 1) {
        PyErr_SetString(PyExc_RuntimeError, "Independent variable 'x' must have at least 1 sample.");
        return false;
    }
    table.samples = count;
    for (Py_ssize_t s = 0; s < count; ++s) {
        Ref item = Ref::steal(PySequence_GetItem(x, s));
        if (!item) return false;
        std::vector<double> sample = parse_real_sequence(item.get(), "x[i]", true);
        if (PyErr_Occurred()) return false;
        // The first sample fixes the dimension that the later ones must match. Coordinates are
        // appended sample by sample: [[0, 0], [1, 0], [0, 1]] gives dims 2, samples 3 and x = 0,
        // 0, 1, 0, 0, 1.
        if (s == 0) {
            if (sample.empty()) {
                PyErr_SetString(PyExc_RuntimeError, "Independent variable 'x' must have at least 1 dimension.");
                return false;
            }
            table.dims = (int64_t)sample.size();
            table.x.reserve((size_t)(table.dims * count));
        } else if ((int64_t)sample.size() != table.dims) {
            PyErr_SetString(PyExc_RuntimeError, "All samples in 'x' must have the same dimension.");
            return false;
        }
        table.x.insert(table.x.end(), sample.begin(), sample.end());
    }
    return true;
}

// One dependent variable: real numbers if possible, otherwise complex numbers.
bool parse_variable(PyObject* object, InterpolatorValues& variable) {
    // Real parsing goes first so that is_real records whether the input needed complex numbers;
    // that flag later decides whether calls return real or complex results. Values are stored as
    // complex numbers in both cases.
    std::vector<double> reals = parse_real_sequence(object, "y", true);
    if (!PyErr_Occurred()) {
        variable.is_real = true;
        variable.values.assign(reals.begin(), reals.end());
        return true;
    }
    PyErr_Clear();
    std::vector<std::complex<double>> values = parse_complex_vector(object, "y", true);
    if (PyErr_Occurred()) return false;
    variable.is_real = false;
    variable.values = std::move(values);
    return true;
}

// Reads y as one variable if it parses as a flat sequence of numbers, otherwise as a sequence of
// variables. It needs table.samples, so parse_coordinates must run before it. scalar_value records
// which form was given: [1, 2, 3] yields plain numbers at a single point, while [[1, 2, 3]] yields
// an array of length one.
bool parse_values(PyObject* y, Interpolator& table) {
    InterpolatorValues single;
    if (parse_variable(y, single)) {
        // A flat sequence of the wrong length is an error at once and is not retried as nested
        // input. An empty y ends here too, because parse_coordinates guarantees at least one
        // sample.
        if ((int64_t)single.values.size() != table.samples) {
            PyErr_SetString(PyExc_RuntimeError, "'x' and 'y' must have the same length.");
            return false;
        }
        table.y.push_back(std::move(single));
        table.scalar_value = true;
        return true;
    }
    PyErr_Clear();
    if (!PySequence_Check(y)) {
        PyErr_SetString(PyExc_TypeError, "'y' must be a sequence.");
        return false;
    }
    Py_ssize_t count = PySequence_Size(y);
    if (count < 0) return false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(y, i));
        if (!item) return false;
        InterpolatorValues variable;
        if (!parse_variable(item.get(), variable)) return false;
        if ((int64_t)variable.values.size() != table.samples) {
            PyErr_SetString(PyExc_RuntimeError, "Each 'y' value sequence must have the same size as 'x'.");
            return false;
        }
        table.y.push_back(std::move(variable));
    }
    table.scalar_value = false;
    return true;
}

// None or an empty sequence gives no names; otherwise exactly `dims` strings.
bool parse_parameter_names(PyObject* value, int64_t dims, std::vector<std::string>& names) {
    // Clearing first means that a null, None or empty value all leave the list empty, which is how
    // the absence of names is stored; the getter turns it back into None.
    names.clear();
    if (!value || value == Py_None) return true;
    if (!PySequence_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'parameter_names' must be a sequence or None.");
        return false;
    }
    Py_ssize_t count = PySequence_Size(value);
    if (count < 0) return false;
    if (count != 0 && count != dims) {
        PyErr_Format(PyExc_ValueError, "'parameter_names' length (%zd) must match the number of parameters (%lld).",
                     count, (long long)dims);
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(value, i));
        if (!item) return false;
        if (!PyUnicode_Check(item.get())) {
            PyErr_SetString(PyExc_TypeError, "All items in 'parameter_names' must be strings.");
            return false;
        }
        // The slot is added before the conversion so that str_text can write straight into it. On
        // failure the list is left partly filled, so callers must discard it.
        names.emplace_back();
        if (!str_text(item.get(), names.back())) return false;
    }
    return true;
}

// Builds a complete new table on the side and attaches it to self only as the last step. Python
// allows __init__ to be called again on a live object, so an argument error has to leave the
// earlier core and evaluator in place.
int interpolator_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"x", "y", "method", "coords", "extrapolation", "parameter_names", nullptr};
    PyObject* x = nullptr;
    PyObject* y = nullptr;
    const char* method_name = "linear";
    const char* coords_name = "real_imag";
    const char* extrapolation_name = "extrapolate";
    // Borrowed from the arguments like x and y, or the None singleton; none of the three is
    // released here.
    PyObject* names = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|sssO:Interpolator", const_cast<char**>(keywords), &x, &y,
                                     &method_name, &coords_name, &extrapolation_name, &names))
        return -1;
    return call_native_status([&]() -> int {
        auto table = std::make_shared<Interpolator>();
        if (!interpolator_method_from_name(method_name, table->method)) {
            PyErr_SetString(PyExc_ValueError, "Invalid method");
            return -1;
        }
        if (!interpolator_coords_from_name(coords_name, table->coords)) {
            PyErr_SetString(PyExc_ValueError, "Invalid coords");
            return -1;
        }
        if (!interpolator_extrapolation_from_name(extrapolation_name, table->extrapolation)) {
            PyErr_SetString(PyExc_ValueError, "Invalid extrapolation");
            return -1;
        }
        if (!parse_coordinates(x, *table)) return -1;
        if (!parse_values(y, *table)) return -1;
        if (!parse_parameter_names(names, table->dims, table->parameter_names)) return -1;
        // Has to follow the parsing and precede the evaluator. It rearranges the stored samples,
        // so the x and y attributes show the arranged table and not necessarily the order the
        // caller passed.
        arrange_interpolator_samples(*table);
        if (table->extrapolation == kInterpolatorConstant && table->dims >= 2) {
            // The warning call returns a negative value when the warning filters turn warnings
            // into exceptions; construction then fails with that exception. Otherwise the setting
            // is replaced, so the `extrapolation` attribute reports what is really in effect.
            if (PyErr_WarnEx(PyExc_RuntimeWarning,
                             "Constant extrapolation is only supported for single-parameter interpolation.", 1) < 0)
                return -1;
            table->extrapolation = kInterpolatorExtrapolate;
        }
        InterpolatorObject* object = as_interpolator(self);
        // Drops the evaluator of an earlier initialisation. If building the new one fails, the
        // earlier core, if there is one, stays attached without an evaluator, and ensure_evaluator
        // rebuilds it from that core at the next call.
        Py_CLEAR(object->evaluator);
        object->evaluator = make_interpolator_evaluator(*table);
        if (!object->evaluator) return -1;
        // Attaching comes last, once the evaluator for this very table exists.
        attach_core(self, std::move(table));
        return 0;
    });
}

// ---- Evaluation --------------------------------------------------------------------------

bool is_number_like(PyObject* value) {
    // Arrays have to be tested before PyNumber_Check, because every ndarray implements the number
    // protocol and would pass it. Thus 0.5 and a zero-dimensional array count as numbers, while an
    // array of shape (1,) is treated as a sequence.
    if (PyArray_IsScalar(value, Generic)) return true;
    if (PyArray_Check(value)) return PyArray_NDIM((PyArrayObject*)value) == 0;
    return PyNumber_Check(value);
}

// Addresses the element through the array's strides, so the evaluator's output need not be
// contiguous, and copies the bytes, so it need not be aligned. Neither the type nor the bounds are
// checked here: interpolator_call verifies both beforehand.
double result_at(PyArrayObject* result, npy_intp row, npy_intp column) {
    double value;
    std::memcpy(&value, PyArray_GETPTR2(result, row, column), sizeof(double));
    return value;
}

// The query points as an array, n the number of points, single true for one point given
// as a number (one parameter) or as a plain coordinate sequence (several parameters).
PyObject* query_array(PyObject* x, const Interpolator& table, npy_intp& n, bool& single) {
    single = false;
    if (table.dims == 1) {
        Ref array;
        if (is_number_like(x)) {
            double value = PyFloat_AsDouble(x);
            // -1.0 is both a legal coordinate and the error value of PyFloat_AsDouble, so only the
            // error indicator tells them apart.
            if (value == -1.0 && PyErr_Occurred()) return nullptr;
            npy_intp shape[1] = {1};
            array = Ref::steal(new_double_array(1, shape));
            if (!array) return nullptr;
            *static_cast<double*>(PyArray_DATA((PyArrayObject*)array.get())) = value;
            n = 1;
            single = true;
        } else {
            if (!PySequence_Check(x)) {
                PyErr_SetString(PyExc_TypeError, "'x' must be a number or sequence.");
                return nullptr;
            }
            // PyArray_FromAny takes over the descriptor reference, so nothing is released here.
            // The zero depth limits accept nested input as well; [[0, 1], [2, 3]] gives n = 2, but
            // the evaluator's output then has three dimensions and the shape check in
            // interpolator_call rejects it.
            array = Ref::steal(PyArray_FromAny(x, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                               NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr));
            if (!array) return nullptr;
            PyArrayObject* a = (PyArrayObject*)array.get();
            n = PyArray_NDIM(a) > 0 ? PyArray_DIM(a, 0) : 1;
        }
        // Constant extrapolation is done by moving the query points, not by the evaluator: with
        // samples from 0 to 2, the queries -1, 0.5 and 5 become 0, 0.5 and 2. The sample check
        // keeps minmax_element from returning end iterators that would then be dereferenced.
        if (table.extrapolation == kInterpolatorConstant && table.samples > 0) {
            // The smallest and largest coordinates, whatever order the samples are stored in.
            auto [low_it, high_it] = std::minmax_element(table.x.begin(), table.x.end());
            Ref low = Ref::steal(PyFloat_FromDouble(*low_it));
            Ref high = Ref::steal(PyFloat_FromDouble(*high_it));
            if (!low || !high) return nullptr;
            // The clipped copy is made before the assignment releases the unclipped array. If
            // clipping fails, the Ref holds null and the release below passes the failure on.
            array = Ref::steal(PyArray_Clip((PyArrayObject*)array.get(), low.get(), high.get(), nullptr));
        }
        return array.release();
    }
    if (!PySequence_Check(x)) {
        PyErr_SetString(PyExc_TypeError, "'x' must be a sequence.");
        return nullptr;
    }
    Py_ssize_t count = PySequence_Size(x);
    if (count < 0) return nullptr;
    if (count < 1) {
        PyErr_SetString(PyExc_RuntimeError, "'x' must be a non-empty sequence.");
        return nullptr;
    }
    // With several parameters, the first item decides the form of the query: a number means that x
    // is itself one point, anything else means a sequence of points. For dims 2, (0.5, 1) is one
    // point and [(0.5, 1), (0, 0)] is two.
    Ref first = Ref::steal(PySequence_GetItem(x, 0));
    if (!first) return nullptr;
    if (is_number_like(first.get())) {
        if (count != table.dims) {
            PyErr_Format(PyExc_RuntimeError, "'x' must have length %lld.", (long long)table.dims);
            return nullptr;
        }
        n = 1;
        single = true;
        // A null descriptor lets NumPy choose the element type from the input. The result stays
        // one-dimensional; the evaluator must still answer with a single row, which
        // interpolator_call checks against n = 1.
        return PyArray_FromAny(x, nullptr, 1, 1, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr);
    }
    // An item that is no sequence gets length -1, which cannot match. Only the first item is
    // measured here; the conversion below requires exactly two dimensions and so deals with later
    // items of another length.
    Py_ssize_t first_length = PySequence_Check(first.get()) ? PySequence_Size(first.get()) : -1;
    if (first_length != table.dims) {
        // PySequence_Size may have left its own error, which is replaced by the message about the
        // expected length.
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "All items in 'x' must have length %lld.", (long long)table.dims);
        return nullptr;
    }
    n = count;
    return PyArray_FromAny(x, nullptr, 2, 2, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr);
}

// Evaluates the table at the query points. The shape of the result depends on two flags: `single`
// (one point was given) and scalar_value (y was one flat sequence). Both give a number, exactly
// one gives a one-dimensional array, and neither gives one row per variable and one column per
// point.
PyObject* interpolator_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"x", nullptr};
    PyObject* x = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__call__", const_cast<char**>(keywords), &x)) return nullptr;
    // Held for the whole call: conversions and the evaluator may run Python code that
    // re-initialises self.
    std::shared_ptr<Interpolator> held = core_of<Interpolator>(self);
    Interpolator* table = checked_core<Interpolator>(self);
    if (!table || !ensure_evaluator(self)) return nullptr;
    // Taken once, next to the table: re-initialising self during the call replaces the field, and
    // the evaluator used has to match the table held above.
    Ref evaluator = Ref::borrow(as_interpolator(self)->evaluator);
    return call_native([&]() -> PyObject* {
        npy_intp n = 0;
        bool single = false;
        Ref query = Ref::steal(query_array(x, *table, n, single));
        if (!query) return nullptr;
        Ref output = Ref::steal(PyObject_CallOneArg(evaluator.get(), query.get()));
        if (!output) return nullptr;
        if (!PyArray_Check(output.get())) {
            PyErr_SetString(PyExc_RuntimeError, "Expected array output.");
            return nullptr;
        }
        PyArrayObject* result = (PyArrayObject*)output.get();
        // result_at copies raw doubles out of the array, so any other element type would be
        // misread.
        if (PyArray_TYPE(result) != NPY_DOUBLE) {
            PyErr_SetString(PyExc_RuntimeError, "Invalid output type. Expected 64-bit floats (double).");
            return nullptr;
        }
        npy_intp columns = (npy_intp)interpolator_value_columns(*table);
        int ndim = PyArray_NDIM(result);
        // Everything below indexes or reshapes by n and columns, so the output must be exactly n
        // rows by `columns` columns. For example, 2 real variables at 3 points need the shape (3,
        // 2).
        if (ndim != 2 || PyArray_DIM(result, 0) != n || PyArray_DIM(result, 1) != columns) {
            // A dimension that does not exist is shown as -1 in the message, which avoids reading
            // past the array's shape.
            long long first = ndim > 0 ? (long long)PyArray_DIM(result, 0) : -1;
            long long second = ndim > 1 ? (long long)PyArray_DIM(result, 1) : -1;
            PyErr_Format(PyExc_RuntimeError,
                         "Invalid output. Expected dimension 2 and shape (%lld, %lld), got dimension %d and shape "
                         "(%lld, %lld).",
                         (long long)n, (long long)columns, ndim, first, second);
            return nullptr;
        }
        // One complex variable makes the whole result complex, including the values of the real
        // variables beside it.
        bool all_real = std::all_of(table->y.begin(), table->y.end(), [](const auto& v) { return v.is_real; });
        npy_intp variables = (npy_intp)table->y.size();
        if (all_real) {
            if (single && table->scalar_value) {
                // A table marked as scalar but holding no values has no element (0, 0) to read.
                if (columns < 1) return PyFloat_FromDouble(std::nan(""));
                return PyFloat_FromDouble(result_at(result, 0, 0));
            }
            if (table->scalar_value || single) {
                // Flattens the dimension of length one: one flat variable at 3 points goes from
                // (3, 1) to (3,), and 2 variables at one point go from (1, 2) to (2,).
                npy_intp shape[1] = {single ? variables : n};
                PyArray_Dims dims = {shape, 1};
                return PyArray_Newshape(result, &dims, NPY_CORDER);
            }
            // The evaluator returns points by variables, while callers get variables by points,
            // matching the layout of the `y` argument.
            return PyArray_Transpose(result, nullptr);
        }
        // Collects the complex results variable by variable, each with its n points in a row. The
        // truncation and the block copy below both depend on that order.
        std::vector<std::complex<double>> values = evaluator_complex_values(
            *table, n, [&](int64_t row, int64_t column) { return result_at(result, row, column); });
        // values[0] exists here: a table that is not all real has at least one variable, and a
        // single point means n is 1.
        if (single && table->scalar_value) return PyComplex_FromDoubles(values[0].real(), values[0].imag());
        if (table->scalar_value || single) {
            if (table->scalar_value) values.resize((size_t)n);  // the first variable's values
            return complexes_to_array(values);
        }
        // The values already lie in row order for this shape, so one block copy fills the new
        // array.
        npy_intp shape[2] = {variables, n};
        PyObject* array = PyArray_SimpleNew(2, shape, NPY_CDOUBLE);
        if (!array) return nullptr;
        if (!values.empty())
            std::memcpy(PyArray_DATA((PyArrayObject*)array), values.data(), values.size() * sizeof(values[0]));
        return array;
    });
}

// ---- Attributes and methods --------------------------------------------------------------

PyObject* interpolator_get_x(PyObject* self, void*) {
    Interpolator* table = checked_core<Interpolator>(self);
    if (!table) return nullptr;
    // Mirrors the array given to the evaluator: flat for one parameter, one row per sample
    // otherwise. The data is copied, so changing the returned array affects neither the table nor
    // the evaluator.
    npy_intp shape[2] = {(npy_intp)table->samples, (npy_intp)table->dims};
    PyObject* array = new_double_array(table->dims == 1 ? 1 : 2, shape);
    if (array && !table->x.empty())
        std::memcpy(PyArray_DATA((PyArrayObject*)array), table->x.data(), table->x.size() * sizeof(double));
    return array;
}

// Copies one variable into a new array. Storage is complex in both cases, so a real variable needs
// its real parts picked out one by one, while a complex one can be copied as a block because
// std::complex<double> has the same layout as NumPy's complex double.
PyObject* variable_array(const InterpolatorValues& variable) {
    npy_intp shape[1] = {(npy_intp)variable.values.size()};
    PyObject* array = variable.is_real ? new_double_array(1, shape) : new_complex_array(1, shape);
    if (!array) return nullptr;
    void* data = PyArray_DATA((PyArrayObject*)array);
    if (variable.is_real) {
        auto* reals = static_cast<double*>(data);
        for (size_t i = 0; i < variable.values.size(); ++i) reals[i] = variable.values[i].real();
    } else if (!variable.values.empty()) {
        std::memcpy(data, variable.values.data(), variable.values.size() * sizeof(variable.values[0]));
    }
    return array;
}

PyObject* interpolator_get_y(PyObject* self, void*) {
    Interpolator* table = checked_core<Interpolator>(self);
    if (!table) return nullptr;
    // Returns y in the form it was given: one array for a flat sequence, a list of arrays
    // otherwise, even when the list has a single entry.
    if (table->scalar_value) {
        if (table->y.empty()) {
            npy_intp shape[1] = {0};
            return new_double_array(1, shape);
        }
        return variable_array(table->y.front());
    }
    const CollectionPause pause;
    PyObject* list = PyList_New((Py_ssize_t)table->y.size());
    if (!list) return nullptr;
    for (size_t i = 0; i < table->y.size(); ++i) {
        PyObject* array = variable_array(table->y[i]);
        if (!array) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list takes over the array's reference. If a later array fails, releasing the list
        // also frees those already stored; the slots still empty are null, which list deallocation
        // accepts.
        PyList_SET_ITEM(list, (Py_ssize_t)i, array);
    }
    return list;
}

PyObject* interpolator_get_method(PyObject* self, void*) {
    Interpolator* table = checked_core<Interpolator>(self);
    return table ? text_to_str(interpolator_method_name(table->method)) : nullptr;
}

PyObject* interpolator_get_coords(PyObject* self, void*) {
    Interpolator* table = checked_core<Interpolator>(self);
    return table ? text_to_str(interpolator_coords_name(table->coords)) : nullptr;
}

PyObject* interpolator_get_extrapolation(PyObject* self, void*) {
    Interpolator* table = checked_core<Interpolator>(self);
    return table ? text_to_str(interpolator_extrapolation_name(table->extrapolation)) : nullptr;
}

PyObject* interpolator_get_parameter_names(PyObject* self, void*) {
    Interpolator* table = checked_core<Interpolator>(self);
    if (!table) return nullptr;
    // An empty list of names stands for no names at all, so an empty sequence passed in also reads
    // back as None.
    if (table->parameter_names.empty()) Py_RETURN_NONE;
    const CollectionPause pause;
    PyObject* tuple = PyTuple_New((Py_ssize_t)table->parameter_names.size());
    if (!tuple) return nullptr;
    for (size_t i = 0; i < table->parameter_names.size(); ++i) {
        PyObject* name = text_to_str(table->parameter_names[i]);
        if (!name) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, name);
    }
    return tuple;
}

// The only writable attribute among those defined here. Names take no part in building the
// evaluator, so changing them does not require a new one.
int interpolator_set_parameter_names(PyObject* self, PyObject* value, void*) {
    // Held as a shared pointer because reading the items of `value` can run Python code, which
    // might re-initialise self and drop the core.
    const std::shared_ptr<Interpolator> table = held_core<Interpolator>(self);
    if (!table) return -1;
    // Python signals `del obj.parameter_names` by passing a null value, whereas None is a valid
    // value that clears the names.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Attribute 'parameter_names' cannot be deleted.");
        return -1;
    }
    return call_native_status([&]() -> int {
        // Parsed into a local list first, so that a wrong count or a non-string item leaves the
        // current names unchanged.
        std::vector<std::string> names;
        if (!parse_parameter_names(value, table->dims, names)) return -1;
        table->parameter_names = std::move(names);
        return 0;
    });
}

// Copies the core and wraps the copy, which builds a separate evaluator from the copied table. The
// two objects can then be re-initialised or renamed independently.
PyObject* interpolator_copy(PyObject* self, PyObject*) {
    Interpolator* table = checked_core<Interpolator>(self);
    if (!table) return nullptr;
    return call_native([&]() -> PyObject* {
        DeepCopyMap copy_map;
        return get_interpolator_object(deep_copy_interpolator(*table, copy_map));
    });
}

// The memo is not consulted here; copy.deepcopy records the returned object in it by itself.
PyObject* interpolator_deepcopy(PyObject* self, PyObject*, PyObject*) { return interpolator_copy(self, nullptr); }

// METH_COEXIST keeps the explicit __call__ entry in place of the slot wrapper that Python derives
// from tp_call, so its own docstring is shown. Functions with a keyword argument take three
// parameters, hence the cast to PyCFunction together with the METH_KEYWORDS flag.
PyMethodDef interpolator_methods[] = {
    {"copy", interpolator_copy, METH_NOARGS, "copy($self)\n--\n\nReturn a copy of this interpolator."},
    {"__copy__", interpolator_copy, METH_NOARGS, "__copy__($self)\n--\n\nReturn a copy of this interpolator."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))interpolator_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo)\n--\n\nReturn a copy of this interpolator."},
    {"__call__", (PyCFunction)(void (*)(void))interpolator_call, METH_VARARGS | METH_KEYWORDS | METH_COEXIST,
     "__call__($self, x)\n--\n\nInterpolate at the given coordinates.\n\n"
     "Args:\n"
     "    x (ArrayLike): One coordinate (a number, or a point of the sample dimension) or a sequence of them.\n\n"
     "Returns:\n"
     "    float | complex | ndarray: The value at one coordinate when each sample holds one value, else an\n"
     "    array of the values (complex when any value is complex)."},
    {nullptr, nullptr, 0, nullptr},
};

// Entries with a null setter reject assignment. The samples and the method were built into the
// evaluator, which would not notice a later change to them.
PyGetSetDef interpolator_getsets[] = {
    RINDLE_BASE_GETSETS(Interpolator),
    {"x", interpolator_get_x, nullptr, "ndarray: Independent variable values (read-only).", nullptr},
    {"y", interpolator_get_y, nullptr, "ndarray | list[ndarray]: Dependent variable values (read-only).", nullptr},
    {"method", interpolator_get_method, nullptr, "str: Interpolation method (read-only).", nullptr},
    {"coords", interpolator_get_coords, nullptr, "str: Interpolation coordinate system for complex values (read-only).",
     nullptr},
    {"extrapolation", interpolator_get_extrapolation, nullptr,
     "str: Extrapolation strategy for out-of-range query points (read-only).", nullptr},
    {"parameter_names", interpolator_get_parameter_names, interpolator_set_parameter_names,
     "tuple[str, ...] | None: Names for each parameter in x.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first line and the `--` marker after it follow the CPython convention for a text signature:
// Python strips them from __doc__ and offers them to inspect.signature, so the format must be
// kept.
const char* const interpolator_doc =
    "Interpolator(x, y, method=\"linear\", coords=\"real_imag\", extrapolation=\"extrapolate\", "
    "parameter_names=None)\n"
    "--\n"
    "\n"
    "Interpolation of tabulated, possibly complex, data.\n"
    "\n"
    "Args:\n"
    "    x (ArrayLike): Sample coordinates. A sequence of numbers\n"
    "      gives one parameter; a sequence of coordinate sequences gives one parameter per entry.\n"
    "    y (ArrayLike): Values at the samples: one sequence\n"
    "      (the interpolator returns scalars) or a sequence of value sequences (one per output).\n"
    "    method (str): Interpolation method:\n"
    "      \"linear\": linear interpolation between neighbouring points;\n"
    "      \"barycentric\": barycentric Lagrange interpolation;\n"
    "      \"cubicspline\": cubic spline;\n"
    "      \"pchip\": piecewise cubic Hermite interpolating polynomial;\n"
    "      \"akima\": Akima interpolation;\n"
    "      \"makima\": modified Akima interpolation.\n"
    "      Only \"linear\" is available with more than one parameter.\n"
    "    coords (str): Coordinates in which complex values are interpolated: \"real_imag\" (real and\n"
    "      imaginary parts) or \"mag_phase\" (magnitude and phase; with one parameter the phase is\n"
    "      unwrapped along the samples before interpolation).\n"
    "    extrapolation (str): \"extrapolate\" continues the interpolant beyond the samples;\n"
    "      \"constant\" clamps query points to the sampled interval (one parameter only).\n"
    "    parameter_names (Sequence[str] | None): Names for each parameter in x.\n"
    "\n"
    "A single sample is spread over three samples with the same value. With one parameter the\n"
    "samples are sorted by their coordinate.\n"
    "\n"
    "Example:\n"
    "    >>> interp = Interpolator([0, 1, 2], [-1, 1, 1])\n"
    "    >>> interp([0, 1.5])\n"
    "    array([-1.,  1.])";

// init_wrapper_type runs first so that the assignments below have the last word on the slots they
// share.
void setup_interpolator_type(PyTypeObject& type) {
    init_wrapper_type<Interpolator>(type, "tessarindle.Interpolator", interpolator_doc);
    // The instance is larger than a common wrapper by the evaluator field. tp_alloc allocates by
    // this size, so with the smaller one interpolator_new would write past the end of the object.
    type.tp_basicsize = sizeof(InterpolatorObject);
    type.tp_new = interpolator_new;
    type.tp_dealloc = interpolator_dealloc;
    type.tp_init = interpolator_init;
    type.tp_call = interpolator_call;
    type.tp_richcompare = wrapper_richcompare<Interpolator>;
    type.tp_methods = interpolator_methods;
    type.tp_getset = interpolator_getsets;
}

// Stored like every wrapper, but a loaded interpolator gets its evaluator with its wrapper.
PyObject* interpolator_to_python(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    auto interpolator = std::dynamic_pointer_cast<Interpolator>(object);
    // The cast gives null both for an object of another type and for a null pointer, so a null
    // object is an error here, although get_interpolator_object itself would turn it into None.
    if (!interpolator) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    return get_interpolator_object(interpolator);
}

// Links the type to its setup function and the stored object kind to interpolator_to_python, the
// path by which loaded tables reach get_interpolator_object.
TypeRegistration<Interpolator> interpolator_registration({.order = 32,
                                                          .attribute = "Interpolator",
                                                          .type = &interpolator_type,
                                                          .setup = setup_interpolator_type,
                                                          .kind = ObjectKind::Interpolator,
                                                          .to_python = interpolator_to_python});

}  // namespace

namespace {

// A table that the interpolation library refuses (no samples, repeated or unordered
// coordinates) can only come from a damaged record: the library's error becomes the readers'.
PyObject* stored_table_refused() {
    // Expects a pending Python error. Running out of memory or failing to import SciPy says
    // nothing about the table, so these two pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_MemoryError) || PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyObject *type, *value, *traceback;
    // Fetching moves the error out of the interpreter state, so that PyObject_Str below runs
    // without one pending. Normalising then ensures that the value is a real exception object,
    // whose text becomes part of the new message.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref cause = Ref::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    Ref text = Ref::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    if (!text) PyErr_Clear();
    PyErr_Format(PyExc_RuntimeError, "Interpolator table cannot be evaluated (%U): invalid or corrupted file.",
                 text ? text.get() : Py_None);
    return nullptr;
}

}  // namespace

// Returns a new reference to the wrapper of a core, creating wrapper and evaluator if there is
// none yet, and None for a null pointer.
PyObject* get_interpolator_object(const std::shared_ptr<Interpolator>& interpolator) {
    if (!interpolator) Py_RETURN_NONE;
    // Reusing the wrapper keeps object identity: the same core seen twice from Python is the same
    // object, with one evaluator and no second construction.
    if (interpolator->wrapper) {
        Py_INCREF(interpolator->wrapper);
        return interpolator->wrapper;
    }
    // A method code outside the table or a table without parameters can only come from a
    // stored record: such an interpolator can still be inspected and stored again; calling it
    // reports why it cannot be evaluated.
    EvaluatorCallable callable;
    PyObject* evaluator = nullptr;
    // The callable itself is not used, only the answer whether the method code is known. The test
    // on dims is needed as well, because a linear table with dims 0 would otherwise count as
    // known.
    if (evaluator_callable(interpolator->method, interpolator->dims, callable) && interpolator->dims >= 1) {
        // Built before the wrapper, so that a refused table leaves no half-made Python object
        // attached to the core.
        evaluator = make_interpolator_evaluator(*interpolator);
        if (!evaluator) return stored_table_refused();
    }
    PyObject* self = interpolator_new(&interpolator_type, nullptr, nullptr);
    if (!self) {
        Py_XDECREF(evaluator);
        return nullptr;
    }
    // From here on self owns the evaluator reference. It may be null, in which case
    // ensure_evaluator tries to build it at the first call and raises the reason.
    as_interpolator(self)->evaluator = evaluator;
    attach_core(self, interpolator);
    return self;
}

}  // namespace rindle::py
