// Module functions of the JSON store: _export, _import, _dependencies and _store_type.
#include "python/support/python.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <utility>

#include "core/freed_memory.h"
#include "core/json_store.h"
#include "python/support/error_report.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/py_config_json.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

// The document of an export in memory, written straight into the bytes object that is
// returned: no copy of it is made, and growing it moves pages instead of copying them.
class BytesOutput : public std::streambuf {
public:
    BytesOutput() = default;
    // Copying is disabled because the object owns one reference to the buffer and its put pointers
    // point into it; a copy would release that reference twice.
    BytesOutput(const BytesOutput&) = delete;
    BytesOutput& operator=(const BytesOutput&) = delete;
    ~BytesOutput() override { Py_XDECREF(bytes_); }

    // The bytes written, as a new reference; null with MemoryError pending when memory ran out.
    PyObject* take() {
        // A failure is sticky: once set, reserve() refuses further writes, so a document with a
        // gap is never returned. The resize call leaves its own exception pending, but the size
        // limit in reserve() sets none, hence the fallback.
        if (failed_) {
            if (!PyErr_Occurred()) PyErr_NoMemory();
            return nullptr;
        }
        if (!bytes_) return PyBytes_FromStringAndSize("", 0);
        // The length has to be read before setp() clears the pointers it is computed from. The
        // resize then trims the spare capacity: 10 bytes written into a 1 MiB buffer give a bytes
        // object of length 10.
        size_t used = static_cast<size_t>(pptr() - pbase());
        setp(nullptr, nullptr);
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(used)) < 0) {
            bytes_ = nullptr;
            return nullptr;
        }
        // Ownership passes to the caller; with the member null, the destructor has nothing left to
        // release.
        return std::exchange(bytes_, nullptr);
    }

protected:
    // Called when a single character finds no room in the put area. An eof argument carries no
    // character, so it is answered with success and nothing is stored; returning eof tells the
    // stream that the write failed.
    int_type overflow(int_type byte) override {
        if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
        if (!reserve(1)) return traits_type::eof();
        *pptr() = traits_type::to_char_type(byte);
        pbump(1);
        return byte;
    }

    // Writes the whole block or nothing. A return of 0 for a non-empty block makes the stream set
    // its bad bit, while the reason stays in failed_ for take().
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (count <= 0) return 0;
        if (!reserve(static_cast<size_t>(count))) return 0;
        std::memcpy(pptr(), data, static_cast<size_t>(count));
        advance(static_cast<size_t>(count));
        return count;
    }

private:
    // pbump() takes an int, so a large offset is applied in steps of at most 2^30: an offset of 3
    // GiB takes three steps, where a single cast to int would overflow.
    void advance(size_t count) {
        while (count > 0) {
            int step = static_cast<int>(std::min<size_t>(count, 1 << 30));
            pbump(step);
            count -= static_cast<size_t>(step);
        }
    }

    // Ensures room for extra more bytes after those already written. It may call the Python
    // allocator, so whatever writes to the stream must hold the GIL.
    bool reserve(size_t extra) {
        if (failed_) return false;
        size_t used = bytes_ ? static_cast<size_t>(pptr() - pbase()) : 0;
        size_t capacity = bytes_ ? static_cast<size_t>(epptr() - pbase()) : 0;
        if (capacity - used >= extra) return true;
        // Doubling keeps the number of resizes low, used + extra covers a block larger than that,
        // and 1 MiB is the least size. A first write of 10 bytes gives 1 MiB; with that full, 10
        // more give 2 MiB, while a block of 3 MiB gives 4 MiB.
        capacity = std::max({2 * capacity, used + extra, size_t(1) << 20});
        if (capacity > static_cast<size_t>(PY_SSIZE_T_MAX)) {
            failed_ = true;
            return false;
        }
        // The new bytes object starts uninitialised, which is harmless because take() cuts it down
        // to the part written. Resizing in place is allowed only while this is the sole reference,
        // so bytes_ must not be shared before take().
        if (!bytes_) bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) < 0) bytes_ = nullptr;
        // A failed resize has already released the old block, so the put pointers are dropped
        // along with it.
        if (!bytes_) {
            failed_ = true;
            setp(nullptr, nullptr);
            return false;
        }
        char* base = PyBytes_AS_STRING(bytes_);
        // The block may have moved, so the pointers are set afresh. setp() puts the write position
        // back at the start, and advance() returns it to the end of the data.
        setp(base, base + capacity);
        advance(used);
        return true;
    }

    PyObject* bytes_ = nullptr;
    bool failed_ = false;
};

// Registers a core object with the JSON records of its kind.
void add_core_object(Store& store, const std::shared_ptr<BaseType>& object, ErrorHandler& status) {
    if (!object) return;  // a wrapper whose initialiser never ran holds nothing
    // A kind without a JSON writer is reported through status rather than as a Python exception;
    // the caller turns it into one.
    const RecordType* records = find_records(static_cast<int>(object->kind()));
    if (!records || !records->to_json) {
        status.set_error("Objects of type '" + object_kind_name(object->kind()) + "' cannot be stored in JSON.");
        return;
    }
    store.add_record(object, true, status);
}

