/*
 * Presents the core TimeSeries to Python as a type that can be built from a dict, copied, read as
 * NumPy arrays, indexed, joined with + and compared. Each method first fetches the core series
 * behind the Python object and stops with an error if there is none yet. Arrays handed out are
 * filled with copies of the samples, so writing to them leaves the series unchanged. Results that
 * are themselves series go back through get_time_series_object. The type object starts out with
 * only its header; its slots are filled by the setup function that the registration object
 * carries.
 */
#include "python/types/time_series_type.h"

#include <cstring>

#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

constexpr char kTimeSeriesUninitialized[] = "TimeSeries has not been initialized.";

TimeSeries* initialized_series(PyObject* self) { return initialized_core<TimeSeries>(self, kTimeSeriesUninitialized); }

// A new 1D complex array with the samples of one row.
PyObject* row_array(const TimeSeries& series, size_t row) {
    // The row is not checked here: get_values loops below keys().size(), and the subscript tests
    // its row before calling.
    const npy_intp length = npy_intp(series.length());
    PyObject* array = new_complex_array(1, &length);
    if (!array) {
        // Whatever error the allocation left is replaced, so callers see one MemoryError with a
        // fixed text.
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
        return nullptr;
    }
    auto* data = static_cast<std::complex<double>*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (size_t c = 0; c < series.length(); ++c) data[c] = series.value(row, c);
    return array;
}

// Builds a core series from the dict and attaches it as the last step. When parsing or
// construction fails, a series attached by an earlier __init__ therefore stays as it was.
int time_series_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"values", "time_step", "time_index", nullptr};
    PyObject* values = nullptr;
    double time_step = 0.0;
    long long time_index = 0;
    // "O" yields a borrowed reference, so values needs no release here. time_index comes after "|"
    // and keeps its 0 when the caller omits it.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|L:TimeSeries", (char**)keywords, &values, &time_step,
                                     &time_index))
        return -1;
    if (!PyDict_Check(values)) {
        PyErr_SetString(PyExc_TypeError, "'values' must be a dictionary mapping port names to sequences of values.");
        return -1;
    }
    // Strings, the map and the constructor can throw, and a C++ exception must not travel through
    // the interpreter's C frames, so this work runs inside the wrapper.
    return call_native_status([&] {
        TimeSeries::ValueMap map;
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(values, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Keys in 'values' must be strings.");
                return -1;
            }
            std::string text;
            if (!str_text(key, text)) return -1;
            // The label is for error texts: the key P0 becomes values['P0'], which tells the user
            // which entry was rejected.
            const std::string name = "values['" + text + "']";
            auto samples = parse_complex_vector(value, name.c_str(), true);
            // The parser returns a plain vector, so a failure shows only as a pending Python
            // exception. An empty result alone says nothing.
            if (PyErr_Occurred()) return -1;
            map[text] = std::move(samples);
        }
        attach_core(self, std::make_shared<TimeSeries>(map, time_index, time_step));
        return 0;
    });
}

// Builds a second core series, so setting time_index on the copy does not move the original.
PyObject* time_series_copy(PyObject* self, PyObject*) {
    TimeSeries* series = initialized_series(self);
    if (!series) return nullptr;
    return call_native([&] { return get_time_series_object(std::make_shared<TimeSeries>(*series)); });
}

// Shares the routine of copy, which already creates a separate core series; the memo argument is
// ignored.
PyObject* time_series_deepcopy(PyObject* self, PyObject*, PyObject*) { return time_series_copy(self, nullptr); }

// Returns the pair (keys, matrix), with one matrix line per time step and one column per row of
// the core. A length of 5 with 2 rows gives the shape (5, 2).
PyObject* get_raw_data(PyObject* self, void*) {
    TimeSeries* series = initialized_series(self);
    if (!series) return nullptr;
    return call_native([&]() -> PyObject* {
        const CollectionPause pause;
        const npy_intp dims[2] = {npy_intp(series->length()), npy_intp(series->rows())};
        Ref array = Ref::steal(new_complex_array(2, dims));
        if (!array) return nullptr;
        // An empty vector may have a null data pointer, which memcpy must not receive even for
        // zero bytes. Otherwise values() must hold exactly length * rows samples, already in the
        // order of the matrix, because they are copied as one block.
        if (!series->values().empty())
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), series->values().data(),
                        series->values().size() * sizeof(std::complex<double>));
        Ref keys = Ref::steal(PyList_New(Py_ssize_t(series->keys().size())));
        if (!keys) return nullptr;
        for (size_t i = 0; i < series->keys().size(); ++i) {
            PyObject* key = text_to_str(series->keys()[i]);
            if (!key) return nullptr;
            // The list takes over this reference, so the key is not wrapped in a Ref. If a later
            // key fails, dropping the list also drops the keys stored so far.
            PyList_SET_ITEM(keys.get(), Py_ssize_t(i), key);
        }
        // The tuple takes its own references, and both Refs then release theirs.
        return PyTuple_Pack(2, keys.get(), array.get());
    });
}

