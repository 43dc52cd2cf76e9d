// Python values and models stored in object files of versions 1 to 6.
#include "python/support/python.h"

#include <memory>
#include <string>
#include <vector>

#include "legacy/tsr6_geometry.h"
#include "legacy/tsr6_python.h"
#include "legacy/tsr6_stream.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/support/error_report.h"
#include "python/support/module_state.h"
#include "python/support/nesting_guard.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/parametric_attributes.h"
#include "python/values/py_model.h"
#include "python/values/py_native.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_random_variable.h"
#include "python/values/py_update_kwargs.h"

namespace rindle::py {

namespace {

const char* const kUnrecognized = "Unrecognized parametric component data type: invalid or corrupted file.";
// Recorded behind a pending Python exception, which is what the caller reports.
const char* const kPythonFailure = "Error reading a Python value from a tsr stream.";

// Returns null so that a reader can raise the error and leave in one statement. It is also passed
// as a callback by read_dict.
PyObject* unrecognized_legacy_value() {
    PyErr_SetString(PyExc_RuntimeError, kUnrecognized);
    return nullptr;
}

// Declared early because containers read their items through read_value, which in turn reaches the
// container readers.
PyObject* read_value(Tsr6Stream& stream);

// Stored as a count followed by that many tagged values. Each item takes at least its tag byte; a
// dictionary entry is two values, and read_dict passes 2 to read_count accordingly.
PyObject* read_items(Tsr6Stream& stream, bool as_list) {
    const uint64_t count = stream.input.read_count(1);
    Ref items = Ref::steal(as_list ? PyList_New((Py_ssize_t)count) : PyTuple_New((Py_ssize_t)count));
    if (!items) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        PyObject* item = read_value(stream);
        // The list or tuple may be dropped half filled: its remaining slots are null, which
        // deallocation accepts.
        if (!item) return nullptr;
        // SET_ITEM steals the reference, so `item` must not be released here.
        if (as_list) PyList_SET_ITEM(items.get(), (Py_ssize_t)i, item);
        else PyTuple_SET_ITEM(items.get(), (Py_ssize_t)i, item);
    }
    return items.release();
}

// Entries are stored as key, then value, and must be read in that order. If a key occurs twice,
// the later value replaces the earlier one.
PyObject* read_dict(Tsr6Stream& stream) {
    const uint64_t count = stream.input.read_count(2);
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        Ref key = Ref::steal(read_value(stream));
        if (!key) return nullptr;
        Ref item = Ref::steal(read_value(stream));
        if (!item) return nullptr;
        // The stream can hold a list or dict as a key, which Python cannot hash, so an insertion
        // can fail on damaged data. PyDict_SetItem takes its own references, and both Refs still
        // release theirs.
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0)
            return refuse_unhashable_stored_value(unrecognized_legacy_value);
    }
    return dict.release();
}

PyObject* read_stored_object(Tsr6Stream& stream) {
    const uint8_t kind = stream.input.read_byte();
    // The byte is checked before the cast, so read_object is called only with a kind inside the
    // known range and never with ElectricalSpec.
    if (kind == 0 || kind == static_cast<uint8_t>(Tsr6Kind::ElectricalSpec) || kind > kLastTsr6Kind) {
        PyErr_SetString(PyExc_TypeError, "Unrecognized object type: invalid or corrupted file.");
        return nullptr;
    }
    ErrorHandler error;
    std::shared_ptr<BaseType> object = stream.read_object(static_cast<Tsr6Kind>(kind), 0, error);
    // The recorded error is looked at before the pointer, so a failed read reports its own cause.
    // The general message is left for a null object without one.
    if (report_unless_pending(error)) return nullptr;
    if (!object) return unrecognized_legacy_value();
    // Media become Python objects through the sorvex wrapper, not through core_to_python. The cast
    // refuses an object that is not a Medium although its kind byte said so.
    if (kind == static_cast<uint8_t>(Tsr6Kind::Medium)) {
        auto medium = std::dynamic_pointer_cast<Medium>(object);
        return medium ? get_sorvex_base_model_object(medium, true) : unrecognized_legacy_value();
    }
    // The Python type follows the kind reported by the object itself, not the byte read from the
    // stream.
    return core_to_python(static_cast<uint8_t>(object->kind()), object);
}

