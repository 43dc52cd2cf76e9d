/*
 * Gives Python a stream object over a tsr file, opened either for reading or for writing, and the
 * functions that move Python objects into and out of such a stream. Opening prepares the native
 * stream completely before the Python object takes it, and closing, reopening and deallocation
 * share one release function. Loaded components and technologies are turned into Python objects
 * that the stream keeps alive until it is released. Written objects are resolved to a type
 * descriptor and stored through their native core, or through a native holder for plain values. A
 * counter refuses closing and reopening while transfers that can run Python code are under way.
 */
#include "python/types/tsr_stream_type.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/values/config_tsr.h"
#include "python/values/py_native.h"
#include "python/values/staged_objects.h"

namespace rindle::py {

namespace {

const char* const kClosed = "TsrStream instance already closed.";

// Python allocates this as raw memory, so the C++ member is constructed in tsr_stream_new and
// destroyed in tsr_stream_dealloc. The two pointers after it are null unless a file has been
// opened.
struct TsrStreamObject {
    PyObject_HEAD std::shared_ptr<AbstractTsrStream> stream;
    // Each pointer in the set stands for one strong reference, given back in release_tsr_stream.
    std::unordered_set<PyObject*>* handed_out;
    // An owned reference, set only when a file is opened for reading.
    PyObject* config;
    // Loads and writes under way: they run Python code (a registered model class, a stored value's
    // sequence or number methods) that must not close the stream or open another file in it.
    int transfers;
};

// Valid because PyObject_HEAD comes first in the struct.
TsrStreamObject* as_stream(PyObject* self) { return reinterpret_cast<TsrStreamObject*>(self); }

// Marks a load or write of the stream as under way while it lives.
class Transfer {
public:
    // A count, not a flag, because transfers can nest: if Python code run by one write starts
    // another on the same stream, the count goes 1, 2, 1, and the stream still counts as busy when
    // the inner one ends. The object must outlive this guard, which holds a plain pointer.
    explicit Transfer(TsrStreamObject* self) : self_(self) { ++self_->transfers; }
    ~Transfer() { --self_->transfers; }
    // A copy would lower the count a second time on destruction.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

private:
    TsrStreamObject* self_;
};

// False with RuntimeError "TsrStream cannot be <action> while it reads or writes." while a load
// or write of the stream is under way.
bool idle(TsrStreamObject* self, const char* action) {
    if (self->transfers == 0) return true;
    PyErr_Format(PyExc_RuntimeError, "TsrStream cannot be %s while it reads or writes.", action);
    return false;
}

// Closes and drops the instance's stream and its Python-side state. A pending Python exception
// is kept aside meanwhile, so that closing still stores the configuration's values.
void release_tsr_stream(TsrStreamObject* self, ErrorHandler& error) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // The native stream is closed first, while the rest of the state is still in place. A failure
    // is collected in `error` and does not stop the release, so the object ends up closed either
    // way.
    if (self->stream) {
        self->stream->close(error);
        // The native stream may be shared elsewhere and outlive this object, so its link back must
        // not be left pointing here.
        if (self->stream->wrapper == reinterpret_cast<PyObject*>(self)) self->stream->wrapper = nullptr;
        self->stream.reset();
    }
    if (self->handed_out) {
        for (PyObject* object : *self->handed_out) Py_DECREF(object);
        delete self->handed_out;
        self->handed_out = nullptr;
    }
    // Py_CLEAR sets the member to null before it drops the reference, so code run by that release
    // cannot see a dangling pointer.
    Py_CLEAR(self->config);
    // If no exception was pending on entry, one raised by closing is left set for the caller to
    // find.
    if (type) {
        // The earlier exception stands over anything that closing raised.
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
}

// The open stream, or RuntimeError "TsrStream instance already closed.".
AbstractTsrStream* open_stream(TsrStreamObject* self) {
    // Both tests are needed: the pointer is empty before __init__ and after a release, while the
    // native stream can also be marked closed with the pointer still present.
    if (!self->stream || self->stream->closed) {
        PyErr_SetString(PyExc_RuntimeError, kClosed);
        return nullptr;
    }
    return self->stream.get();
}

PyObject* tsr_stream_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    // The allocated memory holds no constructed shared pointer yet, and assigning to one that was
    // never constructed would be undefined, hence the placement new. Until __init__ succeeds the
    // object behaves as a closed stream.
    new (&as_stream(self)->stream) std::shared_ptr<AbstractTsrStream>();
    as_stream(self)->handed_out = nullptr;
    as_stream(self)->config = nullptr;
    as_stream(self)->transfers = 0;
    return self;
}

void tsr_stream_dealloc(PyObject* self) {
    {
        // Deallocation can happen while an exception is being handled and has no caller to report
        // to, so errors from closing are collected and dropped.
        PendingException pending;
        ErrorHandler discarded;
        release_tsr_stream(as_stream(self), discarded);
    }
    // The pointer is already empty, but it was made with placement new, so its destructor is still
    // called explicitly before the memory is freed.
    as_stream(self)->stream.~shared_ptr<AbstractTsrStream>();
    Py_TYPE(self)->tp_free(self);
}

int tsr_stream_init(PyObject* self_object, PyObject* args, PyObject* kwargs) {
    TsrStreamObject* self = as_stream(self_object);
    static const char* keywords[] = {"filename", "mode", "set_config", nullptr};
    PyObject* path = nullptr;
    const char* mode = "r";
    int set_config = 1;
    // The converter accepts str, bytes and path-like objects and stores a new bytes reference in
    // `path`. If a later argument fails to parse, Python runs the converter's own clean-up, so
    // this early return does not release it.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|sp:TsrStream", (char**)keywords, PyUnicode_FSConverter, &path,
                                     &mode, &set_config))
        return -1;
    Ref path_bytes = Ref::steal(path);
    // The mode has to match exactly; "rb", for example, is refused.
    bool write = std::strcmp(mode, "w") == 0;
    if (!write && std::strcmp(mode, "r") != 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'mode' must be one of 'r' or 'w'.");
        return -1;
    }
    // Python code run by a transfer may call __init__ again on this same object, which would
    // replace the stream being used.
    if (!idle(self, "reopened")) return -1;
    ErrorHandler error;
    // A file that was already open is closed before the new one is tried. If the new one then
    // cannot be opened, the object stays closed and does not return to the old file.
    release_tsr_stream(self, error);
    if (report_unless_pending(error)) return -1;

    std::string filename(PyBytes_AS_STRING(path_bytes.get()), (size_t)PyBytes_GET_SIZE(path_bytes.get()));
    std::shared_ptr<AbstractTsrStream> stream;
    // Writing always creates a TsrStream, while reading leaves the choice of class to open(). That
    // is why the write and data methods test the class with dynamic_cast.
    if (write) stream = std::make_shared<TsrStream>(filename, AbstractTsrStream::kWrite, error);
    else stream = AbstractTsrStream::open(filename, error);
    // A stream can come back together with an error, so both are tested; the general message is
    // used only when no reason was given.
    if (!stream || error.has_error()) {
        if (!error.has_error()) error.set_error("Unable to open '" + filename + "'.");
        stream.reset();
        report_error_handler(error);
        return -1;
    }

    // None is only a placeholder in write mode: it is not stored, and the member stays null.
    Ref config_dict = Ref::borrow(Py_None);
    if (!write) {
        // The configuration is read while the stream is still a local variable, so a failure here
        // drops the stream and leaves the Python object closed.
        config_dict = Ref::steal(config_of_stream(*stream, set_config != 0, error));
        if (!config_dict || error.has_error()) {
            stream.reset();
            // The native error comes first, then a Python exception already pending, and the
            // general message only if there is neither.
            if (!report_unless_pending(error) && !PyErr_Occurred())
                PyErr_SetString(PyExc_RuntimeError, "Unable to read header from tsr stream.");
            return -1;
        }
    }
    // No error is left in the handler at this point, but what it does hold, such as a warning, can
    // still become an exception. The check therefore stands before the object is changed.
    if (report_unless_pending(error)) return -1;
    // From here the object counts as open. The back link stores no reference to the Python object,
    // which is why the release function has to clear it.
    self->stream = std::move(stream);
    self->stream->wrapper = self_object;
    self->handed_out = new std::unordered_set<PyObject*>();
    // Hands the reference over to the member; the getter returns it until the stream is released.
    if (!write) self->config = config_dict.release();
    return 0;
}

