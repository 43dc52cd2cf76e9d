// The Python type TimeDomainModel.
#include <cmath>
#include <set>

#include "python/support/collection_pause.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/pole_residue_matrix_type.h"
#include "python/types/time_series_type.h"
#include "python/types/time_stepper_run.h"
#include "timedomain/time_domain_model.h"

namespace rindle::py {

// Declared early because the functions below need its address, and outside the unnamed namespace
// because a declaration inside it would name a different object from the one defined at the end.
extern PyTypeObject time_domain_model_type;

namespace {

using Complex = std::complex<double>;

constexpr char kTimeDomainModelUninitialized[] = "TimeDomainModel has not been initialized.";
constexpr char kZeroTimeStep[] = "Time-stepping requires the attribute 'time_step' to be positive.";

// Null means that the exception is already set, and the callers below return on it at once.
TimeDomainModel* time_domain_model_core(PyObject* self) {
    return initialized_core<TimeDomainModel>(self, kTimeDomainModelUninitialized);
}

PyObject* get_time_domain_model_object(const std::shared_ptr<TimeDomainModel>& model) {
    return get_wrapper(&time_domain_model_type, model);
}

// Negative and NaN time steps are refused; so are time steps for which a delay of the matrix is
// not a representable number of samples.
bool check_time_step(const PoleResidueMatrix& matrix, double time_step) {
    // Written as a negated >= because every comparison with NaN is false: time_step < 0 would let
    // NaN through. Zero passes, so a model can be built with a zero step, and it is steppable_core
    // that refuses to run it.
    if (!(time_step >= 0)) {
        PyErr_SetString(PyExc_ValueError, "Cannot have negative 'time_step'.");
        return false;
    }
    // The result names the two ports of the offending element. It must stay alive until the
    // message is formatted, since the format arguments point into its strings.
    if (auto pair = unrepresentable_delay(matrix, time_step)) {
        PyErr_Format(PyExc_ValueError, "Delay of element ('%s', '%s') cannot be represented in time steps.",
                     pair->first.c_str(), pair->second.c_str());
        return false;
    }
    return true;
}

// The type, the matrix's own initialization and the time step are checked before anything is
// attached, so a failed second __init__ leaves the earlier model in place.
int time_domain_model_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"pole_residue_matrix", "time_step", nullptr};
    PyObject* matrix_object = nullptr;
    double time_step = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:TimeDomainModel", (char**)keywords, &matrix_object, &time_step))
        return -1;
    // Has to precede core_of, which treats the object as a wrapper of that type; with another type
    // it would read unrelated memory.
    if (!PyObject_TypeCheck(matrix_object, &pole_residue_matrix_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'pole_residue_matrix' must be a PoleResidueMatrix instance.");
        return -1;
    }
    const std::shared_ptr<PoleResidueMatrix>& matrix = core_of<PoleResidueMatrix>(matrix_object);
    if (!matrix) {
        PyErr_SetString(PyExc_RuntimeError, "PoleResidueMatrix has not been initialized.");
        return -1;
    }
    if (!check_time_step(*matrix, time_step)) return -1;
    return call_native_status([&] {
        // The model receives the wrapper's own shared pointer, not a copy of the matrix. This is
        // the opposite of time_domain_model_copy.
        attach_core(self, std::make_shared<TimeDomainModel>(matrix, time_step));
        return 0;
    });
}

// The array tests of step_single, in order, for the inputs (input true) or the outputs.
bool check_array(PyObject* object, size_t key_count, bool input) {
    // Must be the first test, because the macros below read fields straight out of the array
    // struct. The first failure decides the message. With two keys, shape (1, 2) fails on
    // dimensions, shape (3,) on size, a float64 array of shape (2,) on type, and a complex view
    // a[::2] of length 2 on contiguity.
    if (!PyArray_Check(object)) {
        PyErr_SetString(PyExc_TypeError, input ? "Argument 'inputs' must be a numpy array."
                                               : "Argument 'outputs' must be a numpy array.");
        return false;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) {
        PyErr_SetString(PyExc_ValueError,
                        input ? "Input array must be 1-dimensional." : "Output array 'outputs' must be 1-dimensional.");
        return false;
    }
    // With one dimension established, the total size is the length. A model without keys accepts
    // only empty arrays.
    if (size_t(PyArray_SIZE(array)) != key_count) {
        PyErr_Format(PyExc_ValueError,
                     input ? "Input array size (%zd) must match number of ports (%zu)."
                           : "Output array 'outputs' size (%zd) must match number of ports (%zu).",
                     (Py_ssize_t)PyArray_SIZE(array), key_count);
        return false;
    }
    if (PyArray_TYPE(array) != NPY_COMPLEX128) {
        PyErr_SetString(PyExc_TypeError,
                        input ? "Input array must be complex (np.complex128). Use array.astype(complex) to convert to "
                                "complex128."
                              : "Output array 'outputs' must be complex (np.complex128). Use array.astype(complex) to "
                                "convert from float64.");
        return false;
    }
    // The step gets a bare pointer and reads key_count consecutive values. Strides would be
    // ignored, so a view with gaps would yield its neighbours' elements.
    if (!PyArray_IS_C_CONTIGUOUS(array)) {
        PyErr_SetString(PyExc_ValueError,
                        input ? "Input array must be contiguous." : "Output array 'outputs' must be contiguous.");
        return false;
    }
    // Only the outputs are written. Inputs are passed on as const, so a read-only array is
    // accepted there.
    if (!input && !PyArray_ISWRITEABLE(array)) {
        PyErr_SetString(PyExc_ValueError, "Output array 'outputs' must be writeable.");
        return false;
    }
    // The type number tested above says nothing about byte order or alignment: on a little-endian
    // machine an array of dtype '>c16' is also NPY_COMPLEX128, but its raw doubles would be
    // misread.
    if (!PyArray_ISALIGNED(array) || !PyArray_ISNOTSWAPPED(array)) {
        PyErr_SetString(PyExc_ValueError, input ? "Input array must be aligned and in native byte order."
                                                : "Output array 'outputs' must be aligned and in native byte order.");
        return false;
    }
    return true;
}

// Does no checking, so the caller must already know that the object is an array of suitable
// contents. The cast relies on std::complex<double> being laid out as two doubles, real part
// first, just as complex128 is.
Complex* complex_data(PyObject* array) {
    return static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
}

// The model of a wrapper that can be stepped: initialized, with a non-zero time step.
TimeDomainModel* steppable_core(PyObject* self) {
    TimeDomainModel* model = time_domain_model_core(self);
    // Testing model first keeps the error about initialization from being replaced. Comparing with
    // exactly zero is enough, since check_time_step admits neither negative values nor NaN, and
    // -0.0 compares equal to 0.0.
    if (model && model->time_step() == 0.0) {
        PyErr_SetString(PyExc_TypeError, kZeroTimeStep);
        return nullptr;
    }
    return model;
}

// Shared by the single-step methods and the multi-step run. The handler is new for every call, so
// an error in one sample is not carried into the next. False means that the Python exception is
// set.
bool native_step(TimeDomainModel& model, const Complex* inputs, Complex* outputs, bool update_state) {
    ErrorHandler error;
    model.step_single(inputs, outputs, update_state, error);
    return !report_error_handler(error);
}

PyObject* time_domain_model_step_single(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"inputs", "outputs", "time_index", "update_state", "shutdown", nullptr};
    PyObject *inputs = nullptr, *outputs = nullptr;
    long long time_index = 0;
    // These are int and not bool because the "p" format writes an int through the pointer. The
    // initial values are the defaults, since the parser leaves variables of omitted arguments
    // untouched.
    int update_state = 1, shutdown = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|Lpp:step_single", (char**)keywords, &inputs, &outputs,
                                     &time_index, &update_state, &shutdown))
        return nullptr;
    TimeDomainModel* model = steppable_core(self);
    if (!model) return nullptr;
    const size_t key_count = model->keys().size();
    // Inputs are tested first, so two bad arrays produce only the message about inputs. The
    // outputs are not written unless both pass.
    if (!check_array(inputs, key_count, true) || !check_array(outputs, key_count, false)) return nullptr;
    if (!native_step(*model, complex_data(inputs), complex_data(outputs), update_state != 0)) return nullptr;
    Py_RETURN_NONE;
}

