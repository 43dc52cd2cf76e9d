// Module function pole_residue_fit: argument parsing and warnings around the fitting core.
#include <cmath>
#include <memory>
#include <string>

#include "fitting/pole_residue_fit.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/pole_residue_matrix_type.h"
#include "python/types/s_matrix_type.h"

namespace rindle::py {

namespace {

// Parses the Python arguments of a pole-residue fit, runs one of two fitting paths and returns the
// model with its RMS error. Delays are first reduced to a map keyed by element; then either the
// given starting poles are prepared and fitted once, or a model order is searched between two
// bounds. Both paths fill the same result and error handler, which is checked before passivity and
// tolerance are judged. The warning filters can turn a warning into an exception, so each warning
// is followed by a check that may end the call.
constexpr double kLargest = 1.7976931348623157e308;
// Shared by the two refusals in parse_delays: a string other than 'auto', and an object that is
// neither a dict nor convertible to a float.
const char* const kDelaysMessage =
    "Argument 'delays' must be a mapping of port tuples to values, a single number, or 'auto'.";

// A warning of this function; false when the warning filters turned it into an exception.
bool warn(bool silence, const char* text) { return silence || PyErr_WarnEx(PyExc_RuntimeWarning, text, 1) == 0; }

// Stops at the first bad entry with a Python exception set. Entries read before it stay in the
// map, so a caller must drop the map on false, as pole_residue_fit_function does by returning.
bool parse_delay_dict(PyObject* delays, DelayMap& map) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(delays, &position, &key, &value)) {
        // The items are held while converting, which may run Python code.
        Ref held_key = Ref::borrow(key), held_value = Ref::borrow(value);
        // The key comes back by value, so a failure shows only in the exception state.
        ElementKey element = parse_element_key(key);
        if (PyErr_Occurred()) return false;
        // Built before the key is moved into the map, because both error messages below name the
        // entry. The key ('P0', 'P1') gives delays['P0', 'P1'].
        const std::string item = "delays['" + element.first + "', '" + element.second + "']";
        const double delay = PyFloat_AsDouble(value);
        // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid number, so the
        // exception state decides. A real -1.0 goes on to the negative check and raises
        // ValueError; a failed conversion has its exception replaced by one that names the item.
        if (delay == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s'.", item.c_str());
            return false;
        }
        if (delay < 0.0) {
            PyErr_Format(PyExc_ValueError, "Delays cannot be negative (negative value in '%s').", item.c_str());
            return false;
        }
        map.emplace(std::move(element), delay);
    }
    return true;
}

// Accepts an omitted argument, the string 'auto', a dict or one number. An omitted argument and
// the number 0 both leave the map untouched, which for the caller's fresh map means no entries. A
// false return comes with a Python exception set.
bool parse_delays(PyObject* delays, const SMatrix& s_matrix, DelayMap& map) {
    if (!delays) return true;
    if (PyUnicode_Check(delays)) {
        std::string text;
        if (!str_text(delays, text)) return false;
        if (text != "auto") {
            PyErr_SetString(PyExc_TypeError, kDelaysMessage);
            return false;
        }
        s_matrix.estimate_lossless_delays(map);
        return true;
    }
    if (PyDict_Check(delays)) return parse_delay_dict(delays, map);
    const double delay = PyFloat_AsDouble(delays);
    // Again -1.0 alone does not mean failure: the number -1 reaches the negative check and raises
    // ValueError, while a list raises TypeError.
    if (delay == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, kDelaysMessage);
        return false;
    }
    if (delay < 0.0) {
        PyErr_SetString(PyExc_ValueError, "Delays cannot be negative.");
        return false;
    }
    // One number is spread over the keys of the S matrix elements: 4 elements and a delay of 1e-12
    // give 4 entries of 1e-12.
    if (delay > 0.0)
        for (const auto& element : s_matrix.elements) map.emplace(element.first, delay);
    return true;
}