PyObject* tsr_stream_close(PyObject* self, PyObject*) {
    // Closing a stream that is already closed is not an error: the release function finds nothing
    // to do and None is returned.
    if (!idle(as_stream(self), "closed")) return nullptr;
    ErrorHandler error;
    release_tsr_stream(as_stream(self), error);
    if (report_unless_pending(error)) return nullptr;
    Py_RETURN_NONE;
}

// A list of the Python objects of loaded components or technologies, kept alive by the stream.
PyObject* hand_out(TsrStreamObject* self, ObjectKind kind, const TsrComponentList& objects) {
    // A failed conversion gives a null list with the exception set, which falls through to the
    // return unchanged.
    PyObject* list = loaded_objects_list(kind, objects);
    if (list && self->handed_out)
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            // The item is borrowed from the list. insert().second is true only the first time a
            // pointer is seen, so an object returned by several loads is counted once and matches
            // the single release on closing. The set compares addresses, so no Python __eq__ or
            // __hash__ runs.
            PyObject* item = PyList_GET_ITEM(list, i);
            if (self->handed_out->insert(item).second) Py_INCREF(item);
        }
    return list;
}

PyObject* tsr_stream_contents(PyObject* self_object, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"only_explicit", nullptr};
    int only_explicit = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:contents", (char**)keywords, &only_explicit)) return nullptr;
    AbstractTsrStream* stream = open_stream(as_stream(self_object));
    if (!stream) return nullptr;
    // (A finalizer could close the stream, or open another file in it, under the reads.)
    const CollectionPause pause;
    // Checked after open_stream, so a closed stream is reported as closed whatever its mode was.
    if (stream->mode != AbstractTsrStream::kRead) {
        PyErr_SetString(PyExc_RuntimeError, "TsrStream not opened in read mode. Contents unavailable.");
        return nullptr;
    }
    ErrorHandler error;
    TsrNameSet component_names = stream->component_names(only_explicit != 0, error);
    // The handler is examined after each of the two queries, so a failure in the first ends the
    // method before the second starts.
    if (report_unless_pending(error)) return nullptr;
    Ref components = Ref::steal(PySet_New(nullptr));
    if (!components) return nullptr;
    for (const auto& name : component_names) {
        Ref text = Ref::steal(name_to_str(name));
        if (!text || PySet_Add(components.get(), text.get()) < 0) return nullptr;
    }
    TsrNameVersionSet technology_names = stream->technology_names(only_explicit != 0, error);
    if (report_unless_pending(error)) return nullptr;
    Ref technologies = Ref::steal(PySet_New(nullptr));
    if (!technologies) return nullptr;
    for (const auto& [name, version] : technology_names) {
        Ref name_text = Ref::steal(stored_text_to_str(name, "Technology name"));
        // Each step is skipped if the one before it failed, so the single test of `pair` below
        // covers all three and the first exception is the one raised. The entries are (name,
        // version) tuples.
        Ref version_text = Ref::steal(name_text ? stored_text_to_str(version, "Technology version") : nullptr);
        Ref pair = Ref::steal(version_text ? PyTuple_Pack(2, name_text.get(), version_text.get()) : nullptr);
        if (!pair || PySet_Add(technologies.get(), pair.get()) < 0) return nullptr;
    }
    // The "O" format takes references of its own, so the two local ones can be released normally.
    return Py_BuildValue("{sOsO}", "components", components.get(), "technologies", technologies.get());
}

