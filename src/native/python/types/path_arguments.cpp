/*
 * Turns Python arguments for path widths, offsets, points, caps and evaluation counts into C++
 * values. parse_path_interpolator chooses a branch by the Python type of its argument and hands
 * expressions and tuples to helpers that build the profile object. The two cap parsers share
 * cap_pair and cap_item and differ in the shorthands they accept and in their messages. Nothing is
 * kept between calls. An empty pointer or vector can be a plain result as well as a failure, so
 * the pending Python exception is what tells the two apart.
 */
#include "python/support/python.h"

#include "python/types/path_arguments.h"

#include <string>

#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/length_argument.h"
#include "python/support/error_report.h"
#include "python/types/expression_type.h"
#include "python/support/python_ref.h"
#include "python/support/wrapper.h"

namespace rindle::py {

namespace {

// The type check comes first because PyUnicode_CompareWithASCIIString needs a str; any other
// object is simply unequal, without an exception.
bool text_equals(PyObject* object, const char* text) {
    return PyUnicode_Check(object) && PyUnicode_CompareWithASCIIString(object, text) == 0;
}

// Complex numbers and NumPy arrays can pass PyNumber_Check too, so they are ruled out by hand.
// parse_point_list relies on this: the first item of a two-dimensional array is a row, which must
// count as a point, not as a coordinate.
bool is_real_number(PyObject* object) {
    return PyNumber_Check(object) && !PyComplex_Check(object) && !PyArray_Check(object);
}

// An owned copy of a formula text; false with an exception when it is not valid text.
bool formula_text(PyObject* object, std::string& text) {
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, hence the copy; passing the size keeps embedded null
    // characters.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    text.assign(data, (size_t)size);
    return true;
}

PathInterpolatorPointer expression_profile(PyObject* object) {
    Expression* expression = checked_core<Expression>(object);
    if (!expression) return nullptr;
    // The parameter count must be exactly one, while the number of expressions is only a minimum:
    // an Expression with three entries is accepted.
    if (expression->parameter_count() != 1) {
        PyErr_Format(PyExc_TypeError, "Expression has %zu paramteres, 1 expected.", expression->parameter_count());
        return nullptr;
    }
    if (expression->expression_count() < 2) {
        PyErr_Format(PyExc_TypeError, "Expression has %zu expression, at least 2 are expected.",
                     expression->expression_count());
        return nullptr;
    }
    return std::make_shared<ParametricPathInterpolator>(*expression, 1.0, 0.0);
}

// Reached when the first item is text, so only the second still needs a type check. Formula pairs
// have no trailing kind word, which is why three items are refused. The order of the two
// add_expression calls matches the tuple: value first, derivative second, both in the parameter u.
PathInterpolatorPointer formula_profile(PyObject* tuple, Py_ssize_t size, const char* name) {
    if (size == 3) {
        PyErr_SetString(PyExc_TypeError, "Expression tuple must have only 2 items, not 3.");
        return nullptr;
    }
    PyObject* value_item = PyTuple_GET_ITEM(tuple, 0);
    PyObject* derivative_item = PyTuple_GET_ITEM(tuple, 1);
    if (!PyUnicode_Check(derivative_item)) {
        PyErr_Format(PyExc_TypeError, "Second item in interpolator '%s' must be a string.", name);
        return nullptr;
    }
    std::string value_text, derivative_text;
    if (!formula_text(value_item, value_text) || !formula_text(derivative_item, derivative_text)) return nullptr;
    Expression expression({"u"});
    expression.add_expression("value", std::move(value_text));
    expression.add_expression("derivative", std::move(derivative_text));
    ErrorHandler error;
    // Compiling here reports a bad formula while the argument is being parsed, before a profile is
    // made from it.
    expression.compile(error);
    if (report_error_handler(error)) return nullptr;
    return std::make_shared<ParametricPathInterpolator>(expression, 1.0, 0.0);
}

PathInterpolatorPointer tuple_profile(PyObject* tuple, int64_t current, const char* name) {
    const Py_ssize_t size = PyTuple_GET_SIZE(tuple);
    if (size != 2 && size != 3) {
        PyErr_Format(PyExc_TypeError, "Interpolator '%s' must have length 2 or 3.", name);
        return nullptr;
    }
    // Must precede the check of the last item: in a formula pair that item is text too and would
    // be taken for a kind word.
    if (PyUnicode_Check(PyTuple_GET_ITEM(tuple, 0))) return formula_profile(tuple, size, name);
    PyObject* kind = PyTuple_GET_ITEM(tuple, size - 1);
    if (!PyUnicode_Check(kind)) {
        PyErr_Format(PyExc_TypeError, "Last item in interpolator '%s' must be a string.", name);
        return nullptr;
    }
    double values[2] = {0, 0};
    // Stops before the kind word, so a pair yields one value and a triple two.
    for (Py_ssize_t i = 0; i + 1 < size; ++i) {
        const double x = PyFloat_AsDouble(PyTuple_GET_ITEM(tuple, i));
        // PyFloat_AsDouble returns -1.0 both for that number and for an error; only the pending
        // exception separates them.
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "Interpolator '%s' value %zu cannot be parsed as a float.", name, (size_t)i);
            return nullptr;
        }
        int64_t units = 0;
        if (!coordinate_to_units(x, name, units)) return nullptr;
        values[i] = double(units);
    }
    // With current = 500, the pair (v, "linear") runs from 500 to v in database units, while the
    // triple (a, b, "linear") runs from a to b and ignores current.
    const bool two = size == 3;
    const double start = two ? values[0] : double(current);
    const double end = two ? values[1] : values[0];
    if (text_equals(kind, "constant")) {
        if (two) {
            PyErr_Format(PyExc_ValueError, "Constant interpolator '%s' must have a single value.", name);
            return nullptr;
        }
        return std::make_shared<ConstantPathInterpolator>(values[0]);
    }
    if (text_equals(kind, "linear")) return std::make_shared<LinearPathInterpolator>(start, end);
    if (text_equals(kind, "smooth")) return std::make_shared<SmoothPathInterpolator>(start, end);
    PyErr_Format(PyExc_ValueError, "Last item in interpolator '%s' must be one of 'constant', 'linear', or 'smooth'.",
                 name);
    return nullptr;
}

