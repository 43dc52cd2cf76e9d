/*
 * Binds the core Properties container, which maps names to lists of values, to a Python type that
 * works both as a mapping and through attributes. Incoming values pass through
 * python_to_property_list, which accepts a scalar or a sequence of scalars and flat sequences;
 * outgoing ones pass through property_list_to_python, which builds new Python objects. Subscript,
 * attribute and constructor writes convert the whole value into a local list before storing it, so
 * a refused value leaves the existing entries unchanged. Text is stored as bytes: a property set
 * from a str reads back as a bytes object.
 */
#include "python/types/properties_type.h"

#include "python/support/collection_pause.h"
#include "python/support/conversion_refusal.h"
#include "python/support/convert.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/iterator_type.h"

namespace rindle::py {

namespace {

const char* const kConversionError =
    "Only objects of type int, float, str, bytes, or sequences of those can be set as properties.";

// Copies by length, so NUL bytes inside the object are kept, unlike in str values, which are cut
// at the first one.
bool bytes_to_string(PyObject* bytes, std::string& out) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes, &data, &size) < 0 || !data) {
        // Callers return failure without setting an exception, so one is guaranteed here.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error converting bytes object.");
        return false;
    }
    out.assign(data, (size_t)size);
    return true;
}

bool to_real(PyObject* value, double& out) {
    out = PyFloat_AsDouble(value);
    // -1.0 is both a valid number and the error mark of PyFloat_AsDouble; only a pending exception
    // tells them apart.
    if (out == -1.0 && PyErr_Occurred()) {
        // An object that refuses conversion gets the general message about accepted types. Other
        // exceptions, and those raised for a float, stay as they are.
        if (!PyFloat_Check(value) && clear_refused_conversion()) PyErr_SetString(PyExc_TypeError, kConversionError);
        return false;
    }
    return true;
}

// 1 for an object read item by item, with its length: it supports the sequence protocol and has a
// length (a NumPy array of zero dimensions claims the protocol but has none, and is a number: 0);
// -1 with the exception when asking its length failed otherwise. The length is asked once, and
// the items read are those it gave: a user's __len__ runs once for each value.
int item_sequence(PyObject* value, Py_ssize_t& length) {
    // str and bytes also support the sequence protocol, so they are excluded by type; otherwise
    // "ab" would be stored as two items.
    if (PyLong_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value) || !PySequence_Check(value)) return 0;
    length = PySequence_Size(value);
    if (length >= 0) return 1;
    // A refused length means the object is treated as a single value; any other exception is left
    // for the caller.
    return clear_refused_conversion() ? 0 : -1;
}

// int, str and bytes map to their own alternatives; anything else is a real.
template <class V>
bool to_scalar_like(PyObject* item, V& out) {
    // bool is a subclass of int, so True is stored as the integer 1. A NumPy integer is not, so it
    // falls to the last branch and becomes a real.
    if (PyLong_Check(item)) {
        long long v = PyLong_AsLongLong(item);
        // An int that does not fit in 64 bits, such as 2**63, fails with OverflowError; it is not
        // turned into a real.
        if (v == -1 && PyErr_Occurred()) return false;
        out = (int64_t)v;
    } else if (PyUnicode_Check(item)) {
        std::string s;
        if (!str_up_to_nul(item, s)) return false;
        out = std::move(s);
    } else if (PyBytes_Check(item)) {
        std::string s;
        if (!bytes_to_string(item, s)) return false;
        out = std::move(s);
    } else {
        double d;
        if (!to_real(item, d)) return false;
        out = d;
    }
    return true;
}

// Handles one level of nesting: [1, 2.5] becomes an array of the integer 1 and the real 2.5. The
// inner items go straight to to_scalar_like, so a list inside that list is refused as a number. An
// empty sequence gives an empty array.
bool sequence_item_to_value(PyObject* item, PropertyValue& out) {
    Py_ssize_t n = 0;
    const int sequence = item_sequence(item, n);
    if (sequence < 0) return false;
    if (!sequence) return to_scalar_like(item, out);
    PropertyArray array;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* inner = PySequence_GetItem(item, i);
        if (!inner) return false;
        PropertyScalar scalar;
        bool ok = to_scalar_like(inner, scalar);
        // PySequence_GetItem returned a new reference, which is dropped before the result is
        // tested so that both outcomes release it.
        Py_DECREF(inner);
        if (!ok) return false;
        array.push_back(std::move(scalar));
    }
    out = std::move(array);
    return true;
}