PyObject* tsr_stream_load_component(PyObject* self_object, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "only_explicit", nullptr};
    PyObject* name_object = Py_None;
    int only_explicit = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Op:load_component", (char**)keywords, &name_object,
                                     &only_explicit))
        return nullptr;
    // None and a missing argument both mean all components. The type is checked by hand because
    // the "O" format accepts any object.
    const bool named = name_object != Py_None;
    if (named && !PyUnicode_Check(name_object)) {
        PyErr_Format(PyExc_TypeError, "load_component() argument 'name' must be str or None, not %.50s",
                     Py_TYPE(name_object)->tp_name);
        return nullptr;
    }
    // A component name as the name setter takes it.
    std::string name;
    // The name is converted before the stream is looked at, so an invalid name is reported even on
    // a closed stream.
    if (named && !str_name(name_object, name)) return nullptr;
    TsrStreamObject* self = as_stream(self_object);
    AbstractTsrStream* stream = open_stream(self);
    if (!stream) return nullptr;
    const CollectionPause pause;
    // Lasts until the method returns, so it also covers the creation of the Python objects in
    // hand_out.
    const Transfer transfer(self);
    ErrorHandler error;
    // `only_explicit` matters only when everything is loaded; a load by name does not use it.
    TsrComponentList components =
        named ? stream->load_component(name, error) : stream->load_all_components(only_explicit != 0, error);
    if (report_unless_pending(error)) return nullptr;
    return hand_out(self, ObjectKind::Component, components);
}