// The arguments are checked before any fitting: types first, then starting poles, limits and
// delays. The order of min_poles and max_poles is checked later, in the search branch, because a
// fit from given poles does not use them.
PyObject* pole_residue_fit_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return call_native([&]() -> PyObject* {
        // These names, the format letters and the addresses passed below must stay in the same
        // order. The letter l stores a long, d a double and p an int, which is why the flags are
        // int and not bool; changing a variable's type means changing its letter.
        static const char* keywords[] = {
            "s_matrix",       "initial_poles",        "min_poles", "max_poles", "loss_factor", "rms_error_tolerance",
            "max_iterations", "max_stale_iterations", "real",      "passive",   "feedthrough", "delays",
            "stable",         "silence_warnings",     nullptr};
        PyObject* s_matrix_object = nullptr;
        PyObject* initial_poles_object = nullptr;
        PyObject* delays_object = nullptr;
        long min_poles = 0, max_poles = 30, max_iterations = 100, max_stale_iterations = 3;
        double loss_factor = 1e-3, rms_error_tolerance = 1e-4;
        int real = 0, passive = 1, feedthrough = 0, stable = 1, silence = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OllddllpppOpp:pole_residue_fit", (char**)keywords,
                                         &s_matrix_object, &initial_poles_object, &min_poles, &max_poles, &loss_factor,
                                         &rms_error_tolerance, &max_iterations, &max_stale_iterations, &real, &passive,
                                         &feedthrough, &delays_object, &stable, &silence))
            return nullptr;
        if (!PyObject_TypeCheck(s_matrix_object, &s_matrix_type)) {
            PyErr_SetString(PyExc_TypeError, "Argument 's_matrix' must be an SMatrix instance.");
            return nullptr;
        }
        // A copy of the shared pointer keeps the matrix alive for the whole fit, even if Python
        // code run by the later conversions gives the object another core.
        const std::shared_ptr<SMatrix> s_matrix = core_of<SMatrix>(s_matrix_object);
        if (!s_matrix) {
            PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
            return nullptr;
        }
        std::vector<std::complex<double>> initial_poles;
        if (initial_poles_object) {
            initial_poles = parse_complex_vector(initial_poles_object, "initial_poles", true);
            if (PyErr_Occurred()) return nullptr;
        }
        // Must come before the casts to uint64_t below, where -1 would turn into
        // 18446744073709551615.
        if (min_poles < 0 || max_poles < 0 || max_iterations < 0 || max_stale_iterations < 0) {
            PyErr_SetString(PyExc_ValueError,
                            "Arguments 'min_poles', 'max_poles', 'max_iterations', and 'max_stale_iterations' "
                            "cannot be negative.");
            return nullptr;
        }
        DelayMap delays;
        if (!parse_delays(delays_object, *s_matrix, delays)) return nullptr;

        PoleResidueFitOptions options;
        options.loss_factor = loss_factor;
        options.rms_error_tolerance = rms_error_tolerance;
        options.max_iterations = (uint64_t)max_iterations;
        options.max_stale_iterations = (uint64_t)max_stale_iterations;
        options.real = real;
        options.passive = passive;
        options.feedthrough = feedthrough;
        options.stable = stable;

        auto result = std::make_shared<PoleResidueMatrix>();
        ErrorHandler error;
        double rms_error;
        // An empty sequence counts as no starting poles, so it leads to the order search.
        if (!initial_poles.empty()) {
            PreparedPoles prepared = prepare_initial_poles(initial_poles, options.real, options.stable);
            if (prepared.reflected &&
                !warn(silence,
                      "Initial poles with positive real part are anti-causal in the 's = -i h f' convention (see "
                      "'PoleResidueMatrix') and were reflected onto the stable half-plane. If they come from the "
                      "'exp(+i omega t)' convention, negate the poles and conjugate the S matrix data."))
                return nullptr;
            if (prepared.conjugates_added &&
                !warn(silence,
                      "If 'real=True', 'initial_poles' must come in conjugate pairs. Adding conjugates of provided "
                      "ones."))
                return nullptr;
            // The fit starts from the prepared poles, not from the caller's, so the changes
            // announced by the two warnings take effect here.
            rms_error = fit_from_poles(*s_matrix, prepared.poles, delays, options, *result, error);
        } else {
            if (min_poles > max_poles) {
                PyErr_SetString(PyExc_TypeError, "'min_poles' cannot be greater than 'max_poles'.");
                return nullptr;
            }
            const size_t frequency_count = s_matrix->frequencies.size();
            // Comes before the bound is computed, so largest_search_order is called only with 2
            // frequencies or more.
            if (frequency_count < 2) {
                PyErr_SetString(PyExc_ValueError, "At least 2 frequencies are required.");
                return nullptr;
            }
            const uint64_t bound = largest_search_order(*s_matrix, options);
            uint64_t low = (uint64_t)min_poles, high = (uint64_t)max_poles;
            // Lowers the upper limit to the bound and pulls the lower one with it, so that low
            // cannot exceed high. With limits 10 and 30 and a bound of 8, both become 8. Silencing
            // skips the warning but not the clamping.
            if (high > bound) {
                if (!silence && PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                                 "'max_poles' can be at most %zu due to the number of frequencies "
                                                 "(%zu).",
                                                 (size_t)bound, frequency_count) < 0)
                    return nullptr;
                high = bound;
                low = std::min(low, bound);
            }
            rms_error = search_pole_order(*s_matrix, low, high, delays, options, *result, error);
        }
        // Errors of either path become a Python exception here, before the result or rms_error is
        // used.
        if (report_error_handler(error)) return nullptr;

        // The passivity test runs only when passivity was asked for and the warning can be shown.
        // A result that fails it is still returned unless the warning became an exception.
        if (options.passive && !silence && !result->is_passive() &&
            !warn(silence, "Passivity enforcement failed: result is not passive."))
            return nullptr;
        // Made before the warning because Python's C formatting has no code for a double: %S
        // prints the str() of this object instead. The same object then goes into the returned
        // tuple.
        Ref error_value = Ref::steal(PyFloat_FromDouble(rms_error));
        if (!error_value) return nullptr;
        if (rms_error > rms_error_tolerance && !silence &&
            PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "Desired RMS error tolerance not reached: %S.",
                             error_value.get()) < 0)
            return nullptr;
        Ref model = Ref::steal(get_pole_residue_matrix_object(result));
        if (!model) return nullptr;
        // PyTuple_Pack takes its own references, so both Ref holders can release theirs on return.
        return PyTuple_Pack(2, model.get(), error_value.get());
    });
}

