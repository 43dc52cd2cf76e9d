// Runs of Python models: `start` (or `start_mna`) is called once and its runner polled every
// 0.3 s, with the interpreter lock released while the progress line is written and the poll
// waits, until the runner reports success or error.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "circuit/s_matrix.h"
#include "component/component.h"
#include "python/values/py_model.h"
#include "python/support/convert.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"

namespace rindle::py {

namespace {

constexpr auto kPollInterval = std::chrono::nanoseconds(300'000'000);
// wait_for_runner steps its index modulo 4, so the number of symbols here and that modulus must
// change together.
const char kSpinner[] = {'-', '\\', '|', '/'};

const char* const kModelPrefix = "Model run resulted in error";
const char* const kLumpedPrefix = "LumpedModel run resulted in error";

// What differs between the two kinds of run, so that read_status and poll_runner can serve both.
// `unknown_message` is a format string with exactly one %s, filled with the message found.
struct StatusTexts {
    ObjectKind finished_kind;  // a result of this kind is a finished run
    const char* start_method;  // the method that returned the runner
    const char* finished_name;
    const char* not_dict;
    const char* missing_keys;
    const char* bad_progress;
    const char* bad_message;
    const char* unknown_message;
};

// Filled by position, so the entries must follow the field order of StatusTexts. All but the first
// are strings, and a swapped pair would still compile.
const StatusTexts kModelStatus{
    ObjectKind::SMatrix,
    "start",
    "an SMatrix",
    "Model status must be a dictionary.",
    "Model status dictionary must contain keys 'message' and 'progress'.",
    "Model status 'progress' must be a number in the range 0-100.",
    "Model status 'message' must be one of 'success', 'error', or 'running'.",
    "Model status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
};
const StatusTexts kLumpedStatus{
    ObjectKind::MNAMatrix,
    "start_mna",
    "an MNAMatrix",
    "LumpedModel status must be a dictionary.",
    "LumpedModel status dictionary must contain keys 'message' and 'progress'.",
    "LumpedModel status 'progress' must be a number in the range 0-100.",
    "LumpedModel status 'message' must be one of 'success', 'error', or 'running'.",
    "LumpedModel status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
};

// Instances of subclasses count too. A kind for which type_of_kind gives null matches nothing.
bool is_instance_of_kind(PyObject* object, ObjectKind kind) {
    PyTypeObject* type = type_of_kind(kind);
    return type && PyObject_TypeCheck(object, type);
}

// The progress shown: truncated toward zero and clamped to 0..100; outside the integer range
// (and not a number) it counts as 0.
int shown_progress(double progress) {
    // Tested before the cast, because converting a double outside the int range is undefined
    // behavior. NaN fails both comparisons and lands here as well. Examples: 42.7 gives 42, -5
    // gives 0, 150 gives 100, but 3e9 gives 0 and not 100.
    if (!(progress > static_cast<double>(std::numeric_limits<int>::min()) &&
          progress < static_cast<double>(std::numeric_limits<int>::max())))
        return 0;
    const int value = static_cast<int>(progress);
    return value < 0 ? 0 : value > 100 ? 100 : value;
}

}  // namespace

void write_progress(const char* text) {
    // Progress lines end in "\r" while a run goes on, which does not flush a line-buffered stdout,
    // hence the explicit flush.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Calls owner.method(component, frequencies, **kwargs) and returns the new reference it yields, or
// null with a Python exception set. `kwargs` may be null for no extra arguments. The caller must
// hold the interpreter lock.
PyObject* call_python_start(PyObject* owner, const char* method, const std::shared_ptr<Component>& component,
                            const std::vector<double>& frequencies, PyObject* kwargs) {
    if (!component) {
        PyErr_SetString(PyExc_RuntimeError, "Missing component.");
        return nullptr;
    }
    Ref component_object = Ref::steal(core_to_python(static_cast<uint8_t>(ObjectKind::Component), component));
    if (!component_object) return nullptr;
    Ref array = Ref::steal(doubles_to_array(frequencies));
    if (!array) return nullptr;
    Ref args = Ref::steal(PyTuple_Pack(2, component_object.get(), array.get()));
    if (!args) return nullptr;
    // PyObject_Call needs a real dict or null as its keywords, so other mappings and dict
    // subclasses are refused here.
    if (kwargs && !PyDict_CheckExact(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Extra arguments must be passed as a keyword arguments dict.");
        return nullptr;
    }
    // Looked up now, so that the subclass's method is the one called.
    Ref function = Ref::steal(PyObject_GetAttrString(owner, method));
    if (!function) return nullptr;
    return PyObject_Call(function.get(), args.get(), kwargs);
}

// Starts a run without polling it: the result is whatever `start` returned, and the caller goes on
// from there with read_model_status and wait_for_runner.
PyObject* call_model_start(const std::shared_ptr<Model>& model, const std::shared_ptr<Component>& component,
                           const std::vector<double>& frequencies, PyObject* kwargs) {
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Model instance is not initialized.");
        return nullptr;
    }
    if (!model->wrapper) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    return call_python_start(model->wrapper, "start", component, frequencies, kwargs);
}

namespace {

// True when the pending exception is the AttributeError of `object` having no `name` at all,
// rather than one raised inside the attribute's own code.
bool lacks_attribute(PyObject* object, const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyObject *type, *value, *traceback;
    // Fetching takes ownership of the exception and clears the indicator, so the attribute lookups
    // below can run. The value may not be an exception instance until it is normalized, and only
    // an instance can carry `name` and `obj`.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    bool lacks = false;
    if (value) {
        Ref missing = Ref::steal(PyObject_GetAttrString(value, "name"));
        Ref owner = Ref::steal(missing ? PyObject_GetAttrString(value, "obj") : nullptr);
        // The identity test comes first on purpose: when `name` could not be read, `owner` is
        // null, differs from `object`, and the string checks never see a null pointer.
        lacks = owner.get() == object && PyUnicode_Check(missing.get()) &&
                PyUnicode_CompareWithASCIIString(missing.get(), name) == 0;
        PyErr_Clear();
    }
    // Gives the three references back, so the exception is pending again whatever the answer; a
    // caller that wants to replace it has to clear it.
    PyErr_Restore(type, value, traceback);
    return lacks;
}

// Reads one snapshot of a run. The output pointers may be null: a value that is not asked for is
// not checked, though both keys must still be present. On success `*tasks` is a new reference
// owned by the caller, or null when the status has no tasks; on failure it is null.
bool read_status(PyObject* result, const StatusTexts& texts, std::string* message, double* progress, PyObject** tasks,
                 PyObject* model = nullptr) {
    if (tasks) *tasks = nullptr;
    // `start` may return the finished matrix itself instead of a runner. It has no status to read,
    // so it is reported as a success at 100.
    if (is_instance_of_kind(result, texts.finished_kind)) {
        if (progress) *progress = 100.0;
        if (message) *message = "success";
        return true;
    }
    Ref status = Ref::steal(PyObject_GetAttrString(result, "status"));
    // Only a plainly absent attribute is reworded. An AttributeError raised inside a `status`
    // property keeps its own text, since it points at the real cause.
    if (!status && model && lacks_attribute(result, "status")) {
        // Named here rather than as the missing attribute of whatever the model returned.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "%s.%s() returned a '%s' object: expected %s or a runner with a 'status' attribute.",
                     Py_TYPE(model)->tp_name, texts.start_method, Py_TYPE(result)->tp_name, texts.finished_name);
        return false;
    }
    if (!status) return false;
    if (!PyDict_Check(status.get())) {
        PyErr_SetString(PyExc_TypeError, texts.not_dict);
        return false;
    }
    PyObject* message_object = PyDict_GetItemString(status.get(), "message");
    PyObject* progress_object = PyDict_GetItemString(status.get(), "progress");
    if (!message_object || !progress_object) {
        PyErr_SetString(PyExc_RuntimeError, texts.missing_keys);
        return false;
    }
    // The dictionary lookups return borrowed references, and converting the progress can run a
    // `__float__` method that changes the dictionary. Both values are held until the function
    // ends.
    Ref keep_message = Ref::borrow(message_object);
    Ref keep_progress = Ref::borrow(progress_object);
    if (tasks) *tasks = Py_XNewRef(PyDict_GetItemString(status.get(), "tasks"));
    if (progress) {
        if (!PyNumber_Check(progress_object)) {
            PyErr_SetString(PyExc_TypeError, texts.bad_progress);
            if (tasks) Py_CLEAR(*tasks);
            return false;
        }
        *progress = PyFloat_AsDouble(progress_object);
        // -1.0 is both a possible progress and the error return of PyFloat_AsDouble; the pending
        // exception tells them apart.
        if (*progress == -1.0 && PyErr_Occurred()) {
            if (tasks) Py_CLEAR(*tasks);
            return false;
        }
    }
    if (message) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(message_object) ? PyUnicode_AsUTF8AndSize(message_object, &size) : nullptr;
        // Reached for a message that is not a string and for one that has no UTF-8 form, such as a
        // lone surrogate. The encoding error is replaced so both cases read the same.
        if (!text) {
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, texts.bad_message);
            if (tasks) Py_CLEAR(*tasks);
            return false;
        }
        message->assign(text, static_cast<size_t>(size));
    }
    return true;
}

