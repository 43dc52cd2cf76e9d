#pragma once
// For wrapper types whose every method and attribute names the type when the object was made by
// __new__ without __init__ ("Port has not been initialized."), and whose attributes refuse
// deletion with one text. The message is a template argument, so the shared attributes below
// can sit in a type's tables:
//
//     constexpr char kUninitialized[] = "Port has not been initialized.";
//     {"properties", initialized_get_properties<Port, kUninitialized>, ...}
#include <memory>

#include "core/deep_copy_map.h"
#include "python/support/convert.h"
#include "python/support/native_call.h"
#include "python/support/python.h"
#include "python/support/wrapper.h"

namespace rindle::py {

// The wrapper's core object; null with RuntimeError `message` when __init__ never ran.
template <class T>
T* initialized_core(PyObject* self, const char* message) {
    T* object = core_of<T>(self).get();
    if (!object) PyErr_SetString(PyExc_RuntimeError, message);
    return object;
}

// The wrapper's core object, held for a method that runs Python code while it reads the object
// (an argument's conversion, a callback): that code may call __init__ again, which frees the
// object a plain pointer would hold. Null with RuntimeError `message` when __init__ never ran.
template <class T>
std::shared_ptr<T> held_core(PyObject* self, const char* message) {
    std::shared_ptr<T> object = core_of<T>(self);
    if (!object) PyErr_SetString(PyExc_RuntimeError, message);
    return object;
}

// As checked_core, held.
template <class T>
std::shared_ptr<T> held_core(PyObject* self) {
    return held_core<T>(self, "Object not initialized.");
}

// Attribute setters receive a null value on deletion: true, with TypeError set, in that case.
inline bool deletion_refused(PyObject* value) {
    if (value) return false;
    PyErr_SetString(PyExc_TypeError, "Cannot delete attribute.");
    return true;
}

// A float attribute value; false with the deletion's or the conversion's exception pending.
inline bool float_attribute(PyObject* value, double& out) {
    if (deletion_refused(value)) return false;
    out = PyFloat_AsDouble(value);
    return !(out == -1.0 && PyErr_Occurred());
}

template <class T, const char* Message>
PyObject* initialized_get_properties(PyObject* self, void*) {
    T* object = initialized_core<T>(self, Message);
    return object ? base_get_properties(object) : nullptr;
}

template <class T, const char* Message>
int initialized_set_properties(PyObject* self, PyObject* value, void*) {
    T* object = initialized_core<T>(self, Message);
    if (!object || deletion_refused(value)) return -1;
    return base_set_properties(object, value);
}

template <class T, const char* Message>
PyObject* initialized_get_id(PyObject* self, void*) {
    T* object = initialized_core<T>(self, Message);
    return object ? base_get_id(object) : nullptr;
}

template <class T, const char* Message>
int initialized_set_id(PyObject* self, PyObject* value, void*) {
    T* object = initialized_core<T>(self, Message);
    if (!object || deletion_refused(value)) return -1;
    return base_set_id(object, value);
}

// str (repr false) and repr (repr true): the core text form.
template <class T, const char* Message, bool Repr>
PyObject* initialized_text(PyObject* self) {
    T* object = initialized_core<T>(self, Message);
    if (!object) return nullptr;
    return call_native([&]() -> PyObject* { return text_to_str(object->to_string(Repr)); });
}

// copy(deep=False), __copy__ and __deepcopy__: a plain copy is T's copy constructor (sub-objects
// shared), a deep copy runs DeepCopy with a new memo (the arguments of __deepcopy__ are ignored).
template <class T, const char* Message, PyObject* (*Wrap)(const std::shared_ptr<T>&),
          std::shared_ptr<T> (*DeepCopy)(const std::shared_ptr<T>&, DeepCopyMap&)>
struct InitializedCopies {
    static PyObject* copy(PyObject* self, bool deep) {
        if (!initialized_core<T>(self, Message)) return nullptr;
        const std::shared_ptr<T>& object = core_of<T>(self);
        return call_native([&]() -> PyObject* {
            if (!deep) return Wrap(std::make_shared<T>(*object));
            DeepCopyMap map;
            return Wrap(DeepCopy(object, map));
        });
    }
    static PyObject* method(PyObject* self, PyObject* args, PyObject* kwargs) {
        static const char* keywords[] = {"deep", nullptr};
        int deep = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", (char**)keywords, &deep)) return nullptr;
        return copy(self, deep != 0);
    }
    static PyObject* shallow(PyObject* self, PyObject*) { return copy(self, false); }
    static PyObject* deep(PyObject* self, PyObject*, PyObject*) { return copy(self, true); }
};

}  // namespace rindle::py

#define RINDLE_INITIALIZED_BASE_GETSETS(T, Message)                                                        \
    {"properties", ::rindle::py::initialized_get_properties<T, Message>,                                   \
     ::rindle::py::initialized_set_properties<T, Message>, "Properties: Object properties.", nullptr},     \
    {                                                                                                      \
        "_id", ::rindle::py::initialized_get_id<T, Message>, ::rindle::py::initialized_set_id<T, Message>, \
            "Internal object ID.", nullptr                                                                 \
    }
