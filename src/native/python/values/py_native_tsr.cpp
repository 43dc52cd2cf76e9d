// Byte form of Python values held by PyNative inside object files: one tag byte, then the
// payload; containers hold their items as complete values; objects of the module's types are
// records of their own, referred to by location.
#include "python/support/python.h"

#include <ostream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/record_registry.h"
#include "core/tsr_stream.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/support/native_call.h"
#include "python/support/nesting_guard.h"
#include "python/support/python_helpers.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/py_native.h"
#include "python/values/staged_objects.h"

namespace rindle::py {

namespace {

enum NativeTag : uint8_t {
    kNone = 0,
    kFalse = 1,
    kTrue = 2,
    kInt = 3,
    kFloat = 4,
    kComplex = 5,
    kStr = 6,
    kBytes = 7,
    kDict = 8,
    kTuple = 9,
    kList = 10,
    kSet = 11,
    kPattern = 12,
    kSorvex = 13,
    kModuleObject = 14,
};

bool write_value(PyObject* value, std::ostream& out, TsrStream& stream, ErrorHandler& error);
[[gnu::noinline]] bool refuse_deep_value();

// Written straight from the Python object's buffer: large texts and byte strings are not copied.
void write_block(std::ostream& out, const char* data, Py_ssize_t size) {
    write_tsr_string(out, data, static_cast<size_t>(size));
}

bool write_module_object(const TypeDescriptor& type, PyObject* value, std::ostream& out, TsrStream& stream,
                         ErrorHandler& error);

// Items that are objects of the module's types are stored with their memory fetched ahead (a
// list of many polygons or references lies all over memory); each item is written as
// write_value writes it.
bool write_items(PyObject* tuple, std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    write_tsr_uint(out, static_cast<uint64_t>(n));
    // Room in the table for the objects among them at once: growing it as they come re-places
    // every entry at each step, in memory fresh from the system.
    stream.reserve_objects(count_stored_objects(tuple), false);
    return store_staged(stream, tuple, 0, [&](PyObject* item, const TypeDescriptor* type) {
        if (!type || !type->type) return write_value(item, out, stream, error);
        // (What write_value does with an object of a module type, without looking its type up.)
        NestingGuard nesting;
        if (!nesting.entered()) return refuse_deep_value();
        return write_module_object(*type, item, out, stream, error);
    });
}

bool write_number(PyObject* value, std::ostream& out) {
    OtherNumber number;
    if (!other_number_form(value, number)) return false;
    switch (number.form) {
        case OtherNumber::kComplex:
            write_tsr_byte(out, kComplex);
            write_tsr_double(out, number.real);
            write_tsr_double(out, number.imag);
            break;
        case OtherNumber::kInteger:
            write_tsr_byte(out, kInt);
            write_tsr_int(out, number.integer);
            break;
        case OtherNumber::kFloat:
            write_tsr_byte(out, kFloat);
            write_tsr_double(out, number.real);
            break;
    }
    return true;
}

bool write_module_object(const TypeDescriptor& type, PyObject* value, std::ostream& out, TsrStream& stream,
                         ErrorHandler& error) {
    // An object whose record calls no Python code is passed by a handle that takes no reference,
    // as objects named as arguments are: the caller holds the wrapper, and nothing run while the
    // record is written can drop the object the wrapper holds. Other objects are held here.
    const BaseType* address = type.core_address ? type.core_address(value) : nullptr;
    const RecordType* records = address ? find_records(static_cast<uint8_t>(address->kind())) : nullptr;
    std::shared_ptr<BaseType> core =
        records && records->json_rewritable
            ? std::shared_ptr<BaseType>(std::shared_ptr<BaseType>(), const_cast<BaseType*>(address))
            : type.to_core(value);
    if (PyErr_Occurred()) return false;
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return false;
    }
    const bool had_error = error.has_error();
    const uint64_t location = stream.write_base_object(core, false, error);
    if (PyErr_Occurred()) return false;
    if (location == 0) {
        // An object whose record is still being produced keeps its entry at location 0, which
        // names no record: the value could be written but never read back. A record that
        // failed left no entry (its failure is already reported).
        const std::optional<TableEntry> found =
            had_error || !error.has_error() ? stream.written_entry(*core) : std::nullopt;
        if (found && found->location == 0)
            PyErr_SetString(PyExc_RuntimeError,
                            "A stored value cannot refer to an object whose record is still being written.");
        return false;
    }
    write_tsr_byte(out, kModuleObject);
    write_tsr_uint(out, location);
    return true;
}

// Simulation-package objects travel inline as their byte form.
bool write_sorvex_object(PyObject* value, std::ostream& out) {
    SorvexBaseModel model(value);
    std::vector<uint8_t> bytes;
    if (!model.to_bytes(bytes)) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_RuntimeError, "The byte form of %R is empty: it cannot be stored.", value);
        return false;
    }
    write_tsr_byte(out, kSorvex);
    write_block(out, reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
    return true;
}

