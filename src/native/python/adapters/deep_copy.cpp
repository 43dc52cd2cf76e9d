/*
 * Carries object identity from the native copy map into the dictionary that Python's deepcopy uses
 * as its memo. Preparing a memo enters the wrapper of each finished copy under its source's
 * address, so Python values that refer to a source find the copy instead of making another. The
 * memo can serve a single deepcopy call or, through the scope class, stay installed in the map for
 * a longer stretch. The map only borrows its memo, while the functions here that return one hand
 * out a new reference.
 */
#include "python/adapters/deep_copy.h"

#include "python/adapters/sorvex_objects.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

static const char* const kMemoError = "Deepcopy memo must be a dictionary.";

namespace {

// The Python object standing for a copy: its wrapper, made now for the parametric hosts and the
// objects they hold, so that Python-side values referring to a copied source resolve to its copy.
Ref copy_python_object(const std::shared_ptr<BaseType>& copy) {
    if (copy->wrapper) return Ref::borrow(copy->wrapper);
    switch (copy->kind()) {
        case ObjectKind::Technology:
        case ObjectKind::Component:
        case ObjectKind::Reference:
        case ObjectKind::Model:
        case ObjectKind::TimeStepper: {
            const auto kind = static_cast<uint8_t>(copy->kind());
            if (!has_python_form(kind)) return Ref();
            return Ref::steal(core_to_python(kind, copy));
        }
        default: return Ref();
    }
}

}  // namespace

// Gives a new reference in each successful case: a fresh dictionary when memo is absent or None,
// otherwise the caller's own, so that entries added later are visible to it.
PyObject* parse_deepcopy_memo(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"memo", nullptr};
    PyObject* memo = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__deepcopy__", (char**)keywords, &memo)) return nullptr;
    if (!memo || memo == Py_None) return PyDict_New();
    if (!PyDict_Check(memo)) {
        PyErr_SetString(PyExc_TypeError, kMemoError);
        return nullptr;
    }
    Py_INCREF(memo);
    return memo;
}

PyObject* call_python_deepcopy(PyObject* object, PyObject* memo) {
    if (!memo) return PyObject_CallOneArg(sorvex.py_deepcopy, object);
    if (!PyDict_Check(memo)) {
        PyErr_SetString(PyExc_TypeError, kMemoError);
        return nullptr;
    }
    PyObject* args[] = {object, memo};
    return PyObject_Vectorcall(sorvex.py_deepcopy, args, 2, nullptr);
}

PyObject* prepare_deepcopy_memo(DeepCopyMap& copy_memo) {
    PyObject* memo = copy_memo.python_memo;
    if (memo) {
        if (!PyDict_Check(memo)) {
            PyErr_SetString(PyExc_TypeError, kMemoError);
            return nullptr;
        }
        Py_INCREF(memo);
    } else {
        memo = PyDict_New();
        if (!memo) return nullptr;
    }
    // Only the kinds whose Python-side values may refer to other copied objects.
    static const DeepCopyKind kHandedOver[] = {DeepCopyKind::Technology, DeepCopyKind::Component,
                                               DeepCopyKind::Reference, DeepCopyKind::Model, DeepCopyKind::TimeStepper};
    for (DeepCopyKind kind : kHandedOver) {
        for (const auto& [source, copy] : copy_memo.table(kind)) {
            // Without a wrapper the source has no Python identity to look up, so there is nothing
            // to enter.
            if (!source->wrapper || !copy) continue;
            Ref copy_object = copy_python_object(copy);
            if (!copy_object) {
                // An empty result without an exception means the copy has no Python form and is
                // skipped; with one, the preparation fails.
                if (!PyErr_Occurred()) continue;
                Py_DECREF(memo);
                return nullptr;
            }
            // The key equals id() of the source's wrapper in CPython, which is what deepcopy looks
            // up.
            Ref key = Ref::steal(PyLong_FromVoidPtr(source->wrapper));
            if (!key || PyDict_SetItem(memo, key.get(), copy_object.get()) < 0) {
                Py_DECREF(memo);
                return nullptr;
            }
        }
    }
    return memo;
}

PyObject* call_python_deepcopy_prepared(PyObject* object, DeepCopyMap& copy_memo) {
    PyObject* memo = prepare_deepcopy_memo(copy_memo);
    if (!memo) return nullptr;
    PyObject* result = call_python_deepcopy(object, memo);
    Py_DECREF(memo);
    return result;
}

void remove_from_deepcopy_memo(DeepCopyMap& copy_memo, PyObject* key_object) {
    if (!key_object || !copy_memo.python_memo || !PyDict_Check(copy_memo.python_memo)) return;
    // PyDict_DelItem raises KeyError for an address without an entry, so the guard is set up
    // before the call.
    PendingException pending;
    PyObject* key = PyLong_FromVoidPtr(key_object);
    if (key) {
        PyDict_DelItem(copy_memo.python_memo, key);
        Py_DECREF(key);
    }
}

DeepCopyMemoScope::DeepCopyMemoScope(DeepCopyMap& map, bool prepare) : map_(map), saved_(map.python_memo) {
    if (!prepare) return;
    // On failure prepared_ stays null, the map keeps its earlier memo, and the destructor has
    // nothing to undo.
    prepared_ = prepare_deepcopy_memo(map);
    if (prepared_) map.python_memo = prepared_;
}

DeepCopyMemoScope::~DeepCopyMemoScope() {
    if (!prepared_) return;
    // The earlier memo goes back before the reference is dropped, so the map is not left pointing
    // at a freed dictionary. Nested scopes must therefore end in reverse order.
    map_.python_memo = saved_;
    Py_DECREF(prepared_);
}

}  // namespace rindle::py