PyObject* tsr_stream_load_technology(PyObject* self_object, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "version", "only_explicit", nullptr};
    const char* name = nullptr;
    const char* version = nullptr;
    int only_explicit = 1;
    // The "z" format turns None into a null pointer, so an omitted argument and None are the same
    // below.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|zzp:load_technology", (char**)keywords, &name, &version,
                                     &only_explicit))
        return nullptr;
    TsrStreamObject* self = as_stream(self_object);
    AbstractTsrStream* stream = open_stream(self);
    if (!stream) return nullptr;
    const CollectionPause pause;
    ErrorHandler error;
    // The direct lookup needs both parts. With only one, all technologies are loaded and then
    // filtered, and only in that case does `only_explicit` count.
    TsrComponentList technologies = name && version ? stream->load_technology(name, version, error)
                                                    : stream->load_all_technologies(only_explicit != 0, error);
    if (report_unless_pending(error)) return nullptr;
    if (name || version) {
        TsrComponentList kept;
        for (auto& technology : technologies) {
            auto identity = record_identity(*technology);
            // A part that was not given matches anything. For ("A", "1"), ("A", "2") and ("B",
            // "1"), the name "A" alone keeps the first two, and the version "1" alone keeps the
            // first and the third.
            if ((!name || identity.first == name) && (!version || identity.second == version))
                kept.push_back(technology);
        }
        technologies.swap(kept);
    }
    // Called after the filter, so Python objects are created and kept alive only for the
    // technologies that are returned.
    return hand_out(self, ObjectKind::Technology, technologies);
}

PyObject* tsr_stream_write(PyObject* self_object, PyObject* args) {
    TsrStreamObject* self = as_stream(self_object);
    if (!self->stream || self->stream->closed) {
        PyErr_SetString(PyExc_RuntimeError, kClosed);
        return nullptr;
    }
    // A file of an older version is only ever read.
    auto* stream = dynamic_cast<TsrStream*>(self->stream.get());
    // One test covers both reasons for refusal: a stream of another class, and a TsrStream opened
    // for reading.
    if (!stream || stream->mode != AbstractTsrStream::kWrite) {
        PyErr_SetString(PyExc_RuntimeError, "TsrStream must be opened in write mode.");
        return nullptr;
    }
    const CollectionPause pause;
    const Transfer transfer(self);
    // Index 0 means that all the arguments are stored.
    if (!write_python_objects(*stream, args, 0)) return nullptr;
    // Returning the stream allows chained calls such as stream.write(a).write(b).
    return Py_NewRef(self_object);
}

PyObject* tsr_stream_data(PyObject* self_object, PyObject*) {
    TsrStreamObject* self = as_stream(self_object);
    AbstractTsrStream* base = open_stream(self);
    if (!base) return nullptr;
    auto* stream = dynamic_cast<TsrStream*>(base);
    // Version 7 is the first that passes; version 6 is refused even if the stream has the right
    // class.
    if (!stream || base->version <= 6) {
        PyErr_SetString(PyExc_RuntimeError,
                        "This TsrStream uses a older version of the tsr format. It does not support this function.");
        return nullptr;
    }
    const CollectionPause pause;
    const Transfer transfer(self);
    return read_explicit_objects(*stream);
}

PyObject* tsr_stream_get_properties(PyObject* self, void*) {
    // The properties and the id belong to the native stream, so these four accessors raise
    // RuntimeError once it is closed, unlike `config` and the text forms.
    AbstractTsrStream* stream = open_stream(as_stream(self));
    return stream ? base_get_properties(stream) : nullptr;
}

int tsr_stream_set_properties(PyObject* self, PyObject* value, void*) {
    AbstractTsrStream* stream = open_stream(as_stream(self));
    return stream ? base_set_properties(stream, value) : -1;
}

PyObject* tsr_stream_get_id(PyObject* self, void*) {
    AbstractTsrStream* stream = open_stream(as_stream(self));
    return stream ? base_get_id(stream) : nullptr;
}

int tsr_stream_set_id(PyObject* self, PyObject* value, void*) {
    AbstractTsrStream* stream = open_stream(as_stream(self));
    return stream ? base_set_id(stream, value) : -1;
}