PyObject* read_sorvex_value(Tsr6Stream& stream) {
    const std::string data = stream.input.read_string();
    std::shared_ptr<Medium> prototype = medium_prototype();
    if (!prototype) return unrecognized_legacy_value();
    const std::vector<uint8_t> bytes(data.begin(), data.end());
    // The encoding depends on the file version: version 4 and later go through from_bytes, while
    // version 3 and earlier go through from_cbor.
    auto medium = stream.version >= 4 ? prototype->from_bytes(bytes) : prototype->from_cbor(bytes);
    // Decoding may already have raised a Python exception, which is kept because it says more than
    // the general message.
    if (!medium || !dynamic_cast<SorvexBaseModel*>(medium.get()))
        return PyErr_Occurred() ? nullptr : unrecognized_legacy_value();
    return get_sorvex_base_model_object(medium, true);
}

// Stored as a variant byte followed by three tagged values: name, specification and value. All
// three are read before any is checked.
PyObject* read_random_variable(Tsr6Stream& stream) {
    auto variable = std::make_shared<PyRandomVariable>();
    variable->variant = stream.input.read_byte();
    // Starts as nulls so that a failed read can release the whole array. If the second value
    // fails, only the first holds a reference and Py_XDECREF skips the others.
    PyObject* parts[3] = {};
    for (PyObject*& part : parts) {
        part = read_value(stream);
        if (!part) {
            for (PyObject* read : parts) Py_XDECREF(read);
            return nullptr;
        }
    }
    // A fixed variable holds no specification; a distribution's must fit it, as its methods read
    // the parts by position.
    PyObject* spec = variable->variant == kVariantFixed || parts[1] == Py_None ? nullptr : parts[1];
    const bool name_ok = PyUnicode_Check(parts[0]);
    const bool spec_ok = variable->variant == kVariantFixed || variable->specification_fits(spec);
    if (name_ok && spec_ok) {
        // The setters have to hold their own references, because the loop below gives up all three
        // whether or not the checks passed.
        variable->set_name(parts[0]);
        variable->set_value_spec(spec);
        variable->set_value(parts[2] == Py_None ? nullptr : parts[2]);
    }
    for (PyObject* read : parts) Py_DECREF(read);
    // Errors are raised only after the parts are released, so both failure paths share one
    // cleanup. A bad name is reported ahead of a bad specification.
    if (!name_ok) return unrecognized_legacy_value();
    if (!spec_ok) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid random variable data.");
        return nullptr;
    }
    return get_random_variable_object(variable);
}

PyObject* read_expression(Tsr6Stream& stream) {
    ErrorHandler error;
    auto expression = std::make_shared<Expression>(read_tsr6_expression(stream.input, error));
    if (report_unless_pending(error)) return nullptr;
    return core_to_python(static_cast<uint8_t>(ObjectKind::Expression), expression);
}

// Only (pattern) and (pattern, flags) are compiled: a str or bytes pattern and int flags.
PyObject* read_pattern(Tsr6Stream& stream) {
    // The arguments have the layout of a stored tuple, so read_items reads them and the result
    // serves directly as the positional arguments of the compile call.
    Ref arguments = Ref::steal(read_items(stream, false));
    if (!arguments) return nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(arguments.get());
    if (count < 1 || count > 2) return unrecognized_legacy_value();
    PyObject* pattern = PyTuple_GET_ITEM(arguments.get(), 0);
    if (!PyUnicode_Check(pattern) && !PyBytes_Check(pattern)) return unrecognized_legacy_value();
    // The exact check also refuses True and False, which are instances of an int subclass.
    if (count == 2 && !PyLong_CheckExact(PyTuple_GET_ITEM(arguments.get(), 1))) return unrecognized_legacy_value();
    if (!module_state.re_compile) return unrecognized_legacy_value();
    return PyObject_Call(module_state.re_compile, arguments.get(), nullptr);
}