// The unknown-message error, with the progress line of a failed run.
void raise_unknown_message(const StatusTexts& texts, const std::string& message, bool show_progress) {
    if (show_progress) write_progress("Progress: error\n");
    PyErr_Format(PyExc_RuntimeError, texts.unknown_message, message.c_str());
}

}  // namespace

bool read_model_status(PyObject* result, bool lumped, std::string* message, double* progress, PyObject** tasks,
                       PyObject* model) {
    return read_status(result, lumped ? kLumpedStatus : kModelStatus, message, progress, tasks, model);
}

// Replaces any pending exception with a RuntimeError describing the failed run. The status's own
// "error" entry wins, then the errors of its tasks, then the bare prefix. The run has already
// failed, so trouble while collecting details is swallowed rather than raised.
void raise_model_status_error(const char* prefix, PyObject* runner) {
    PyErr_Clear();
    Ref status = Ref::steal(PyObject_GetAttrString(runner, "status"));
    if (!status || !PyDict_Check(status.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "%s.", prefix);
        return;
    }
    if (PyObject* error = PyDict_GetItemString(status.get(), "error")) {
        PyErr_Format(PyExc_RuntimeError, "%s: %S", prefix, error);
        return;
    }
    PyObject* tasks = PyDict_GetItemString(status.get(), "tasks");
    if (tasks && PyDict_Check(tasks)) {
        std::string text;
        // Turning keys and errors into text can run Python code, so the dictionary is held for the
        // length of the loop.
        Ref keep_tasks = Ref::borrow(tasks);
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(tasks, &position, &key, &value)) {
            // Tasks that are not dictionaries or have no "error" entry add nothing. If only task
            // "a" failed, with "x", the text becomes "\nError from task a: x" and the exception
            // reads as the prefix, a colon and that line below it.
            if (!PyDict_Check(value)) continue;
            PyObject* error = PyDict_GetItemString(value, "error");
            if (!error) continue;
            Ref key_text = Ref::steal(PyObject_Str(key));
            Ref error_text = Ref::steal(PyObject_Str(error));
            if (!key_text || !error_text) {
                PyErr_Clear();
                continue;
            }
            Py_ssize_t key_size = 0, error_size = 0;
            const char* key_data = PyUnicode_AsUTF8AndSize(key_text.get(), &key_size);
            const char* error_data = key_data ? PyUnicode_AsUTF8AndSize(error_text.get(), &error_size) : nullptr;
            if (!key_data || !error_data) {
                PyErr_Clear();
                continue;
            }
            text += "\nError from task ";
            text.append(key_data, static_cast<size_t>(key_size));
            text += ": ";
            text.append(error_data, static_cast<size_t>(error_size));
        }
        if (!text.empty()) {
            PyErr_Format(PyExc_RuntimeError, "%s: %s", prefix, text.c_str());
            return;
        }
    }
    PyErr_Format(PyExc_RuntimeError, "%s.", prefix);
}