PyObject* get_values(PyObject* self, void*) {
    TimeSeries* series = initialized_series(self);
    if (!series) return nullptr;
    return call_native([&]() -> PyObject* {
        const CollectionPause pause;
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        for (size_t r = 0; r < series->keys().size(); ++r) {
            Ref key = Ref::steal(text_to_str(series->keys()[r]));
            if (!key) return nullptr;
            Ref array = Ref::steal(row_array(*series, r));
            // PyDict_SetItem does not steal references, so the Refs for key and array still have
            // to release their own.
            if (!array || PyDict_SetItem(dict.get(), key.get(), array.get()) < 0) return nullptr;
        }
        return dict.release();
    });
}

PyObject* get_time_step(PyObject* self, void*) {
    TimeSeries* series = initialized_series(self);
    return series ? PyFloat_FromDouble(series->time_step) : nullptr;
}

PyObject* get_time_index(PyObject* self, void*) {
    TimeSeries* series = initialized_series(self);
    return series ? PyLong_FromLongLong(series->time_index) : nullptr;
}

// Changes the core series in place, so other holders of the same core see the new index too.
int set_time_index(PyObject* self, PyObject* value, void*) {
    TimeSeries* series = initialized_series(self);
    // Python calls a setter with a null value for "del", so this test has to come before the
    // conversion.
    if (!series || deletion_refused(value)) return -1;
    const long long index = PyLong_AsLongLong(value);
    // -1 is a valid index as well as the error mark of the conversion; only the pending exception
    // tells them apart.
    if (index == -1 && PyErr_Occurred()) return -1;
    series->time_index = index;
    return 0;
}

// Computes the times afresh on each access, so they follow a changed time_index. With time_index
// 10 and time_step 0.5, sample 2 stands at 12 * 0.5 = 6.0.
PyObject* get_times(PyObject* self, void*) {
    TimeSeries* series = initialized_series(self);
    if (!series) return nullptr;
    const npy_intp length = npy_intp(series->length());
    PyObject* array = new_double_array(1, &length);
    if (!array) {
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
        return nullptr;
    }
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    // The index is added as unsigned because signed overflow is undefined. Negative starts still
    // work: -2 plus 3 wraps round to 1.
    for (size_t c = 0; c < series->length(); ++c)
        data[c] = double(int64_t(uint64_t(series->time_index) + c)) * series->time_step;
    return array;
}

// len() counts time steps, not keys; -1 tells Python that an exception is set.
Py_ssize_t time_series_length(PyObject* self) {
    TimeSeries* series = initialized_series(self);
    return series ? Py_ssize_t(series->length()) : -1;
}