// On false no exception is pending and both outputs are untouched; cap_pair then words the message
// with the failing index.
bool cap_item(PyObject* item, double& extension, bool& round) {
    if (text_equals(item, "round")) {
        extension = 0;
        round = true;
        return true;
    }
    if (!is_real_number(item)) return false;
    const double x = PyFloat_AsDouble(item);
    if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    extension = x;
    round = false;
    return true;
}

// Both items of a two-item sequence; false with the message for the failing index.
bool cap_pair(PyObject* sequence, PathCaps& caps, const char* format) {
    for (Py_ssize_t i = 0; i < 2; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(sequence, i));
        if (!item || !cap_item(item.get(), caps.extensions[i], caps.round[i])) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, format, (int)i);
            return false;
        }
    }
    return true;
}

// Text is excluded although Python counts it as a sequence, since a two-letter string would
// otherwise pass for a pair of caps. A failing length call also gives -1, with its exception
// dropped.
Py_ssize_t sequence_size(PyObject* object) {
    if (PyUnicode_Check(object) || !PySequence_Check(object)) return -1;
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) PyErr_Clear();
    return size;
}

// The value arrives as long long so that the range is tested before narrowing; a cast alone would
// turn -1 into 4294967295.
bool check_evals(long long value, uint32_t& out, const char* message) {
    if (value < 0 || value > 4294967295LL) {
        PyErr_SetString(PyExc_ValueError, message);
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

PathInterpolatorPointer parse_path_interpolator(PyObject* specification, int64_t current, const char* name) {
    if (!specification || specification == Py_None) return nullptr;
    if (PyObject_TypeCheck(specification, &expression_type)) return expression_profile(specification);
    if (PyNumber_Check(specification)) {
        const double x = PyFloat_AsDouble(specification);
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "Interpolator '%s' value cannot be parsed as a float.", name);
            return nullptr;
        }
        int64_t units = 0;
        if (!coordinate_to_units(x, name, units)) return nullptr;
        // A bare number is the end of a ramp that starts at current, not a constant; a constant
        // needs the tuple form.
        return std::make_shared<LinearPathInterpolator>(double(current), double(units));
    }
    if (PyTuple_Check(specification)) return tuple_profile(specification, current, name);
    PyErr_Format(PyExc_TypeError,
                 "Argument '%s' is not an interpolation specification. It must be a number or a tuple.", name);
    return nullptr;
}

// An empty result stands for None, an empty sequence or a failure. Examples: 1+2j gives the single
// point (1, 2), (3, 4) gives the single point (3, 4), and [(0, 0), (1, 1)] gives two points.
std::vector<Vector2d> parse_point_list(PyObject* object, const char* name, bool required) {
    if (!object || object == Py_None) {
        if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return {};
    }
    if (PyComplex_Check(object)) return {Vector2d{PyComplex_RealAsDouble(object), PyComplex_ImagAsDouble(object)}};
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return {};
    }
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) return {};
    if (size == 0) return {};
    Ref first = Ref::steal(PySequence_GetItem(object, 0));
    if (!first) return {};
    if (is_real_number(first.get())) {
        const Vector2d point = parse_vector2d(object, name, required);
        // The returned vector cannot signal failure, so the exception state is checked before it
        // is used.
        if (PyErr_Occurred()) return {};
        return {point};
    }
    return parse_point_sequence(object, name, required);
}

bool parse_path_caps(PyObject* object, PathCaps& caps) {
    caps = PathCaps{};
    if (!object) return true;
    const char* const general = "Argument 'caps' must be a float, 'round', or a sequence with 2 values.";
    // Tried before the number branch, because a two-element NumPy array can also pass
    // PyNumber_Check. For example (2.5, "round") gives extensions (2.5, 0) and round flags (false,
    // true).
    if (sequence_size(object) == 2) return cap_pair(object, caps, "Argument 'caps[%d]' must be a float or 'round'.");
    if (text_equals(object, "round")) {
        caps.round[0] = caps.round[1] = true;
        return true;
    }
    if (!PyUnicode_Check(object) && PyNumber_Check(object)) {
        const double x = PyFloat_AsDouble(object);
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, general);
            return false;
        }
        caps.extensions = {x, x};
        return true;
    }
    PyErr_SetString(PyExc_ValueError, general);
    return false;
}

// Unlike the constructor's parser, this one takes no single number or "round" for both ends, and a
// null object, as passed when an attribute is deleted, is an error.
bool parse_path_caps_attribute(PyObject* object, PathCaps& caps) {
    caps = PathCaps{};
    if (!object || sequence_size(object) != 2) {
        PyErr_SetString(PyExc_ValueError, "'caps' must be a tuple with 2 values.");
        return false;
    }
    return cap_pair(object, caps, "'caps[%d]' must be a float or 'round'.");
}

bool check_min_evals(long long value, uint32_t& out) {
    return check_evals(value, out, "'min_evals' value is out of range.");
}

bool check_max_evals(long long value, uint32_t& out) {
    // The range check runs before the minimum is applied, so -5 is an error while 0 and 99 both
    // become 100.
    if (!check_evals(value, out, "'max_evals' value is out of range.")) return false;
    if (out < 100) out = 100;
    return true;
}

}  // namespace rindle::py