// With METH_FASTCALL the arguments arrive as a plain C array of borrowed references in the order
// inputs, outputs, time_index, update_state, shutdown. Nothing is parsed or converted, which saves
// the cost of the keyword parser on each sample. Index 3 is the last one read, hence the minimum
// of four arguments.
PyObject* time_domain_model_step_single_unchecked(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    TimeDomainModel* model = time_domain_model_core(self);
    if (!model) return nullptr;
    // The caller vouches for the arguments; only what would otherwise crash is looked at.
    if (nargs < 4 || !PyArray_Check(args[0]) || !PyArray_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "'_step_single_unchecked' requires the arrays 'inputs' and 'outputs'.");
        return nullptr;
    }
    const size_t key_count = model->keys().size();
    auto* in = reinterpret_cast<PyArrayObject*>(args[0]);
    auto* out = reinterpret_cast<PyArrayObject*>(args[1]);
    // Compares bytes, not elements: three keys need 3 * 16 = 48 bytes. A longer array passes and
    // only its first key_count values are used. Six float64 values also make 48 bytes, so the
    // element type remains the caller's duty.
    if (size_t(PyArray_NBYTES(in)) < key_count * sizeof(Complex) ||
        size_t(PyArray_NBYTES(out)) < key_count * sizeof(Complex)) {
        PyErr_SetString(PyExc_ValueError, "'_step_single_unchecked' arrays are too small for the model's keys.");
        return nullptr;
    }
    // An identity test, not a truth test: passing 1 or a numpy bool leaves the model unadvanced,
    // whereas step_single accepts any true value.
    if (!native_step(*model, complex_data(args[0]), complex_data(args[1]), args[3] == Py_True)) return nullptr;
    Py_RETURN_NONE;
}