// A string selects one key and gives its samples as an array. An integer selects one time step and
// gives a dict from key to complex sample. Integers are absolute: with time_index 10, series[12]
// reads column 2, and series[-1] is not the last sample but an IndexError.
PyObject* time_series_subscript(PyObject* self, PyObject* key) {
    // Held: an integer key's __index__ may call __init__ again.
    const std::shared_ptr<TimeSeries> series = held_core<TimeSeries>(self, kTimeSeriesUninitialized);
    if (!series) return nullptr;
    if (PyUnicode_Check(key)) {
        std::string text;
        if (!str_text(key, text)) return nullptr;
        const size_t row = series->key_index(text);
        // A row at or past the number of keys means that the name was not found.
        if (row >= series->keys().size()) {
            PyErr_SetString(PyExc_TypeError, "Key not found in TimeSeries.");
            return nullptr;
        }
        return row_array(*series, row);
    }
    Ref index = Ref::steal(PyNumber_Index(key));
    long long value = index ? PyLong_AsLongLong(index.get()) : -1;
    if (!index || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "TimeSeries keys must be strings or integers.");
        return nullptr;
    }
    // The difference may not fit 64 bits: 2^63 - 1 minus a time_index of -1 is 2^63. The wider
    // type keeps the range test exact.
    const __int128 column = (__int128)value - series->time_index;
    if (column < 0 || column >= (__int128)series->length()) {
        PyErr_Format(PyExc_IndexError, "TimeSeries index out of range (index >= %lld and index < %lld).",
                     (long long)series->time_index, (long long)(uint64_t(series->time_index) + series->length()));
        return nullptr;
    }
    const CollectionPause pause;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (size_t r = 0; r < series->keys().size(); ++r) {
        const std::complex<double> sample = series->value(r, size_t(column));
        Ref name = Ref::steal(text_to_str(series->keys()[r]));
        if (!name) return nullptr;
        Ref item = Ref::steal(PyComplex_FromDoubles(sample.real(), sample.imag()));
        if (!item || PyDict_SetItem(dict.get(), name.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

// False counts as zero too, since bool is a subclass of int. Huge integers are reported through
// the overflow flag, so no exception is left pending.
bool is_integer_zero(PyObject* object) {
    if (!PyLong_Check(object)) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    return overflow == 0 && value == 0;
}

// sum() starts with 0 + series, and Python calls this slot with the operands in their written
// order, so a zero is accepted on either side. The other operand is then returned itself, with a
// new reference and not as a copy.
PyObject* time_series_add(PyObject* a, PyObject* b) {
    if (is_integer_zero(b)) return Py_NewRef(a);
    if (is_integer_zero(a)) return Py_NewRef(b);
    if (!PyObject_TypeCheck(a, &time_series_type) || !PyObject_TypeCheck(b, &time_series_type)) {
        PyErr_SetString(PyExc_RuntimeError, "Operation can only be performed between TimeSeries objects.");
        return nullptr;
    }
    TimeSeries* first = initialized_series(a);
    if (!first) return nullptr;
    TimeSeries* second = initialized_series(b);
    if (!second) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::shared_ptr<TimeSeries> result = concatenate_time_series(*first, *second, error);
        // The handler is consulted before the result is used, because a failed join must end in an
        // exception and not in a wrapped series.
        if (report_error_handler(error)) return nullptr;
        return get_time_series_object(result);
    });
}

PyObject* time_series_richcompare(PyObject* self, PyObject* other, int op) {
    // For other operators or foreign types Python then asks the other operand. If that declines
    // too, == and != fall back to identity and orderings raise TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &time_series_type)) Py_RETURN_NOTIMPLEMENTED;
    TimeSeries* a = initialized_series(self);
    if (!a) return nullptr;
    TimeSeries* b = initialized_series(other);
    if (!b) return nullptr;
    const bool equal = *a == *b;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// __deepcopy__ takes keywords and so has a third parameter. The double cast fits it into the
// table, and METH_KEYWORDS makes Python call it with the right signature.
PyMethodDef time_series_methods[] = {
    {"copy", time_series_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this time_series.\n\nReturns:\n    TimeSeries: New copy."},
    {"__copy__", time_series_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))time_series_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes an attribute read-only; among the entries written out here, only time_index
// can be assigned.
PyGetSetDef time_series_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(TimeSeries, kTimeSeriesUninitialized),
    {"_raw_data", get_raw_data, nullptr, "tuple[list[str], ndarray]: Values as a matrix (read only).", nullptr},
    {"values", get_values, nullptr, "dict[str, ndarray]: Values in the time series (read only).", nullptr},
    {"time_step", get_time_step, nullptr, "float: Time step dt in the time series (read only).", nullptr},
    {"time_index", get_time_index, set_time_index, "int: Starting index in the time series.", nullptr},
    {"times", get_times, nullptr, "ndarray: Times in the time series (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The null third slot means that items can be neither assigned nor deleted.
PyMappingMethods time_series_mapping = {time_series_length, time_series_subscript, nullptr};
PyNumberMethods time_series_number = {.nb_add = time_series_add};

// Python takes the first line, up to the "--" mark, as the call signature and shows the rest as
// help.
const char* const kTimeSeriesDoc =
    "TimeSeries(values, time_step, time_index=0)\n--\n\n"
    "Time series data.\n\n"
    "Sampled complex signals of a set of ports over consecutive, equally spaced time steps.\n"
    "Sample c of every key stands for the time (time_index + c) * time_step. Series are joined\n"
    "in time with ``+`` (``sum`` works too).\n\n"
    "Args:\n"
    "    values (Mapping[str, ArrayLike]): Samples of each port key; shorter sequences are\n"
    "      completed with zeros.\n"
    "    time_step (float): Time between samples, in seconds.\n"
    "    time_index (int): Index of the first sample.";

void setup_time_series_type(PyTypeObject& type) {
    init_wrapper_type<TimeSeries>(type, "tessarindle.TimeSeries", kTimeSeriesDoc);
    type.tp_init = time_series_init;
    type.tp_methods = time_series_methods;
    type.tp_getset = time_series_getsets;
    type.tp_as_mapping = &time_series_mapping;
    type.tp_as_number = &time_series_number;
    type.tp_richcompare = time_series_richcompare;
    // The last template argument is all that separates the two slots: false for str(), true for
    // repr().
    type.tp_str = initialized_text<TimeSeries, kTimeSeriesUninitialized, false>;
    type.tp_repr = initialized_text<TimeSeries, kTimeSeriesUninitialized, true>;
}

// Only the address of time_series_type is taken here, so its definition can follow below.
TypeRegistration<TimeSeries> time_series_registration({.order = 30,
                                                       .attribute = "TimeSeries",
                                                       .type = &time_series_type,
                                                       .setup = setup_time_series_type,
                                                       .kind = ObjectKind::TimeSeries});

}  // namespace

PyTypeObject time_series_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_time_series_object(const std::shared_ptr<TimeSeries>& series) {
    return get_wrapper(&time_series_type, series);
}

// The caller shares ownership, so the series outlives a new __init__ on the object while the
// pointer is held.
std::shared_ptr<TimeSeries> time_series_core(PyObject* object) {
    return held_core<TimeSeries>(object, kTimeSeriesUninitialized);
}

}  // namespace rindle::py
