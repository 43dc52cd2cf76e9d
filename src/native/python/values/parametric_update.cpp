/*
 * Merges the keyword arguments for an update of a parametric object and builds the error for a
 * result of the wrong type.
 */
#include "python/values/parametric_update.h"

#include "python/support/python_ref.h"

namespace rindle::py {

PyObject* updated_parametric_kwargs(PyObject* stored, PyObject* given) {
    Ref merged = Ref::steal(PyDict_Copy(stored));
    if (!merged) return nullptr;
    if (given && PyDict_Update(merged.get(), given) < 0) return nullptr;
    // Set last, so it overrides a True from either dict; the copy keeps the stored dict unchanged.
    if (PyDict_SetItemString(merged.get(), "use_parametric_cache", Py_False) < 0) return nullptr;
    return merged.release();
}

PyObject* refuse_parametric_result(PyObject* function_name, const char* type_name) {
    const char* text = PyUnicode_Check(function_name) ? PyUnicode_AsUTF8(function_name) : nullptr;
    // A str with a lone surrogate cannot be encoded, and that exception must not stay pending.
    if (!text) PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "Updated object returned by parametric function '%s' is not a '%s' instance.",
                 text ? text : "???", type_name);
    return nullptr;
}

}  // namespace rindle::py
