#pragma once
// The wrapper pattern shared by every Python type that stands for a core object:
// one shared pointer in the Python object, a borrowed back-link in the core object.
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "core/base_type.h"
#include "python/support/python.h"

namespace rindle::py {

template <class T>
struct Wrapped {
    PyObject_HEAD std::shared_ptr<T> object;
};

template <class T>
inline std::shared_ptr<T>& core_of(PyObject* self) {
    return reinterpret_cast<Wrapped<T>*>(self)->object;
}

// tp_new: generic allocation with the shared pointer constructed empty.
template <class T>
PyObject* wrapper_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (&reinterpret_cast<Wrapped<T>*>(self)->object) std::shared_ptr<T>();
    return self;
}

template <class T>
void wrapper_dealloc(PyObject* self) {
    auto& core = core_of<T>(self);
    if (core && core->wrapper == self) core->wrapper = nullptr;
    core.~shared_ptr<T>();
    Py_TYPE(self)->tp_free(self);
}

// Called by __init__ once the new core object is built: links both ways.
template <class T>
void attach_core(PyObject* self, std::shared_ptr<T> object) {
    auto& core = core_of<T>(self);
    if (core && core->wrapper == self) core->wrapper = nullptr;
    core = std::move(object);
    if (core) core->wrapper = self;
}

// get_<type>_object: the existing wrapper, or a new one made without __init__. The first form
// hands its pointer to a new wrapper (sparing a reference count update per object for callers
// that make many).
template <class T>
PyObject* get_wrapper(PyTypeObject* type, std::shared_ptr<T>&& object) {
    if (!object) Py_RETURN_NONE;
    if (object->wrapper) {
        Py_INCREF(object->wrapper);
        return object->wrapper;
    }
    // A type as init_wrapper_type makes it (no collector, no instance dictionary or weak
    // references, the generic allocator) takes its memory as PyObject_New gives it, the pointer
    // being its only field: the generic allocator's zeroing and dispatch are spared for each of
    // the many objects a first read wraps.
    PyObject* self;
    if (type->tp_alloc == PyType_GenericAlloc && type->tp_basicsize == sizeof(Wrapped<T>) && type->tp_itemsize == 0 &&
        !(type->tp_flags & Py_TPFLAGS_HAVE_GC) && type->tp_dictoffset == 0 && type->tp_weaklistoffset == 0) {
        self = reinterpret_cast<PyObject*>(PyObject_New(Wrapped<T>, type));
        if (!self) return nullptr;
        new (&reinterpret_cast<Wrapped<T>*>(self)->object) std::shared_ptr<T>(std::move(object));
    } else {
        self = wrapper_new<T>(type, nullptr, nullptr);
        if (!self) return nullptr;
        core_of<T>(self) = std::move(object);
    }
    core_of<T>(self)->wrapper = self;
    return self;
}
template <class T>
PyObject* get_wrapper(PyTypeObject* type, const std::shared_ptr<T>& object) {
    if (object && object->wrapper) {
        Py_INCREF(object->wrapper);
        return object->wrapper;
    }
    return get_wrapper<T>(type, std::shared_ptr<T>(object));
}

// A core object of the wrapper, with a RuntimeError when __init__ never ran.
template <class T>
T* checked_core(PyObject* self) {
    T* object = core_of<T>(self).get();
    if (!object) PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
    return object;
}

// == and != through T's value equality; NotImplemented for other types.
template <class T>
PyObject* wrapper_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
    const auto& a = core_of<T>(self);
    const auto& b = core_of<T>(other);
    bool equal = (a == b) || (a && b && *a == *b);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

template <class T>
PyObject* wrapper_str(PyObject* self) {
    T* object = checked_core<T>(self);
    if (!object) return nullptr;
    std::string text = object->to_string(false);
    return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "replace");
}

template <class T>
PyObject* wrapper_repr(PyObject* self) {
    T* object = checked_core<T>(self);
    if (!object) return nullptr;
    std::string text = object->to_string(true);
    return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "replace");
}

// The `properties` and `_id` attributes of every BaseType wrapper.
PyObject* base_get_properties(BaseType* object);
int base_set_properties(BaseType* object, PyObject* value);
PyObject* base_get_id(BaseType* object);
int base_set_id(BaseType* object, PyObject* value);
// add_gds_property(attribute, value) of the 2D types and Reference.
PyObject* base_add_gds_property(BaseType* object, PyObject* args, PyObject* kwargs);

template <class T>
PyObject* wrapper_get_properties(PyObject* self, void*) {
    T* object = checked_core<T>(self);
    return object ? base_get_properties(object) : nullptr;
}
template <class T>
int wrapper_set_properties(PyObject* self, PyObject* value, void*) {
    T* object = checked_core<T>(self);
    return object ? base_set_properties(object, value) : -1;
}
template <class T>
PyObject* wrapper_get_id(PyObject* self, void*) {
    T* object = checked_core<T>(self);
    return object ? base_get_id(object) : nullptr;
}
template <class T>
int wrapper_set_id(PyObject* self, PyObject* value, void*) {
    T* object = checked_core<T>(self);
    return object ? base_set_id(object, value) : -1;
}
template <class T>
PyObject* wrapper_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    T* object = checked_core<T>(self);
    return object ? base_add_gds_property(object, args, kwargs) : nullptr;
}

#define RINDLE_BASE_GETSETS(T)                                                                                  \
    {"properties", ::rindle::py::wrapper_get_properties<T>, ::rindle::py::wrapper_set_properties<T>,            \
     "Properties: Object properties.", nullptr},                                                                \
    {                                                                                                           \
        "_id", ::rindle::py::wrapper_get_id<T>, ::rindle::py::wrapper_set_id<T>, "Internal object ID.", nullptr \
    }

#define RINDLE_ADD_GDS_PROPERTY_METHOD(T)                                                           \
    {                                                                                               \
        "add_gds_property", (PyCFunction)(void (*)(void))::rindle::py::wrapper_add_gds_property<T>, \
            METH_VARARGS | METH_KEYWORDS,                                                           \
            "add_gds_property($self, attribute, value)\n--\n\n"                                     \
            "Add a custom property to this object compatible with GDSII files."                     \
    }

// Attribute setters receive a null value on deletion; true (with TypeError set) in that case.
inline bool refuse_attribute_deletion(PyObject* value, const char* name) {
    if (value) return false;
    PyErr_Format(PyExc_TypeError, "Attribute '%s' cannot be deleted.", name);
    return true;
}

// Generic type-object fields for a non-subclassable wrapper type.
template <class T>
void init_wrapper_type(PyTypeObject& type, const char* name, const char* doc, bool subclassable = false) {
    type.tp_name = name;
    type.tp_basicsize = sizeof(Wrapped<T>);
    type.tp_itemsize = 0;
    type.tp_dealloc = wrapper_dealloc<T>;
    type.tp_flags = Py_TPFLAGS_DEFAULT | (subclassable ? Py_TPFLAGS_BASETYPE : 0);
    type.tp_doc = doc;
    type.tp_new = wrapper_new<T>;
    type.tp_str = wrapper_str<T>;
    type.tp_repr = wrapper_repr<T>;
}

}  // namespace rindle::py