// Each argument at top level: a module object as its core object (the Python types register
// themselves in python/support/registry.h for both stores), anything else as a native value.
bool add_python_objects(Store& store, PyObject* args, ErrorHandler& status) {
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        // A null type alone means that the argument is no stored module type and goes in as a
        // native value; a null with an exception pending is a real failure, so that is tested
        // before the two cases part.
        const TypeDescriptor* type = stored_type(argument);
        if (PyErr_Occurred()) return false;
        if (type) add_core_object(store, type->to_core(argument), status);
        else store.add_object<Native>(make_py_native(argument), true, status);
        // Checked after each argument, so the first one that fails ends the loop and later ones
        // are not added.
        if (report_unless_pending(status)) return false;
    }
    return true;
}

// The Python form of a stored object; null without an exception when its kind has none.
PyObject* object_to_python(const std::shared_ptr<BaseType>& object) {
    auto kind = static_cast<uint8_t>(object->kind());
    // Native values give back the Python object they hold and bypass the table of Python forms;
    // the cast guards against a native object of another class.
    if (object->kind() == ObjectKind::Native) {
        auto* native = dynamic_cast<PyNative*>(object.get());
        if (!native) {
            PyErr_SetString(PyExc_RuntimeError, "Missing base object.");
            return nullptr;
        }
        return native->get_py_object(true);
    }
    return has_python_form(kind) ? core_to_python(kind, object) : nullptr;
}

// Always returns null, so callers can return its result directly. An exception raised by the
// conversion itself is kept; the TypeError only covers kinds without a Python form.
PyObject* invalid_object_type(const std::shared_ptr<BaseType>& object) {
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "Invalid object type found: %u.", static_cast<unsigned>(object->kind()));
    return nullptr;
}

// The objects are released as they are handed over; their store is still alive.
PyObject* object_map_to_dict(StoredObjects& objects) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (auto& [id, object] : objects) {
        Ref value = Ref::steal(object_to_python(object));
        if (!value) return invalid_object_type(object);
        Ref key = Ref::steal(PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size())));
        if (!key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
        // Drops the map's share as soon as the dictionary holds the value, so ownership is not
        // kept twice until the loop ends.
        object.reset();
    }
    // Swapping with an empty temporary also frees the container's own storage, which clear() might
    // keep.
    StoredObjects().swap(objects);
    return dict.release();
}

// Takes the same path as an export, but with a store opened on no file or stream: the arguments
// are added, close() fills the map, and the map becomes the dictionary.
PyObject* dependencies_function(PyObject*, PyObject* args) {
    ErrorHandler status;
    Store store(status);
    if (report_unless_pending(status) || !add_python_objects(store, args, status)) return nullptr;
    StoredObjects objects;
    store.close(status, &objects);
    if (report_unless_pending(status)) return nullptr;
    return object_map_to_dict(objects);
}

PyObject* export_function(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* filename = nullptr;
    // Keywords are checked by hand because every positional argument is an object to export. With
    // only an unknown key the sizes compare as 1 against 0, with 'filename' and another as 2
    // against 1; both are refused.
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        filename = PyDict_GetItemString(kwargs, "filename");
        if (PyDict_GET_SIZE(kwargs) != (filename ? 1 : 0)) {
            PyErr_SetString(PyExc_RuntimeError, "Only 'filename' is accepted as a keyword argument.");
            return nullptr;
        }
    }
    ErrorHandler status;
    BytesOutput output;  // declared before the stream and the store that write to it
    std::shared_ptr<std::iostream> memory;
    // Locals are destroyed in reverse order, so on an early return the store goes first, then the
    // stream, and the buffer they write to last.
    std::optional<Store> store;
    if (filename && filename != Py_None) {
        PyObject* converted = nullptr;
        if (!PyUnicode_FSConverter(filename, &converted)) return nullptr;
        Ref path = Ref::steal(converted);
        store.emplace(std::string(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted))),
                      Store::kWrite, status);
    } else {
        memory = std::make_shared<std::iostream>(&output);
        store.emplace(memory, Store::kWrite, status);
    }
    if (report_unless_pending(status) || !add_python_objects(*store, args, status)) return nullptr;
    StoredObjects objects;
    // The buffer is taken only after closing, so that anything written by close() is in the
    // result.
    store->close(status, &objects);
    if (report_unless_pending(status)) return nullptr;
    // The store of a large export frees many small blocks at once; they are handed back to the
    // system before the result's dictionary is built, so that the two are not held together.
    release_freed_memory();
    // An export to a file returns just the dictionary; one in memory returns the pair (dictionary,
    // bytes).
    if (!memory) return object_map_to_dict(objects);
    Ref bytes = Ref::steal(output.take());
    if (!bytes) return nullptr;
    Ref dict = Ref::steal(object_map_to_dict(objects));
    if (!dict) return nullptr;
    // PyTuple_Pack takes its own references, so the two Ref holders still release theirs.
    return PyTuple_Pack(2, dict.get(), bytes.get());
}