bool write_pattern(PyObject* value, std::ostream& out) {
    std::string text;
    long long flags = 0;
    if (!pattern_parts(value, text, flags)) return false;
    write_tsr_byte(out, kPattern);
    write_tsr_string(out, text);
    write_tsr_int(out, flags);
    return true;
}

// Any other sequence is stored as a tuple of its items, fetched by index.
bool write_other_sequence(PyObject* value, std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    Py_ssize_t n = PySequence_Size(value);
    if (n < 0) return false;
    write_tsr_byte(out, kTuple);
    write_tsr_uint(out, static_cast<uint64_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(value, i));
        if (!item || !write_value(item.get(), out, stream, error)) return false;
    }
    return true;
}

// The walks below enter themselves once per level of a value; leaves and reports are handled in
// functions of their own (never inlined) so that each level costs small frames only and the
// deepest allowed value fits a small thread stack, also under the sanitizers.
enum class Written { kDone, kFailed, kNotHere };

// None, numbers, text and bytes.
[[gnu::noinline]] Written write_scalar(PyObject* value, std::ostream& out) {
    if (!value || value == Py_None) {
        write_tsr_byte(out, kNone);
    } else if (PyBool_Check(value)) {
        write_tsr_byte(out, value == Py_True ? kTrue : kFalse);
    } else if (PyLong_Check(value)) {
        long long n = PyLong_AsLongLong(value);
        if (n == -1 && PyErr_Occurred()) return Written::kFailed;
        write_tsr_byte(out, kInt);
        write_tsr_int(out, n);
    } else if (PyFloat_Check(value)) {
        write_tsr_byte(out, kFloat);
        write_tsr_double(out, PyFloat_AS_DOUBLE(value));
    } else if (PyComplex_Check(value)) {
        write_tsr_byte(out, kComplex);
        write_tsr_double(out, PyComplex_RealAsDouble(value));
        write_tsr_double(out, PyComplex_ImagAsDouble(value));
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);
        if (!text) return Written::kFailed;
        write_tsr_byte(out, kStr);
        write_block(out, text, size);
    } else if (PyBytes_Check(value)) {
        write_tsr_byte(out, kBytes);
        write_block(out, PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value));
    } else {
        return Written::kNotHere;
    }
    return Written::kDone;
}

[[gnu::noinline]] bool refuse_deep_value() {
    PyErr_SetString(PyExc_RecursionError, kValueTooDeep);
    return false;
}