// The tag numbers are part of the file format and cannot be renumbered. Tags 7, 8, 9, 12 and 14
// read further tagged values through read_value. For example, tag 9 with count 2, then tag 0, then
// tag 1 with a set flag gives [None, True].
PyObject* read_tagged(Tsr6Stream& stream, uint8_t tag) {
    Tsr6Input& input = stream.input;
    switch (tag) {
        case 0: Py_RETURN_NONE;
        case 1: return PyBool_FromLong(input.read_flag());
        case 2: return PyLong_FromLongLong(input.read_int());
        case 3: return PyFloat_FromDouble(input.read_double());
        case 4: {
            // The real part is read in its own statement because C++ does not fix the order in
            // which function arguments are evaluated. Two reads inside one call could swap the
            // parts.
            const double real = input.read_double();
            return PyComplex_FromDoubles(real, input.read_double());
        }
        case 5: {
            const std::string text = input.read_string();
            // A null error mode means strict decoding, so invalid UTF-8 raises an exception and is
            // not replaced.
            return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), nullptr);
        }
        case 6: {
            const std::string bytes = input.read_string();
            return PyBytes_FromStringAndSize(bytes.data(), (Py_ssize_t)bytes.size());
        }
        case 7: return read_dict(stream);
        case 8: return read_items(stream, false);
        case 9: return read_items(stream, true);
        case 10: return read_stored_object(stream);
        case 11: return read_sorvex_value(stream);
        case 12: return read_random_variable(stream);
        case 13: return read_expression(stream);
        case 14: return read_pattern(stream);
        default: return unrecognized_legacy_value();
    }
}

PyObject* read_value(Tsr6Stream& stream) {
    // Every nested value comes back through this function, so one guard per call limits the depth
    // of the recursion. Without a limit, a file of lists within lists could exhaust the C stack.
    NestingGuard nesting;
    if (!nesting.entered()) {
        PyErr_SetString(PyExc_RuntimeError, kStoredValueTooDeep);
        return nullptr;
    }
    return read_tagged(stream, stream.input.read_byte());
}

// A value read for a native reader: null with the failure marked in the error record.
Ref read_recorded_value(Tsr6Stream& stream, ErrorHandler& error) {
    Ref value = Ref::steal(read_value(stream));
    if (!value) error.set_error(kPythonFailure);
    return value;
}

// The order is function, keyword arguments, random variables. All three are read before the values
// are examined, so on success the stream stands after the whole record. Three Nones mean that
// there is no parametric data, and `out` is then cleared and not given an empty object.
bool read_parametric_data(Tsr6Stream& stream, std::shared_ptr<ParametricData>& out, ErrorHandler& error) {
    Ref function = read_recorded_value(stream, error);
    if (!function) return false;
    Ref kwargs = read_recorded_value(stream, error);
    if (!kwargs) return false;
    Ref random_variables = read_recorded_value(stream, error);
    if (!random_variables) return false;
    if (function.get() == Py_None && kwargs.get() == Py_None && random_variables.get() == Py_None) {
        out.reset();
        return true;
    }
    auto data = std::make_shared<PyParametricData>();
    if (function.get() != Py_None) data->set_function(function.get());
    if (PyDict_Check(kwargs.get())) {
        data->set_kwargs(kwargs.get());
    } else if (kwargs.get() != Py_None) {
        // The Python exception carries the message, while the mark in `error` tells the native
        // caller to stop. Both have to be set.
        unrecognized_legacy_value();
        error.set_error(kPythonFailure);
        return false;
    }
    if (random_variables.get() != Py_None) {
        data->random_variables = random_variables_from_iterable(random_variables.get());
        // Null alone is no failure here, since an empty iterable gives it too; only a pending
        // exception is.
        if (PyErr_Occurred()) {
            error.set_error(kPythonFailure);
            return false;
        }
    }
    out = std::move(data);
    return true;
}

bool read_update_kwargs(Tsr6Stream& stream, std::shared_ptr<UpdateKwargs>& out, ErrorHandler& error) {
    auto updates = std::make_shared<PyUpdateKwargs>();
    // This order is the layout of the file. None leaves a member unset, and four Nones still
    // produce an object, unlike in read_parametric_data.
    for (int member : {kTechnologyUpdates, kComponentUpdates, kModelUpdates, kSMatrixKwargs}) {
        Ref value = read_recorded_value(stream, error);
        if (!value) return false;
        if (value.get() == Py_None) continue;
        if (!PyDict_Check(value.get())) {
            // Update dictionaries are stored as dictionaries; anything else is damage.
            PyErr_Format(PyExc_RuntimeError, "Stored '%s' is not a dictionary: invalid or corrupted file.",
                         kUpdateMemberNames[member]);
            error.set_error(kPythonFailure);
            return false;
        }
        updates->set(member, value.get());
    }
    out = std::move(updates);
    return true;
}

