/*
 * Drives a stepper through a time series one sample at a time and collects what it writes into a
 * new series. The run matches the stepper's keys to the input rows, then reuses one input and one
 * output array for all steps, calling either a native function or the Python method step_single.
 * Each step's outputs are copied into per-key columns before the next step clears them.
 * parse_step_arguments provides the series to run on: the caller's own, or one without keys that
 * only sets the number and duration of the steps.
 */
#include "python/types/time_stepper_run.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/support/convert.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/types/time_series_type.h"

namespace rindle::py {

namespace {

using Complex = std::complex<double>;
using Clock = std::chrono::steady_clock;

void write_progress(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Progress texts end in a carriage return, not a newline, so a line-buffered stdout would hold
    // them back without the flush.
    std::fflush(stdout);
}

constexpr char kReturnedArrayWarning[] =
    "'step_single' returned an array, but return values are ignored. The 'step_single' method must write results "
    "directly into the provided 'outputs' array (in-place modification) and should not return anything. Use "
    "'np.copyto(outputs, result)' to copy data into the outputs array.";

PyObject* new_zero_array(size_t size) {
    const npy_intp length = npy_intp(size);
    PyObject* array = new_complex_array(1, &length);
    if (array) PyArray_FILLWBYTE(reinterpret_cast<PyArrayObject*>(array), 0);
    return array;
}

// The pointer is borrowed from the array, so the Refs inputs and outputs must outlive the step
// loop.
Complex* array_data(PyObject* array) {
    return static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
}

}  // namespace

// Returns a new series, or null with an exception set. A null native selects step_single.
PyObject* time_stepper_run(PyObject* stepper, const TimeSeries& series, bool show_progress, const NativeStep* native) {
    if (show_progress) write_progress("Starting\xE2\x80\xA6\r");

    Ref keys_object = Ref::steal(PyObject_GetAttrString(stepper, "keys"));
    if (!keys_object) return nullptr;
    // The size and item macros below do not check their argument, so anything but a tuple must be
    // turned away first.
    if (!PyTuple_Check(keys_object.get())) {
        PyErr_SetString(PyExc_TypeError, "'keys' must return a tuple.");
        return nullptr;
    }
    const size_t key_count = size_t(PyTuple_GET_SIZE(keys_object.get()));
    std::vector<std::string> keys(key_count);
    std::unordered_map<std::string, size_t> positions;
    for (size_t p = 0; p < key_count; ++p) {
        PyObject* item = PyTuple_GET_ITEM(keys_object.get(), Py_ssize_t(p));
        if (!PyUnicode_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "Keys must be strings.");
            return nullptr;
        }
        if (!str_text(item, keys[p])) return nullptr;
        // For a repeated key the last position wins: with keys (a, b, a) the input for a goes to
        // position 2, and position 0 is fed zeros.
        positions[keys[p]] = p;
    }

    // -1 marks a position for which the series has no row; it receives zero at every step.
    std::vector<long long> input_rows(key_count, -1);
    std::string ignored;
    for (size_t row = 0; row < series.keys().size(); ++row) {
        auto found = positions.find(series.keys()[row]);
        if (found != positions.end()) {
            input_rows[found->second] = (long long)row;
        } else {
            ignored += ignored.empty() ? "[" : ", ";
            ignored += series.keys()[row];
        }
    }
    if (!ignored.empty()) {
        const std::string message = "Input keys not in 'keys' are being ignored: " + ignored + "]";
        // A negative result means that the warning filters turned the warning into an exception,
        // which ends the run.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) < 0) return nullptr;
    }

    Ref inputs = Ref::steal(new_zero_array(key_count));
    if (!inputs) return nullptr;
    Ref outputs = Ref::steal(new_zero_array(key_count));
    if (!outputs) return nullptr;
    Ref step_single = Ref::steal(PyObject_GetAttrString(stepper, "step_single"));
    if (!step_single) return nullptr;

    // One output column per distinct key; a key listed twice keeps its later position's value.
    const size_t length = series.length();
    std::unordered_map<std::string, size_t> column_of;
    std::vector<size_t> position_column(key_count);
    // emplace leaves a known key alone, and the size passed is the one before insertion, so new
    // keys get 0, 1, 2 and so on. Keys (a, b, a) give positions 0, 1, 0 and two columns.
    for (size_t p = 0; p < key_count; ++p)
        position_column[p] = column_of.emplace(keys[p], column_of.size()).first->second;
    std::vector<std::vector<Complex>> columns(column_of.size(), std::vector<Complex>(length));