bool write_value(PyObject* value, std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    NestingGuard nesting;
    if (!nesting.entered()) return refuse_deep_value();
    if (Written scalar = write_scalar(value, out); scalar != Written::kNotHere) return scalar == Written::kDone;
    if (PyTuple_Check(value) || PyList_Check(value)) {
        // A snapshot, so code run while items are written cannot change the count written.
        Ref items = Ref::steal(PySequence_Tuple(value));
        if (!items) return false;
        write_tsr_byte(out, PyTuple_Check(value) ? kTuple : kList);
        return write_items(items.get(), out, stream, error);
    }
    if (PyDict_Check(value)) {
        Ref items = Ref::steal(PyDict_Items(value));
        if (!items) return false;
        Py_ssize_t n = PyList_GET_SIZE(items.get());
        write_tsr_byte(out, kDict);
        write_tsr_uint(out, static_cast<uint64_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref pair = Ref::borrow(PyList_GET_ITEM(items.get(), i));
            if (!write_value(PyTuple_GET_ITEM(pair.get(), 0), out, stream, error) ||
                !write_value(PyTuple_GET_ITEM(pair.get(), 1), out, stream, error))
                return false;
        }
        return true;
    }
    if (PyAnySet_Check(value) && !PyFrozenSet_Check(value)) {
        Ref items = Ref::steal(PySequence_Tuple(value));
        if (!items) return false;
        write_tsr_byte(out, kSet);
        return write_items(items.get(), out, stream, error);
    }
    NativeObjectForm form;
    const TypeDescriptor* type = nullptr;
    if (!native_object_form(value, form, type)) return false;
    switch (form) {
        case NativeObjectForm::kModuleObject: return write_module_object(*type, value, out, stream, error);
        case NativeObjectForm::kSorvex: return write_sorvex_object(value, out);
        case NativeObjectForm::kPattern: return write_pattern(value, out);
        case NativeObjectForm::kNotAnObject: break;
    }
    if (PySequence_Check(value)) return write_other_sequence(value, out, stream, error);
    if (PyNumber_Check(value)) return write_number(value, out);
    unsupported_native_value(value);
    return false;
}

// ---- Reading ----

PyObject* read_value(TsrStream& stream, ErrorHandler& error);

PyObject* unrecognized_tsr_value() { return unrecognized_native_value(); }

PyObject* read_sequence(TsrStream& stream, ErrorHandler& error, bool as_list) {
    uint64_t n = stream.read_count(1);
    Ref sequence = Ref::steal(as_list ? PyList_New((Py_ssize_t)n) : PyTuple_New((Py_ssize_t)n));
    if (!sequence) return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        PyObject* item = read_value(stream, error);
        if (!item) return nullptr;
        if (as_list) PyList_SET_ITEM(sequence.get(), (Py_ssize_t)i, item);
        else PyTuple_SET_ITEM(sequence.get(), (Py_ssize_t)i, item);
    }
    return sequence.release();
}

[[gnu::noinline]] PyObject* read_module_object(TsrStream& stream, ErrorHandler& error) {
    uint64_t location = stream.read_uint();
    const LoadedEntry* found = stream.file_table.find(location);
    if (!found) return unrecognized_tsr_value();
    uint8_t kind = found->kind;
    if (found->object) kind = static_cast<uint8_t>(found->object->kind());
    if (kind < 2 || kind > kLastObjectKind || !has_python_form(kind)) return unrecognized_tsr_value();
    std::string name = object_kind_name(kind);
    auto object = stream.read_object_of_kind(location, kind, true, kind == 5 ? nullptr : name.c_str(), error);
    if (!object) return error.has_error() ? nullptr : unrecognized_tsr_value();
    return core_to_python(kind, object);
}

PyObject* read_sorvex_object(TsrStream& stream) {
    std::string bytes = read_tsr_string(stream);
    auto prototype = medium_prototype();
    if (!prototype) return unrecognized_tsr_value();
    auto medium = prototype->from_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (!medium || !dynamic_cast<SorvexBaseModel*>(medium.get()))
        return PyErr_Occurred() ? nullptr : unrecognized_tsr_value();
    PyObject* object = get_sorvex_base_model_object(medium, true);
    return object ? object : unrecognized_tsr_value();
}

