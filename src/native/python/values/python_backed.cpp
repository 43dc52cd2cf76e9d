/*
 * Calls into Python for the two steps a core adapter leaves to the Python class: copying an object
 * through its own copy methods, and constructing one from a class looked up by name in a registry.
 */
#include "python/values/python_backed.h"

#include "python/support/python_ref.h"

namespace rindle::py {

PyObject* call_python_copy(PyObject* object, bool deep, PyObject* memo) {
    if (!deep) return PyObject_CallMethod(object, "__copy__", nullptr);
    Ref function = Ref::steal(PyObject_GetAttrString(object, "__deepcopy__"));
    if (!function) return nullptr;
    return PyObject_CallOneArg(function.get(), memo);
}

PyObject* call_registered_class(PyObject* registry, const std::string& name, PyObject* kwargs,
                                const RegistryTexts& texts) {
    // Malformed UTF-8 in a stored name becomes replacement characters, so it normally ends in the
    // not-found error below instead of a decoding error.
    Ref key = Ref::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
    if (!key) return nullptr;
    // A missing registry, or one that is no dict, counts as empty. The lookup returns a borrowed
    // reference.
    PyObject* found = registry && PyDict_Check(registry) ? PyDict_GetItemWithError(registry, key.get()) : nullptr;
    if (!found) {
        // An exception raised by the lookup itself is kept.
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_RuntimeError,
                         "%s class '%s' not found in register: use the '%s' function to register the class before "
                         "loading a tsr file.",
                         texts.label, name.c_str(), texts.register_function);
        return nullptr;
    }
    // Held while it runs: its initialiser may change the registry.
    Ref cls = Ref::borrow(found);
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    PyObject* object = PyObject_Call(cls.get(), empty.get(), kwargs && PyDict_Check(kwargs) ? kwargs : nullptr);
    if (!object && !PyErr_Occurred())
        PyErr_Format(PyExc_RuntimeError, "Unable to build %s from byte representation for class '%s'.", texts.noun,
                     name.c_str());
    return object;
}

}  // namespace rindle::py