    Complex* input_data = array_data(inputs.get());
    Complex* output_data = array_data(outputs.get());
    bool warned_about_return = false;
    // Starting at the current time makes the first step report at once; later reports are at least
    // 500 ms apart.
    Clock::time_point next_progress = Clock::now();
    for (size_t i = 0; i < length; ++i) {
        if (show_progress) {
            const Clock::time_point now = Clock::now();
            if (now >= next_progress) {
                write_progress("Progress: " + std::to_string(i) + "/" + std::to_string(length) + "\r");
                next_progress = now + std::chrono::milliseconds(500);
            }
        }
        // Inputs are refilled in full each step, so a stepper that wrote into them does not affect
        // the next one.
        for (size_t p = 0; p < key_count; ++p)
            input_data[p] = input_rows[p] < 0 ? Complex{} : series.value(size_t(input_rows[p]), i);
        // Without this reset, an output the stepper leaves untouched would repeat its value from
        // the previous step.
        for (size_t p = 0; p < key_count; ++p) output_data[p] = Complex{};

        if (native) {
            // The native step must set a Python exception before it returns false, since null is
            // passed straight on.
            if (!(*native)(input_data, output_data)) return nullptr;
        } else {
            Ref time_index = Ref::steal(PyLong_FromLongLong((long long)(uint64_t(series.time_index) + i)));
            if (!time_index) return nullptr;
            // The last flag is true only on the final step: for length 3, at i = 2. The array
            // holds borrowed references, which the Refs above keep alive during the call.
            PyObject* arguments[] = {inputs.get(), outputs.get(), time_index.get(), Py_True,
                                     i + 1 == length ? Py_True : Py_False};
            Ref result = Ref::steal(PyObject_Vectorcall(step_single.get(), arguments, 5, nullptr));
            if (!result) return nullptr;
            // Warns at most once per run; other return values are dropped silently.
            if (result.get() != Py_None && PyArray_Check(result.get()) && !warned_about_return) {
                warned_about_return = true;
                if (PyErr_WarnEx(PyExc_RuntimeWarning, kReturnedArrayWarning, 1) < 0) return nullptr;
            }
        }
        for (size_t p = 0; p < key_count; ++p) columns[position_column[p]][i] = output_data[p];
    }

    PyObject* result = call_native([&]() -> PyObject* {
        TimeSeries::ValueMap values;
        // Each column belongs to exactly one key in column_of, so it is moved only once.
        for (auto& [key, column] : column_of) values.emplace(key, std::move(columns[column]));
        auto output = std::make_shared<TimeSeries>(values, series.time_index, series.time_step);
        return get_time_series_object(output);
    });
    // The closing newline keeps this line from being overwritten; a failed run does not print it.
    if (result && show_progress)
        write_progress("Progress: " + std::to_string(length) + "/" + std::to_string(length) + "\n");
    return result;
}

// The returned pointer is owned by held and valid only as long as held keeps it. Null means that
// an exception is set. When a series is given, steps and time_step are ignored.
const TimeSeries* parse_step_arguments(PyObject* args, PyObject* kwargs, const char* type_error,
                                       std::shared_ptr<TimeSeries>& held, bool& show_progress) {
    static const char* keywords[] = {"inputs", "steps", "time_step", "show_progress", nullptr};
    PyObject* inputs = Py_None;
    long long steps = 0;
    double time_step = 0.0;
    // The "p" format writes an int, so a bool cannot be passed to it directly.
    int show = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OLdp:step", (char**)keywords, &inputs, &steps, &time_step, &show))
        return nullptr;
    show_progress = show != 0;
    if (inputs && inputs != Py_None) {
        if (PyObject_TypeCheck(inputs, &time_series_type)) {
            held = time_series_core(inputs);
            return held.get();
        }
        PyErr_SetString(PyExc_TypeError, type_error);
        return nullptr;
    }
    if (steps < 0) {
        PyErr_SetString(PyExc_ValueError, "The number of time steps cannot be negative.");
        return nullptr;
    }
    // Written as a negation so that NaN is refused too. It also catches an omitted time_step,
    // which is still 0.0.
    if (!(time_step > 0)) {
        PyErr_SetString(PyExc_ValueError, "The duration of the time step must be positive.");
        return nullptr;
    }
    // With an empty key set, each stepper position is fed zeros for the given number of steps,
    // starting at index 0.
    if (!run_native([&] { held = std::make_shared<TimeSeries>(std::set<std::string>{}, size_t(steps), 0, time_step); }))
        return nullptr;
    return held.get();
}

}  // namespace rindle::py