// Turns the arguments into one input series, finds the model and leaves the loop over samples to
// time_stepper_run, which gets the native step as a callback.
PyObject* time_domain_model_step(PyObject* self, PyObject* args, PyObject* kwargs) {
    bool show_progress = true;
    // Declared here so that whatever it comes to own lasts until the run has ended; the raw series
    // pointer may refer to it.
    std::shared_ptr<TimeSeries> held_inputs;
    const TimeSeries* series = parse_step_arguments(
        args, kwargs, "Argument 'inputs' must be a TimeSeries instance or None.", held_inputs, show_progress);
    if (!series) return nullptr;
    // Looked up after the arguments are parsed, because converting them can run Python code that
    // replaces the model, and a raw pointer taken earlier could then dangle.
    TimeDomainModel* model = steppable_core(self);
    if (!model) return nullptr;
    // Held for the run: the hook of its warning about ignored keys may call __init__ again.
    const std::shared_ptr<TimeDomainModel> held = core_of<TimeDomainModel>(self);
    // The type cannot be subclassed, so its step_single is this native step: every sample gets
    // the checks it would get there (the loop's arrays always pass them) and the same results.
    Ref keep_alive = Ref::borrow(self);
    // Captures the raw pointer, which stays valid through the shared pointer held above. A run
    // always advances the state, hence the fixed true.
    const NativeStep step = [model](const Complex* in, Complex* out) { return native_step(*model, in, out, true); };
    // The callback is passed by address and lives in this frame, so it must not be kept beyond the
    // call.
    return time_stepper_run(self, *series, show_progress, &step);
}

PyObject* time_domain_model_reset(PyObject* self, PyObject*) {
    TimeDomainModel* model = time_domain_model_core(self);
    if (!model) return nullptr;
    model->reset();
    // The caller owns the returned reference, so self needs a new one. Returning self allows
    // chaining, as in model.reset().step(...).
    return Py_NewRef(self);
}

// Serves copy and __copy__ directly and __deepcopy__ through the function below, so all three
// duplicate the matrix. Residues changed in one model therefore do not reach the other.
PyObject* time_domain_model_copy(PyObject* self, PyObject*) {
    TimeDomainModel* model = time_domain_model_core(self);
    if (!model) return nullptr;
    return call_native([&] {
        auto matrix = std::make_shared<PoleResidueMatrix>(*model->pole_residue_matrix());
        // Built through the ordinary constructor rather than copied from the model, so the copy
        // starts at rest. What copy_properties covers is then added separately.
        auto copy = std::make_shared<TimeDomainModel>(matrix, model->time_step());
        copy->copy_properties(*model);
        return get_time_domain_model_object(copy);
    });
}