// Values without items: scalars, text, patterns and simulation-package objects.
[[gnu::noinline]] PyObject* read_leaf(TsrStream& stream, uint8_t tag) {
    switch (tag) {
        case kNone: Py_RETURN_NONE;
        case kFalse: Py_RETURN_FALSE;
        case kTrue: Py_RETURN_TRUE;
        case kInt: return PyLong_FromLongLong(stream.read_int());
        case kFloat: return PyFloat_FromDouble(stream.read_double());
        case kComplex: {
            double real = stream.read_double();
            double imag = stream.read_double();
            return PyComplex_FromDoubles(real, imag);
        }
        case kStr: {
            std::string text = read_tsr_string(stream);
            PyObject* result = PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), nullptr);
            return result ? result : unrecognized_tsr_value();
        }
        case kBytes: {
            std::string bytes = read_tsr_string(stream);
            return PyBytes_FromStringAndSize(bytes.data(), (Py_ssize_t)bytes.size());
        }
        case kPattern: {
            std::string text = read_tsr_string(stream);
            long long flags = stream.read_int();
            return compile_stored_pattern(text, flags);
        }
        case kSorvex: return read_sorvex_object(stream);
        default: return unrecognized_tsr_value();
    }
}

PyObject* read_tagged(TsrStream& stream, ErrorHandler& error, uint8_t tag) {
    switch (tag) {
        case kDict: {
            uint64_t n = stream.read_count(2);
            Ref dict = Ref::steal(PyDict_New());
            if (!dict) return nullptr;
            for (uint64_t i = 0; i < n; ++i) {
                Ref key = Ref::steal(read_value(stream, error));
                if (!key) return nullptr;
                Ref item = Ref::steal(read_value(stream, error));
                if (!item) return nullptr;
                if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0)
                    return refuse_unhashable_stored_value(unrecognized_tsr_value);
            }
            return dict.release();
        }
        case kTuple: return read_sequence(stream, error, false);
        case kList: return read_sequence(stream, error, true);
        case kSet: {
            uint64_t n = stream.read_count(1);
            Ref set = Ref::steal(PySet_New(nullptr));
            if (!set) return nullptr;
            for (uint64_t i = 0; i < n; ++i) {
                Ref item = Ref::steal(read_value(stream, error));
                if (!item) return nullptr;
                if (PySet_Add(set.get(), item.get()) < 0) return refuse_unhashable_stored_value(unrecognized_tsr_value);
            }
            return set.release();
        }
        case kModuleObject: return read_module_object(stream, error);
        default: return read_leaf(stream, tag);
    }
}

[[gnu::noinline]] PyObject* refuse_deep_stored_value() {
    PyErr_SetString(PyExc_RuntimeError, kStoredValueTooDeep);
    return nullptr;
}

PyObject* read_value(TsrStream& stream, ErrorHandler& error) {
    NestingGuard nesting;
    if (!nesting.entered()) return refuse_deep_stored_value();
    return read_tagged(stream, error, stream.read_byte());
}

PyObject* native_to_python(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    auto* native = dynamic_cast<PyNative*>(object.get());
    if (!native) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    return native->get_py_object(true);
}

// Stored native values come back as the Python values they hold.
TypeRegistration<> native_values({.kind = ObjectKind::Native, .to_python = native_to_python});

}  // namespace

bool PyNative::write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    if (PyErr_Occurred()) return false;
    if (!python_helpers.sorvex_to_bytes && !import_python_helpers()) return false;
    bool had_error = error.has_error();
    const bool written = call_native_or(false, [&] { return write_value(wrapper, out, stream, error); });
    if (written && !PyErr_Occurred()) return true;
    // A failure is never silent: the caller learns of it from the exception or the record.
    if (!PyErr_Occurred() && (had_error || !error.has_error()))
        PyErr_SetString(PyExc_RuntimeError, "Error in native object serialization.");
    return false;
}

std::shared_ptr<Native> PyNative::read_tsr(TsrStream& stream, ErrorHandler& error) {
    PyObject* value = nullptr;
    try {
        value = read_value(stream, error);
    } catch (const TsrFormatError&) {
        // Damaged data: the same report as an unknown tag, whatever was pending.
        unrecognized_tsr_value();
        return nullptr;
    } catch (const std::exception& failure) {
        set_native_exception(failure);
        return nullptr;
    }
    if (!value) return nullptr;
    if (PyErr_Occurred()) {
        Py_DECREF(value);
        return nullptr;
    }
    auto native = make_py_native(value);
    Py_DECREF(value);
    return native;
}

}  // namespace rindle::py