// The int, real or string alternative of a scalar or of a value that is not an array.
template <class V>
PyObject* scalar_to_python(const V& v) {
    // A variant that lost its value to an exception holds no alternative, and the std::get below
    // would throw on it; it reads as 0.
    if (v.valueless_by_exception()) return PyLong_FromLong(0);
    if (auto i = std::get_if<int64_t>(&v)) return PyLong_FromLongLong(*i);
    if (auto d = std::get_if<double>(&v)) return PyFloat_FromDouble(*d);
    // Neither an integer nor a real is left here, and value_to_python has already taken out
    // arrays, so the string alternative is the one that remains.
    const auto& s = std::get<std::string>(v);
    return PyBytes_FromStringAndSize(s.data(), (Py_ssize_t)s.size());
}

// An array gives a tuple even when it has one element or none; the unwrapping of single values
// happens in property_list_to_python, on the outer list.
PyObject* value_to_python(const PropertyValue& v) {
    if (auto a = std::get_if<PropertyArray>(&v)) {
        PyObject* tuple = PyTuple_New((Py_ssize_t)a->size());
        if (!tuple) return nullptr;
        for (size_t i = 0; i < a->size(); ++i) {
            PyObject* item = scalar_to_python((*a)[i]);
            if (!item) {
                Py_DECREF(tuple);
                return nullptr;
            }
            // PyTuple_SET_ITEM takes over the reference, so the item is not released here. If a
            // later item fails, dropping the tuple also drops those already placed.
            PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, item);
        }
        return tuple;
    }
    return scalar_to_python(v);
}

Properties* properties_core(PyObject* self) { return checked_core<Properties>(self); }

// A name key: str only, UTF-8 cut at the first NUL.
bool key_name(PyObject* key, std::string& name) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Property keys must be of type 'str'.");
        return false;
    }
    return str_up_to_nul(key, name);
}

int properties_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (args && PyTuple_GET_SIZE(args) > 0) {
        PyErr_SetString(PyExc_RuntimeError, "Only keyword arguments are allowed in initializer.");
        return -1;
    }
    // Filled on the side and attached after the last value has been converted, so a failed call
    // attaches nothing.
    auto object = std::make_shared<Properties>();
    if (kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        // PyDict_Next lends its key and value, so neither is released in this loop.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            std::string name;
            if (!str_up_to_nul(key, name)) return -1;
            PropertyList list;
            if (!python_to_property_list(value, list)) return -1;
            object->entries[name] = std::move(list);
        }
    }
    attach_core(self, object);
    return 0;
}

PyObject* properties_subscript(PyObject* self, PyObject* key) {
    Properties* p = properties_core(self);
    if (!p) return nullptr;
    std::string name;
    if (!key_name(key, name)) return nullptr;
    auto it = p->entries.find(name);
    if (it == p->entries.end()) {
        PyErr_SetString(PyExc_KeyError, "Key not found in properties.");
        return nullptr;
    }
    return property_list_to_python(it->second);
}

int properties_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    Properties* p = properties_core(self);
    if (!p) return -1;
    std::string name;
    if (!key_name(key, name)) return -1;
    // Python uses this one slot for assignment and for `del`, which arrives as a null value.
    // Deleting a name that is not there succeeds, since erase ignores it.
    if (!value) {
        p->entries.erase(name);
        return 0;
    }
    PropertyList list;
    if (!python_to_property_list(value, list)) return -1;
    // The entry is looked up only after the conversion, which can run Python code of the value and
    // so could change the entries meanwhile.
    p->entries[name] = std::move(list);
    return 0;
}