// Shows one progress line and sleeps one poll interval. `spinner` belongs to the caller and
// carries the position from call to call. It advances before use, so a run starting at 0 first
// shows the symbol at index 1. `symbols`, when given, must hold at least four characters.
bool wait_for_runner(bool show_progress, double progress, int& spinner, const char* symbols) {
    spinner = (spinner + 1) % 4;
    const int shown = shown_progress(progress);
    const char symbol = (symbols ? symbols : kSpinner)[spinner];
    // The work inside runs without the interpreter lock, so it must not touch Python objects; the
    // progress was reduced to a plain int and the symbol picked beforehand.
    return run_without_interpreter_lock(
        [&] {
            if (show_progress) {
                // The "\r" returns to the start of the line, so the next progress text overwrites
                // this one. A progress of 42.7 prints "Progress: 42% " and the symbol.
                const std::string line = "Progress: " + std::to_string(shown) + "% " + symbol + "\r";
                write_progress(line.c_str());
            }
            std::this_thread::sleep_for(kPollInterval);
        },
        "Model polling failed.");
}

// Accepts the matrix itself or a runner with an `mna_matrix` attribute. False does not imply a
// Python exception: a missing attribute or one of another type leaves none pending, while another
// error raised by the attribute stays. The caller supplies the message for the silent cases.
bool get_runner_mna_matrix(PyObject* runner, std::shared_ptr<MNAMatrix>& out) {
    if (is_instance_of_kind(runner, ObjectKind::MNAMatrix)) {
        out = core_of<MNAMatrix>(runner);
        return true;
    }
    Ref matrix = Ref::steal(PyObject_GetAttrString(runner, "mna_matrix"));
    if (matrix && is_instance_of_kind(matrix.get(), ObjectKind::MNAMatrix)) {
        out = core_of<MNAMatrix>(matrix.get());
        return true;
    }
    if (!matrix && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return false;
}

// The S matrix of a finished runner: the runner itself or its `s_matrix` attribute.
std::shared_ptr<SMatrix> get_runner_s_matrix(PyObject* runner) {
    if (is_instance_of_kind(runner, ObjectKind::SMatrix)) return core_of<SMatrix>(runner);
    Ref matrix = Ref::steal(PyObject_GetAttrString(runner, "s_matrix"));
    // The lookup's exception stays pending, so a finished runner without `s_matrix` surfaces as
    // its AttributeError.
    if (!matrix) return nullptr;
    if (!is_instance_of_kind(matrix.get(), ObjectKind::SMatrix)) {
        PyErr_SetString(PyExc_TypeError, "Attribute 's_matrix' from model result is not an SMatrix instance.");
        return nullptr;
    }
    return core_of<SMatrix>(matrix.get());
}

namespace {

// Polls until success (true) or failure (false, with the exception set). `on_error` raises
// the error of a run that reported "error".
template <class OnError>
bool poll_runner(PyObject* model, PyObject* runner, const StatusTexts& texts, bool show_progress, OnError on_error) {
    int spinner = 0;
    for (;;) {
        std::string message;
        double progress = 0.0;
        // The status is fetched again on every round, so a runner can compute it on access. A
        // matrix returned directly by the start method ends the loop on the first round.
        if (!read_status(runner, texts, &message, &progress, nullptr, model)) return false;
        if (message == "error") {
            if (show_progress) write_progress("Progress: error\n");
            // An exception that is already pending is kept in place of the one `on_error` would
            // raise.
            if (!PyErr_Occurred()) on_error();
            return false;
        }
        if (message == "success") {
            // The space after the percent sign overwrites the spinner symbol left by a line with a
            // two-digit progress.
            if (show_progress) write_progress("Progress: 100% \n");
            return true;
        }
        // Any other word ends the run with an error; otherwise a misspelled "success" would be
        // polled forever.
        if (message != "running") {
            raise_unknown_message(texts, message, show_progress);
            return false;
        }
        if (!wait_for_runner(show_progress, progress, spinner)) return false;
    }
}

}  // namespace

// Runs the model to the end on the calling thread. Null means failure with a Python exception set;
// the ErrorHandler is not used here. The `start` call and the status reads need the interpreter
// lock, which is given up only inside wait_for_runner.
std::shared_ptr<SMatrix> PyModel::s_matrix(const std::shared_ptr<Component>& component,
                                           const std::vector<double>& frequencies, bool show_progress, _object* kwargs,
                                           ErrorHandler&) {
    if (!owner()) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    // "Starting" and a horizontal ellipsis.
    if (show_progress) write_progress("Starting\xE2\x80\xA6\r");
    Ref runner = Ref::steal(call_python_start(owner(), "start", component, frequencies, kwargs));
    if (!runner) return nullptr;
    if (!poll_runner(owner(), runner.get(), kModelStatus, show_progress,
                     [&] { raise_model_status_error(kModelPrefix, runner.get()); }))
        return nullptr;
    return get_runner_s_matrix(runner.get());
}

// The lumped counterpart of PyModel::s_matrix. Null usually comes with a Python exception, but a
// finished run that offers no matrix is recorded in `error` instead, so callers have to look at
// both.
std::shared_ptr<MNAMatrix> PyLumpedModel::mna_matrix(const std::shared_ptr<Component>& component,
                                                     const std::vector<double>& frequencies, bool show_progress,
                                                     _object* kwargs, ErrorHandler& error) {
    if (!owner()) {
        PyErr_SetString(PyExc_RuntimeError, "Missing lumped model class.");
        return nullptr;
    }
    if (show_progress) write_progress("Starting...\r");
    Ref runner = Ref::steal(call_python_start(owner(), "start_mna", component, frequencies, kwargs));
    if (!runner) return nullptr;
    std::shared_ptr<MNAMatrix> matrix;
    // A matrix returned directly needs no polling; the closing progress line is written here
    // because poll_runner is skipped.
    if (is_instance_of_kind(runner.get(), ObjectKind::MNAMatrix)) {
        if (show_progress) write_progress("Progress: 100% \n");
        return core_of<MNAMatrix>(runner.get());
    }
    const bool finished = poll_runner(owner(), runner.get(), kLumpedStatus, show_progress, [&] {
        Ref status = Ref::steal(PyObject_GetAttrString(runner.get(), "status"));
        PyObject* failure =
            status && PyDict_Check(status.get()) ? PyDict_GetItemString(status.get(), "error") : nullptr;
        // Drops the exception of a failed `status` lookup before the new one is formatted.
        // `failure` is borrowed from the dictionary, which `status` keeps alive until the end of
        // the lambda.
        PyErr_Clear();
        if (failure) PyErr_Format(PyExc_RuntimeError, "%s: %S", kLumpedPrefix, failure);
        else PyErr_Format(PyExc_RuntimeError, "%s.", kLumpedPrefix);
    });
    if (!finished) return nullptr;
    if (!get_runner_mna_matrix(runner.get(), matrix)) {
        // An exception raised by the `mna_matrix` attribute itself already tells what went wrong,
        // so the general text is recorded only when nothing is pending.
        if (!PyErr_Occurred())
            error.set_error("start_mna() must return an MNAMatrix or a runner with an 'mna_matrix' attribute.");
        return nullptr;
    }
    return matrix;
}

}  // namespace rindle::py