// The cast through void (*)(void) lets a function with a third, keyword parameter sit in a
// PyCFunction slot, and METH_KEYWORDS makes Python pass that parameter. The defaults in the
// signature text repeat those set in pole_residue_fit_function and must change with them. The
// zeroed entry ends the table.
PyMethodDef fitting_functions[] = {
    {"pole_residue_fit", (PyCFunction)(void (*)(void))pole_residue_fit_function, METH_VARARGS | METH_KEYWORDS,
     "pole_residue_fit(s_matrix, initial_poles=(), min_poles=0, max_poles=30, loss_factor=1e-3, "
     "rms_error_tolerance=1e-4, max_iterations=100, max_stale_iterations=3, real=False, passive=True, "
     "feedthrough=False, delays=0, stable=True, silence_warnings=False)\n--\n\n"
     "Fit a pole-residue model to the elements of an S matrix by vector fitting.\n\n"
     "The model uses the time dependence exp(-i 2 pi f t) and is evaluated at s = -i h f, so causal\n"
     "responses have poles with negative real part. Data sampled in the exp(+i omega t) convention\n"
     "is anti-causal here and must be conjugated (and known poles negated) before fitting.\n\n"
     "Args:\n"
     "    s_matrix (SMatrix): Data to fit.\n"
     "    initial_poles (ArrayLike): Starting poles for s = -i 2 pi f. When given (and not\n"
     "      empty), a single fit is made and no order search.\n"
     "    min_poles (int): Smallest model order of the search.\n"
     "    max_poles (int): Largest model order of the search.\n"
     "    loss_factor (float): Ratio of real to imaginary part of generated starting poles.\n"
     "    rms_error_tolerance (float): Target RMS error of the search.\n"
     "    max_iterations (int): Iteration limit of each fit.\n"
     "    max_stale_iterations (int): Iterations without improvement allowed in each fit.\n"
     "    real (bool): Poles in conjugate pairs (real-valued, non-baseband system).\n"
     "    passive (bool): Enforce passivity of the result.\n"
     "    feedthrough (bool): Include a constant term in the model.\n"
     "    delays (Mapping[tuple[str, str], float] | float | str): Time delays in seconds removed before\n"
     "      fitting and kept in the model; a single number for every element, or ``'auto'`` to\n"
     "      estimate them from the data.\n"
     "    stable (bool): Reflect unstable starting poles and keep poles stable during the fit.\n"
     "    silence_warnings (bool): Suppress the warnings of this function.\n\n"
     "Returns:\n"
     "    tuple[PoleResidueMatrix, float]: Resulting matrix and RMS error."},
    {nullptr, nullptr, 0, nullptr},
};

FunctionRegistration fitting_registration(fitting_functions);

}  // namespace

}  // namespace rindle::py