// The memo is ignored. If a container holds two models that share one matrix, its deep copy
// therefore has two separate matrices.
PyObject* time_domain_model_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return time_domain_model_copy(self, nullptr);
}

// Wraps the very matrix the model uses, so edits made through the returned object act on this
// model.
PyObject* get_matrix(PyObject* self, void*) {
    TimeDomainModel* model = time_domain_model_core(self);
    return model ? get_pole_residue_matrix_object(model->pole_residue_matrix()) : nullptr;
}

PyObject* get_time_step(PyObject* self, void*) {
    TimeDomainModel* model = time_domain_model_core(self);
    return model ? PyFloat_FromDouble(model->time_step()) : nullptr;
}

int set_time_step(PyObject* self, PyObject* value, void*) {
    // Held by shared pointer because converting the value may call a Python __float__ that runs
    // __init__ again and drops this model from its wrapper.
    const std::shared_ptr<TimeDomainModel> model = held_core<TimeDomainModel>(self, kTimeDomainModelUninitialized);
    double time_step = 0.0;
    if (!model || !float_attribute(value, time_step)) return -1;
    // Delays are counted in time steps, so a new step has to be checked against the model's matrix
    // again. On failure the old step remains in force.
    if (!check_time_step(*model->pole_residue_matrix(), time_step)) return -1;
    return call_native_status([&] {
        model->set_time_step(time_step);
        return 0;
    });
}

PyObject* get_keys(PyObject* self, void*) {
    TimeDomainModel* model = time_domain_model_core(self);
    if (!model) return nullptr;
    // A new tuple is known to the garbage collector at once, while its slots are still null. Being
    // declared before the tuple, the pause covers the whole filling and ends after the Ref is
    // destroyed.
    const CollectionPause pause;
    Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(model->keys().size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < model->keys().size(); ++i) {
        PyObject* key = text_to_str(model->keys()[i]);
        // Returning here is enough: the Ref drops the partly filled tuple, whose deallocation
        // skips the null slots.
        if (!key) return nullptr;
        // Takes over the reference to the key, so it is not released here.
        PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), key);
    }
    // Gives the reference to the caller; returning get() instead would let the Ref free the tuple
    // on the way out.
    return tuple.release();
}

PyObject* time_domain_model_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &time_domain_model_type)) Py_RETURN_NOTIMPLEMENTED;
    // Both sides need a core before they can be compared, so an uninitialized model raises even
    // when compared with itself.
    TimeDomainModel* a = time_domain_model_core(self);
    if (!a) return nullptr;
    TimeDomainModel* b = time_domain_model_core(other);
    if (!b) return nullptr;
    const bool equal = *a == *b;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Functions with the plain two-argument signature need no cast; the keyword and fast-call ones do,