// The class comes only from the registry; its from_bytes gets the stored bytes and nothing else.
std::shared_ptr<BaseType> build_model(const std::string& name, const std::string& data) {
    Ref module = Ref::steal(PyImport_ImportModule("tessarindle.extension"));
    if (!module) return nullptr;
    Ref registry = Ref::steal(PyObject_GetAttrString(module.get(), "_model_registry"));
    // A missing attribute and one of the wrong type get the same message, so the lookup's own
    // exception is cleared first.
    if (!registry || !PyDict_Check(registry.get())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Model class registry is not a dictionary.");
        return nullptr;
    }
    // The class is a borrowed reference from the registry dict and must not be put in a Ref, which
    // would release it.
    PyObject* cls = PyDict_GetItemString(registry.get(), name.c_str());
    if (!cls) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, ("Model class '" + name +
                                                 "' not found in register: use the 'register_model_class' function "
                                                 "to register the class before loading a tsr file.")
                                                    .c_str());
        return nullptr;
    }
    // Looked up on the class and called with the bytes alone, so from_bytes has to be a class
    // method or static method.
    Ref method = Ref::steal(PyObject_GetAttrString(cls, "from_bytes"));
    if (!method) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "Unable to get method 'from_bytes' from class '%s'.", name.c_str());
        return nullptr;
    }
    if (!PyCallable_Check(method.get())) {
        PyErr_Format(PyExc_AttributeError, "Attribute 'from_bytes' from class '%s' must be callable.", name.c_str());
        return nullptr;
    }
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(data.data(), (Py_ssize_t)data.size()));
    if (!bytes) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Unable to build bytes object from loaded data.");
        return nullptr;
    }
    Ref result = Ref::steal(PyObject_CallOneArg(method.get(), bytes.get()));
    if (!result) {
        // An exception raised inside from_bytes is passed on unchanged; the general message is set
        // only if there is none.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError,
                            ("Unable to build model from byte representation for class '" + name + "'.").c_str());
        return nullptr;
    }
    // A registered class may return anything from from_bytes, so the result is checked before it
    // reaches native code as a model.
    std::shared_ptr<Model> model = model_from_object(result.get());
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError,
                        ("Object created by '" + name + ".from_bytes' must be an instance of 'Model'.").c_str());
        return nullptr;
    }
    return model;
}

std::shared_ptr<BaseType> read_model(Tsr6Stream& stream, ErrorHandler& error) {
    std::string name, data;
    // Only the two string reads are inside the try block, so a truncated record gets this message
    // while errors from build_model keep their own. The other readers here let Tsr6FormatError
    // pass to their caller.
    try {
        name = stream.input.read_string();
        data = stream.input.read_string();
    } catch (const Tsr6FormatError&) {
        PyErr_SetString(PyExc_RuntimeError, "Error reading input data.");
        error.set_error(kPythonFailure);
        return nullptr;
    }
    std::shared_ptr<BaseType> model = build_model(name, data);
    if (!model) error.set_error(kPythonFailure);
    return model;
}

// A pending exception, held with its traceback.
struct HeldException {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Releases an exception that was never put back. This touches reference counts, so the last
    // holder must be dropped with the GIL held.
    ~HeldException() {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
};

// Keeps the first exception and discards later ones, so the original cause is what finally gets
// reported. With nothing pending, `held` stays as it is.
void set_aside(std::shared_ptr<void>& held) {
    if (!PyErr_Occurred()) return;
    if (held) {
        PyErr_Clear();
        return;
    }
    // A shared_ptr<void> made from this pointer still runs the HeldException destructor, so native
    // code can carry the exception without knowing Python types.
    auto exception = std::make_shared<HeldException>();
    PyErr_Fetch(&exception->type, &exception->value, &exception->traceback);
    held = std::move(exception);
}

void put_back(std::shared_ptr<void>& held) {
    // The cast relies on the holder having been filled by set_aside, since a void pointer carries
    // no type to check. An empty holder changes nothing.
    auto* exception = static_cast<HeldException*>(held.get());
    if (!exception) return;
    PyErr_Restore(exception->type, exception->value, exception->traceback);  // steals the references
    // The members are cleared before the reset, or the destructor would release references that
    // PyErr_Restore now owns.
    exception->type = exception->value = exception->traceback = nullptr;
    held.reset();
}

}  // namespace

// Connects the native reader to the functions above through a table of function pointers, so that
// it can read Python values without calling this code by name. It has to run before an old file
// holding such values is loaded.
void install_legacy_python_readers() {
    install_legacy_tsr_reader();
    tsr6_python_readers.parametric_data = read_parametric_data;
    tsr6_python_readers.update_kwargs = read_update_kwargs;
    tsr6_python_readers.model = read_model;
    tsr6_python_readers.set_aside = set_aside;
    tsr6_python_readers.put_back = put_back;
}

}  // namespace rindle::py
