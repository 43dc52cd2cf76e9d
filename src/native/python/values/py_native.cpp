/*
 * Keeps a Python object inside a core Native value and supplies the steps that its stored forms
 * share. Going out, a value is sorted into module object, sorvex object, pattern or neither, and
 * unusual numbers and patterns are split into plain C++ parts. Coming back, a pattern is
 * recompiled from those parts. Errors are reported as pending Python exceptions, which callers
 * must check for.
 */
#include "python/values/py_native.h"

#include "python/support/conversion_refusal.h"
#include "python/support/interpreter_state.h"
#include "python/support/module_state.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

// A null object is accepted and gives an empty holder, which get_py_object reports as an error.
PyNative::PyNative(PyObject* object) {
    Py_XINCREF(object);
    wrapper = object;
}

PyNative::~PyNative() {
    release_python_reference(wrapper);
    wrapper = nullptr;
}

PyObject* PyNative::get_py_object(bool new_reference) const {
    if (!wrapper) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base object.");
        return nullptr;
    }
    // Without this the result is borrowed and valid only while the holder lives.
    if (new_reference) Py_INCREF(wrapper);
    return wrapper;
}

std::shared_ptr<PyNative> make_py_native(PyObject* object) { return std::make_shared<PyNative>(object); }

PyObject* unrecognized_native_value() {
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized serialized data type: invalid or corrupted file.");
    return nullptr;
}

// Call only with an exception pending, as PyErr_ExceptionMatches requires one. A MemoryError, for
// instance, passes through unchanged.
PyObject* refuse_unhashable_stored_value(PyObject* (*refuse)()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
    PyErr_Clear();
    return refuse();
}

// Returns nothing: the JSON writer notices the refusal by testing for a pending exception at the
// end of write_value.
void unsupported_native_value(PyObject* value) {
    PyErr_Format(PyExc_TypeError,
                 "Parameter type not supported for serialization: %R. Parametric components must only use the "
                 "following as parameters: None, bool, int, float, complex, str, bytes, tuple, list, dict, "
                 "re.Pattern, most tessarindle objects, and sorvex objects. Sequence-like types are converted to "
                 "lists.",
                 value);
}

bool other_number_form(PyObject* value, OtherNumber& out) {
    // The value's own code may run in each step (attribute look-up, conversions): a failure other
    // than a missing attribute or a refused conversion fails the store with it.
    if (Ref complex_form = Ref::steal(PyObject_GetAttrString(value, "__complex__"))) {
        Py_complex c = PyComplex_AsCComplex(value);
        // -1.0 is the error mark of the conversion but also a valid real part, so -1+2j is told
        // from a failure only by the pending exception.
        if (c.real == -1.0 && PyErr_Occurred()) return false;
        out.form = OtherNumber::kComplex;
        out.real = c.real;
        out.imag = c.imag;
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    Ref as_float = Ref::steal(PyNumber_Float(value));
    if (!as_float && !clear_refused_conversion()) return false;
    Ref as_int = Ref::steal(PyNumber_Long(value));
    if (!as_int && !clear_refused_conversion()) return false;
    bool int_ok = false;
    if (as_int) {
        out.integer = PyLong_AsLongLong(as_int.get());
        int_ok = !(out.integer == -1 && PyErr_Occurred());
        PyErr_Clear();  // (an integer beyond 64 bits, stored as its float)
    }
    // Whichever conversion succeeds is stored; only when both fail is the value refused.
    if (!as_float && !int_ok) {
        PyErr_Format(PyExc_TypeError, "Numeric type not supported for serialization: %R.", value);
        return false;
    }
    out.real = as_float ? PyFloat_AsDouble(as_float.get()) : 0.0;
    // Whole means that both conversions agree: 3.0 and 3 give an integer, 2.5 and 2 give a float.
    // For 9007199254740993 the cast rounds just as the float did, so they match and the exact
    // integer is kept.
    out.form = int_ok && (!as_float || out.real == static_cast<double>(out.integer)) ? OtherNumber::kInteger
                                                                                     : OtherNumber::kFloat;
    return true;
}

bool pattern_parts(PyObject* pattern, std::string& text, long long& flags) {
    Ref source = Ref::steal(PyObject_GetAttrString(pattern, "pattern"));
    // The flags are read only if the text was, so the single test below covers both failures.
    Ref flag_object = Ref::steal(source ? PyObject_GetAttrString(pattern, "flags") : nullptr);
    if (!flag_object) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(source.get()) ? PyUnicode_AsUTF8AndSize(source.get(), &size) : nullptr;
    if (!data) {
        // A bytes pattern arrives here with nothing pending and gets the TypeError; a str that
        // cannot be encoded as UTF-8 keeps its own exception.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "Only str patterns can be stored: %R.", pattern);
        return false;
    }
    flags = PyLong_AsLongLong(flag_object.get());
    if (flags == -1 && PyErr_Occurred()) return false;
    text.assign(data, static_cast<size_t>(size));
    return true;
}

PyObject* compile_stored_pattern(const std::string& text, long long flags) {
    if (!module_state.re_compile) return unrecognized_native_value();
    // A part that cannot be made keeps its own exception (UnicodeDecodeError).
    Ref pattern = Ref::steal(PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), nullptr));
    Ref flag_object = Ref::steal(pattern ? PyLong_FromLongLong(flags) : nullptr);
    if (!flag_object) return nullptr;
    PyObject* compiled =
        PyObject_CallFunctionObjArgs(module_state.re_compile, pattern.get(), flag_object.get(), nullptr);
    // Whatever re.compile raised, such as for an unbalanced parenthesis, is replaced by the
    // general error for unreadable data.
    return compiled ? compiled : unrecognized_native_value();
}

bool native_object_form(PyObject* value, NativeObjectForm& form, const TypeDescriptor*& type) {
    form = NativeObjectForm::kNotAnObject;
    type = stored_type(value);
    // A null type means either "not a stored type" or a failed test; only the pending exception
    // tells them apart.
    if (!type && PyErr_Occurred()) return false;
    if (type) {
        // The foreign classes whose objects are stored are the simulation package's models:
        // their test has just run, and is not run again (it may run Python code).
        form = type->type ? NativeObjectForm::kModuleObject : NativeObjectForm::kSorvex;
        return true;
    }
    if (module_state.re_pattern) {
        // The instance test can run Python code and fail, hence the three-way result. While
        // re_pattern is unset, patterns count as no object.
        int is_pattern = PyObject_IsInstance(value, module_state.re_pattern);
        if (is_pattern < 0) return false;
        if (is_pattern) form = NativeObjectForm::kPattern;
    }
    return true;
}

}  // namespace rindle::py