// -1 tells Python that an exception is set; an empty container gives 0.
Py_ssize_t properties_length(PyObject* self) {
    Properties* p = properties_core(self);
    return p ? (Py_ssize_t)p->entries.size() : -1;
}

// Stored names are tried before ordinary attributes, so a property called "copy" hides the method
// of that name. The core is needed first, so even a method lookup fails on an object without one.
PyObject* properties_getattro(PyObject* self, PyObject* attribute) {
    Properties* p = properties_core(self);
    if (!p) return nullptr;
    if (PyUnicode_Check(attribute)) {
        std::string name;
        if (!str_up_to_nul(attribute, name)) return nullptr;
        auto it = p->entries.find(name);
        if (it != p->entries.end()) return property_list_to_python(it->second);
    }
    PyObject* result = PyObject_GenericGetAttr(self, attribute);
    // A missing name gives the same KeyError as a subscript does, not AttributeError. Other
    // exceptions pass through.
    if (!result && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_KeyError, "Key not found in properties.");
    }
    return result;
}

int properties_setattro(PyObject* self, PyObject* attribute, PyObject* value) {
    if (properties_ass_subscript(self, attribute, value) == 0) return 0;
    PyObject *type, *error, *traceback;
    // The first exception is put aside, because the generic call must start without one pending
    // and may set its own.
    PyErr_Fetch(&type, &error, &traceback);
    if (PyObject_GenericSetAttr(self, attribute, value) == 0) {
        // The generic path succeeded, so the saved exception is dropped; its parts can be null,
        // hence Py_XDECREF.
        Py_XDECREF(type);
        Py_XDECREF(error);
        Py_XDECREF(traceback);
        return 0;
    }
    PyErr_Clear();
    // When both paths fail, the user sees the first error, such as the one about unsupported value
    // types.
    PyErr_Restore(type, error, traceback);
    return -1;
}

PyObject* properties_get(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"key", "default", nullptr};
    const char* key = nullptr;
    PyObject* fallback = Py_None;
    // The s format takes a str without embedded NULs and raises otherwise, so here a key is
    // refused where a subscript would cut it.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O:get", (char**)keywords, &key, &fallback)) return nullptr;
    Properties* p = properties_core(self);
    if (!p) return nullptr;
    auto it = p->entries.find(key);
    if (it == p->entries.end()) {
        // The default is a borrowed reference, and the caller expects one of its own.
        Py_INCREF(fallback);
        return fallback;
    }
    return property_list_to_python(it->second);
}

PyObject* properties_keys(PyObject* self, PyObject*) {
    Properties* p = properties_core(self);
    if (!p) return nullptr;
    // The names are copied, so the iterator does not depend on the entries and later additions or
    // deletions do not disturb it.
    std::vector<std::string> names;
    names.reserve(p->entries.size());
    for (const auto& entry : p->entries) names.push_back(entry.first);
    return new_iterator(std::move(names));
}

PyObject* properties_iter(PyObject* self) { return properties_keys(self, nullptr); }

PyObject* properties_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"attribute", "value", nullptr};
    long long attribute = 0;
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LO:add_gds_property", (char**)keywords, &attribute, &value))
        return nullptr;
    // Zero is accepted; the L format has already refused numbers outside the long long range.
    if (attribute < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'attribute' cannot be negative.");
        return nullptr;
    }
    std::string text;
    if (PyBytes_Check(value)) {
        if (!bytes_to_string(value, text)) return nullptr;
    } else if (PyUnicode_Check(value)) {
        if (!str_up_to_nul(value, text)) return nullptr;
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'value' must be a str or bytes instance.");
        return nullptr;
    }
    auto& object = core_of<Properties>(self);
    if (!checked_core<Properties>(self)) return nullptr;
    // A shared_ptr of its own keeps the core alive for the length of the call.
    std::shared_ptr<Properties> slot = object;
    add_gds_property(slot, (int64_t)attribute, std::move(text));
    // Returns the object itself with a new reference, so calls can be chained.
    Py_INCREF(self);
    return self;
}