PyObject* tsr_stream_get_config(PyObject* self, void*) {
    // Does not require an open stream: after closing, or in write mode, the member is null and the
    // result is None.
    PyObject* config_dict = as_stream(self)->config;
    return Py_NewRef(config_dict ? config_dict : Py_None);
}

PyObject* tsr_stream_str(PyObject* self) {
    const auto& stream = as_stream(self)->stream;
    // The pointer is tested directly, without open_stream, so that printing a closed stream does
    // not raise. The temporary string lives until the end of the full expression, which is long
    // enough for Python to copy its text.
    return PyUnicode_FromString(stream ? stream->to_string(false).c_str() : "TsrStream closed");
}

PyObject* tsr_stream_repr(PyObject* self) {
    const auto& stream = as_stream(self)->stream;
    return PyUnicode_FromString(stream ? stream->to_string(true).c_str() : "TsrStream(...)");
}

// Functions with a keyword parameter take three arguments, so they are cast to PyCFunction by way
// of void (*)(void), and their flags must include METH_KEYWORDS to be called correctly. `write`
// has no such flag and refuses keywords.
PyMethodDef tsr_stream_methods[] = {
    {"close", tsr_stream_close, METH_NOARGS, "close($self)\n--\n\nClose this stream."},
    {"contents", (PyCFunction)(void (*)(void))tsr_stream_contents, METH_VARARGS | METH_KEYWORDS,
     "contents($self, only_explicit=True)\n--\n\nNames of the components and technologies in the file.\n\nReturns:\n   "
     " dict[str, set[str]]: Names under \"components\" and \"technologies\"."},
    {"load_component", (PyCFunction)(void (*)(void))tsr_stream_load_component, METH_VARARGS | METH_KEYWORDS,
     "load_component($self, name=None, only_explicit=True)\n--\n\nLoad components from the file.\n\nReturns:\n    "
     "list[Component]: The loaded components."},
    {"load_technology", (PyCFunction)(void (*)(void))tsr_stream_load_technology, METH_VARARGS | METH_KEYWORDS,
     "load_technology($self, name=None, version=None, only_explicit=True)\n--\n\nLoad technologies from the "
     "file.\n\nReturns:\n    list[Technology]: The loaded technologies."},
    {"write", tsr_stream_write, METH_VARARGS,
     "write($self, *args)\n--\n\nStore objects in the file.\n\n"
     "Args:\n"
     "    *args (Any): Objects to store: components, technologies, models, specifications, structures and\n"
     "      the other types of the module.\n\n"
     "Returns:\n    TsrStream: This stream."},
    {"data", tsr_stream_data, METH_NOARGS, "data($self)\n--\n\nAll objects stored explicitly in the file."},
    {nullptr, nullptr, 0, nullptr},
};

// `config` has a null setter, so assigning to it raises AttributeError.
PyGetSetDef tsr_stream_getsets[] = {
    {"properties", tsr_stream_get_properties, tsr_stream_set_properties, "Properties: Object properties.", nullptr},
    {"_id", tsr_stream_get_id, tsr_stream_set_id, "Internal object ID.", nullptr},
    {"config", tsr_stream_get_config, nullptr, "dict[str, Any] | None: Configuration present in tsr files (read only).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup_tsr_stream_type(PyTypeObject& type) {
    type.tp_name = "tessarindle.TsrStream";
    type.tp_basicsize = sizeof(TsrStreamObject);
    // Without Py_TPFLAGS_BASETYPE, Python code cannot derive from this type.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "TsrStream(filename, mode=\"r\", set_config=True)\n--\n\nObject file stream.";
    type.tp_new = tsr_stream_new;
    type.tp_init = tsr_stream_init;
    type.tp_dealloc = tsr_stream_dealloc;
    type.tp_methods = tsr_stream_methods;
    type.tp_getset = tsr_stream_getsets;
    type.tp_str = tsr_stream_str;
    type.tp_repr = tsr_stream_repr;
}

TypeRegistration<> tsr_stream_registration(
    {.order = 15, .attribute = "TsrStream", .type = &tsr_stream_type, .setup = setup_tsr_stream_type});

}  // namespace