// which hides any mismatch with their flags from the compiler. METH_FASTCALL without METH_KEYWORDS
// makes the interpreter reject keyword arguments, in line with the trailing slash in that
// signature.
PyMethodDef time_domain_model_methods[] = {
    {"copy", time_domain_model_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this time-domain model.\n\n"
     "The copy has its own copy of the pole-residue matrix and starts at rest (zero state).\n"
     "Copies are the way to run independent simulations of one model in parallel.\n\n"
     "Returns:\n    TimeDomainModel: New copy."},
    {"__copy__", time_domain_model_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))time_domain_model_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"step_single", (PyCFunction)(void (*)(void))time_domain_model_step_single, METH_VARARGS | METH_KEYWORDS,
     "step_single($self, inputs, outputs, time_index=0, update_state=True, shutdown=False)\n--\n\n"
     "Compute the output for a single time step using array-based API.\n\n"
     "Args:\n"
     "    inputs (ndarray): Contiguous complex128 array with one input sample per key, in the\n"
     "      order of ``keys``.\n"
     "    outputs (ndarray): Contiguous, writeable complex128 array of the same size that receives\n"
     "      the outputs.\n"
     "    time_index (int): Index of the time step (not used by this model).\n"
     "    update_state (bool): Advance the model; if False the model is left unchanged.\n"
     "    shutdown (bool): Last step of a run (not used by this model).\n\n"
     "Note:\n    This method is not safe for concurrent use on one model; use copies."},
    {"step", (PyCFunction)(void (*)(void))time_domain_model_step, METH_VARARGS | METH_KEYWORDS,
     "step($self, inputs=None, steps=0, time_step=0, show_progress=True)\n--\n\n"
     "Compute the outputs for multiple time steps.\n\n"
     "Args:\n"
     "    inputs (TimeSeries | None): Input series. If None, ``steps`` zero inputs are used.\n"
     "    steps (int): Number of time steps when no inputs are given.\n"
     "    time_step (float): Time step of the result when no inputs are given; pass the model's\n"
     "      own time step.\n"
     "    show_progress (bool): Show the progress on the standard output.\n\n"
     "Returns:\n    TimeSeries: Outputs of every key."},
    {"_step_single_unchecked", (PyCFunction)(void (*)(void))time_domain_model_step_single_unchecked, METH_FASTCALL,
     "_step_single_unchecked($self, inputs, outputs, time_index, update_state, shutdown, /)\n--\n\n"
     "Equivalent of 'step_single' using METH_FASTCALL.\n\n"
     "The caller guarantees that all arguments are valid and have the correct types, and that the\n"
     "input and output arrays are contiguous, of type \"complex128\" and of the correct size. Only\n"
     "``update_state is True`` advances the model."},
    {"reset", time_domain_model_reset, METH_NOARGS,
     "reset($self)\n--\n\nReset the internal model state.\n\nReturns:\n    TimeDomainModel: This model."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes an attribute read-only: assigning to it raises AttributeError. The time step
// alone among the three rows written out here can be changed, since it has its own validation.
PyGetSetDef time_domain_model_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(TimeDomainModel, kTimeDomainModelUninitialized),
    {"pole_residue_matrix", get_matrix, nullptr, "PoleResidueMatrix: Underlying pole-residue matrix (read only).",
     nullptr},
    {"time_step", get_time_step, set_time_step, "float: Time step.", nullptr},
    {"keys", get_keys, nullptr, "tuple[str, ...]: input/output array keys (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// CPython takes the text up to the "--" line as the signature shown by inspect and help. It
// recognizes it only if the text begins with the type's name after the last dot, so renaming the
// type means changing this line too.
const char* const kTimeDomainModelDoc =
    "TimeDomainModel(pole_residue_matrix, time_step)\n--\n\n"
    "Time-domain model based on a pole-residue representation of an S matrix.\n\n"
    "Each pole term responds exactly to inputs that vary linearly between samples (recursive\n"
    "convolution), the constant term passes the current input, and element delays become delay\n"
    "lines of whole time steps. The model shares its pole-residue matrix: changed residue values\n"
    "act at the next step.\n\n"
    "Args:\n"
    "    pole_residue_matrix (PoleResidueMatrix): Model to simulate.\n"
    "    time_step (float): Time step in seconds.";

// PyType_Ready builds the type's dictionary from the method and getset tables, so these slots have
// to be filled before it is called on the type.
void setup_time_domain_model_type(PyTypeObject& type) {
    init_wrapper_type<TimeDomainModel>(type, "tessarindle.TimeDomainModel", kTimeDomainModelDoc);
    type.tp_init = time_domain_model_init;
    type.tp_methods = time_domain_model_methods;
    type.tp_getset = time_domain_model_getsets;
    type.tp_richcompare = time_domain_model_richcompare;
    type.tp_str = initialized_text<TimeDomainModel, kTimeDomainModelUninitialized, false>;
    type.tp_repr = initialized_text<TimeDomainModel, kTimeDomainModelUninitialized, true>;
}

// Takes the address of a type object defined further down. That object has a constant initializer,
// so it is already in place when this constructor runs during static initialization.
TypeRegistration<TimeDomainModel> time_domain_model_registration({.order = 29,
                                                                  .attribute = "TimeDomainModel",
                                                                  .type = &time_domain_model_type,
                                                                  .setup = setup_time_domain_model_type,
                                                                  .kind = ObjectKind::TimeDomainModel});

}  // namespace

// The fields after the header start as zero, and setup_time_domain_model_type fills in those the
// type needs.
PyTypeObject time_domain_model_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace rindle::py