// Serves copy, __copy__ and, through properties_deepcopy, __deepcopy__: each gives a new wrapper
// around a clone.
PyObject* properties_copy(PyObject* self, PyObject*) {
    Properties* p = properties_core(self);
    if (!p) return nullptr;
    return get_properties_object(clone_properties(*p));
}

// The memo is not needed: entries hold no objects.
PyObject* properties_deepcopy(PyObject* self, PyObject*, PyObject*) { return properties_copy(self, nullptr); }

PyMethodDef properties_methods[] = {
    {"get", (PyCFunction)(void (*)(void))properties_get, METH_VARARGS | METH_KEYWORDS,
     "get($self, key, default=None)\n--\n\nReturn the value of a property, or the default when it is missing."},
    {"keys", properties_keys, METH_NOARGS,
     "keys($self)\n--\n\nIterator over the property names.\n\nReturns:\n    Iterator[str]: The property names."},
    {"add_gds_property", (PyCFunction)(void (*)(void))properties_add_gds_property, METH_VARARGS | METH_KEYWORDS,
     "add_gds_property($self, attribute, value)\n--\n\nAdd a custom property compatible with GDSII files."},
    {"copy", properties_copy, METH_NOARGS, "copy($self)\n--\n\nIndependent copy."},
    {"__copy__", properties_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))properties_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// The initializer is positional: length, read, then write and delete, in the field order of
// PyMappingMethods.
PyMappingMethods properties_mapping = {properties_length, properties_subscript, properties_ass_subscript};

void setup_properties_type(PyTypeObject& type) {
    init_wrapper_type<Properties>(type, "tessarindle.Properties",
                                  "Properties(**kwargs)\n--\n\nContainer of named properties.");
    type.tp_init = properties_init;
    type.tp_methods = properties_methods;
    type.tp_as_mapping = &properties_mapping;
    // These two slots stand in for Python's generic attribute access, so method names on an
    // instance also go through properties_getattro.
    type.tp_getattro = properties_getattro;
    type.tp_setattro = properties_setattro;
    type.tp_iter = properties_iter;
    type.tp_richcompare = wrapper_richcompare<Properties>;
}

// Static registration, run at load time. It takes the address of properties_type, which is defined
// only further down, so nothing here may read the type's contents.
TypeRegistration<Properties> properties_registration({.order = 22,
                                                      .attribute = "Properties",
                                                      .type = &properties_type,
                                                      .setup = setup_properties_type,
                                                      .kind = ObjectKind::Properties});

}  // namespace

PyTypeObject properties_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// A scalar becomes a list of one value, so 5 and [5] are stored alike; [1, [2, 3]] gives the
// integer 1 and an array of 2 and 3. After a failure, `out` may hold the items converted so far,
// so callers pass a temporary.
bool python_to_property_list(PyObject* value, PropertyList& out) {
    out.clear();
    Py_ssize_t n = 0;
    const int sequence = item_sequence(value, n);
    if (sequence < 0) return false;
    if (!sequence) {
        PropertyValue v;
        if (!to_scalar_like(value, v)) return false;
        out.push_back(std::move(v));
        return true;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(value, i);
        if (!item) return false;
        PropertyValue v;
        bool ok = sequence_item_to_value(item, v);
        Py_DECREF(item);
        if (!ok) return false;
        out.push_back(std::move(v));
    }
    return true;
}

PyObject* property_list_to_python(const PropertyList& list) {
    // Declared first so that it lasts until the function returns, covering the nested tuples built
    // by value_to_python.
    const CollectionPause pause;
    // A single value comes back bare, so [5] reads as 5, and both [1, 2] and [[1, 2]] read as (1,
    // 2). An empty list gives an empty tuple.
    if (list.size() == 1) return value_to_python(list[0]);
    PyObject* tuple = PyTuple_New((Py_ssize_t)list.size());
    if (!tuple) return nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        PyObject* item = value_to_python(list[i]);
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        // The tuple now owns the item, so the release of the tuple above also covers the earlier
        // items.
        PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, item);
    }
    return tuple;
}

PyObject* get_properties_object(const std::shared_ptr<Properties>& properties) {
    return get_wrapper(&properties_type, properties);
}

}  // namespace rindle::py