// Defined outside the unnamed namespaces so that it is the object the header declares. The
// functions above already use its address, and setup_tsr_stream_type fills in its slots.
PyTypeObject tsr_stream_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// Stores one object under its descriptor (null for a plain value). An object that a wrapper
// holds is passed on by a handle that takes no reference (no atomic count update per object):
// the caller holds the wrapper, and with it the object, until the call returns, and the
// object's link to that wrapper makes any wrapper a record writer asks for the same one.
bool write_described_object(TsrStream& stream, PyObject* object, const TypeDescriptor* type) {
    ErrorHandler error;
    if (type && type->core_address) {
        if (BaseType* core = const_cast<BaseType*>(type->core_address(object))) {
            // This is the aliasing constructor with an empty owner: the handle points to the core
            // but has a use count of 0 and does not delete it. Copying the handle does not keep
            // the object alive either, so it must not be relied on after the call.
            const std::shared_ptr<BaseType> handle(std::shared_ptr<BaseType>(), core);
            stream.write_base_object(handle, true, error);
        }
    } else {
        // Without a direct address, an owning pointer is made: by the descriptor's conversion, or
        // by make_py_native for a plain value that has no descriptor. If the conversion gives
        // null, nothing is written and the result depends on the report below.
        std::shared_ptr<BaseType> core = type ? type->to_core(object) : make_py_native(object);
        if (core) stream.write_base_object(core, true, error);
    }
    return !report_unless_pending(error);
}

}  // namespace

bool write_python_object(TsrStream& stream, PyObject* object) {
    const TypeDescriptor* type = stored_type(object);
    // A null descriptor has two meanings: a plain value, which is stored as such, or a failed
    // lookup. Only the pending exception tells them apart.
    if (!type && PyErr_Occurred()) return false;
    return write_described_object(stream, object, type);
}

bool write_python_objects(TsrStream& stream, PyObject* tuple, Py_ssize_t first) {
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    // Nothing to store counts as success. The test also keeps the subtraction below positive
    // before it is cast to an unsigned type: five items with `first` 2 reserve room for three.
    if (count <= first) return true;
    stream.reserve_objects(static_cast<size_t>(count - first), true);
    return store_staged(stream, tuple, first, [&](PyObject* item, const TypeDescriptor* descriptor) {
        return write_described_object(stream, item, descriptor);
    });
}

PyObject* loaded_objects_list(ObjectKind kind, const TsrComponentList& objects) {
    Ref list = Ref::steal(PyList_New((Py_ssize_t)objects.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < objects.size(); ++i) {
        PyObject* item = core_to_python(static_cast<uint8_t>(kind), objects[i]);
        // The list may be released half filled: slots not yet set are null, and Python's list
        // deallocation skips them.
        if (!item) return nullptr;
        // Takes over the new reference from core_to_python, so it is not released here.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

PyObject* read_explicit_objects(TsrStream& stream) {
    // The entries are copied: reading may not change the list, but nothing here relies on it.
    std::vector<TableEntry> entries = stream.explicit_objects;
    Ref list = Ref::steal(PyList_New((Py_ssize_t)entries.size()));
    if (!list) return nullptr;
    ErrorHandler error;
    for (size_t i = 0; i < entries.size(); ++i) {
        PyObject* item = read_python_object(entries[i].location, entries[i].kind, stream, error);
        if (!item) {
            // A native error is turned into the exception; if a Python exception was the cause, it
            // is the one that remains.
            report_unless_pending(error);
            return nullptr;
        }
        // The list takes the item before the status is reported, so an early return releases the
        // item together with the list.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
        // The status is reported after every object, so earlier warnings repeat on purpose.
        if (report_unless_pending(error)) return nullptr;
    }
    return list.release();
}

PyObject* read_python_object(uint64_t location, uint8_t kind, TsrStream& stream, ErrorHandler& error) {
    // The range is tested first, so has_python_form is asked only about kinds from 2 to
    // kLastObjectKind.
    if (kind < 2 || kind > kLastObjectKind || !has_python_form(kind)) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    std::string name = object_kind_name(kind);
    auto object = stream.read_object_of_kind(location, kind, true, name.c_str(), error);
    if (!object) {
        // The general message is set only if neither the native reader nor Python code gave a
        // reason. It goes into `error`, which leaves the reporting to the caller.
        if (!error.has_error() && !PyErr_Occurred())
            error.set_error(name + " at 0x" + tsr_hex(location) + " could not be read: corrupted or invalid file.");
        return nullptr;
    }
    return core_to_python(kind, object);
}

}  // namespace rindle::py