PyObject* import_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "byte_repr", "set_config", nullptr};
    PyObject* converted = nullptr;
    PyObject* byte_repr = Py_None;
    int set_config = 0;
    // The converter stores a new bytes reference in converted. If a later argument fails to parse,
    // Python calls the converter again to release it, so returning here leaks nothing.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&Op:_import", const_cast<char**>(keywords), PyUnicode_FSConverter,
                                     &converted, &byte_repr, &set_config))
        return nullptr;
    Ref path = Ref::steal(converted);
    // Equality catches both wrong cases: with both arguments given the two sides are true, with
    // neither they are false. Exactly one given makes them differ.
    if ((converted != nullptr) == (byte_repr != Py_None)) {
        PyErr_SetString(PyExc_RuntimeError, "One (and only one) of 'filename' or 'byte_repr' must be set.");
        return nullptr;
    }
    ErrorHandler status;
    std::optional<Store> store;
    if (converted) {
        store.emplace(std::string(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted))),
                      Store::kRead, status);
    } else {
        if (!PyBytes_Check(byte_repr)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'byte_repr' must be a bytes instance.");
            return nullptr;
        }
        // The stream gets its own copy of the bytes, so the store does not depend on the Python
        // object's buffer.
        auto memory = std::make_shared<std::stringstream>(
            std::string(PyBytes_AS_STRING(byte_repr), static_cast<size_t>(PyBytes_GET_SIZE(byte_repr))));
        store.emplace(memory, Store::kRead, status);
    }
    if (report_unless_pending(status)) return nullptr;

    // The configuration comes first: with 'set_config' the objects are read under it.
    Ref config_dict = Ref::steal(config_from_json(*store, set_config != 0, status));
    // A null without an exception does not stop here: the objects are still read, so that an error
    // in status is reported ahead of the general configuration error below.
    if (!config_dict && PyErr_Occurred()) return nullptr;
    std::vector<std::shared_ptr<BaseType>> objects = store->read_objects(status);
    store->close(status, nullptr);
    if (report_unless_pending(status)) return nullptr;
    // The store is destroyed before the Python objects are built; the vector keeps the loaded
    // objects alive by itself.
    store.reset();
    if (!config_dict) {
        PyErr_SetString(PyExc_RuntimeError, "Error deserializing config.");
        return nullptr;
    }

    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(objects.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < objects.size(); ++i) {
        PyObject* value = object_to_python(objects[i]);
        if (!value) return invalid_object_type(objects[i]);
        // The list takes over the new reference. If a later item fails, the partly filled list is
        // released along with the items it already holds.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value);
    }
    return PyTuple_Pack(2, list.get(), config_dict.get());
}

// Converts in both directions: a name gives its number and a number its name. A str or int that
// matches no kind falls through to the ValueError at the end, while other types raise TypeError.
PyObject* store_type_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"type_id", nullptr};
    PyObject* type_id = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_store_type", const_cast<char**>(keywords), &type_id))
        return nullptr;
    if (PyUnicode_Check(type_id)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(type_id, &size);
        if (!text) return nullptr;
        ObjectKind kind = object_kind_from_name(std::string(text, static_cast<size_t>(size)));
        // Void stands for a name that was not recognised, so it is never returned as a number.
        if (kind != ObjectKind::Void) return PyLong_FromLong(static_cast<long>(kind));
    } else if (PyLong_Check(type_id)) {
        long long number = PyLong_AsLongLong(type_id);
        // -1 may be a real argument, so only a pending exception, such as an integer too large for
        // long long, returns early; a plain -1 fails the range test and ends in the ValueError.
        if (number == -1 && PyErr_Occurred()) return nullptr;
        if (number >= 1 && number <= kLastObjectKind) {
            std::string name = object_kind_name(static_cast<int>(number));
            return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "Expected str or int type.");
        return nullptr;
    }
    PyErr_SetString(PyExc_ValueError, "Invalid 'type_id'.");
    return nullptr;
}

const PyMethodDef json_functions[] = {
    {"_dependencies", dependencies_function, METH_VARARGS,
     "_dependencies(*args)\n--\n\nCollect the objects an export of ``args`` would reference.\n\n"
     "Args:\n"
     "    *args (Any): Objects of the module, as given to ``_export``.\n\n"
     "Returns:\n"
     "    dict[str, Any]: The objects by identifier, as ``_export`` returns them."},
    {"_export", (PyCFunction)(void (*)(void))export_function, METH_VARARGS | METH_KEYWORDS,
     "_export(*args, filename=None)\n--\n\nExport Tessarindle objects."},
    {"_import", (PyCFunction)(void (*)(void))import_function, METH_VARARGS | METH_KEYWORDS,
     "_import(filename=None, byte_repr=None, set_config=False)\n--\n\n"
     "Load the contents of a Tessarindle file or byte string."},
    {"_store_type", (PyCFunction)(void (*)(void))store_type_function, METH_VARARGS | METH_KEYWORDS,
     "_store_type(type_id)\n--\n\nConvert between string and numerical types for tessarindle objects."},
};

FunctionRegistration json_registration(json_functions);

}  // namespace

}  // namespace rindle::py
