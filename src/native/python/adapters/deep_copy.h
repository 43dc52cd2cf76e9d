#pragma once
// Connects native copies with Python's deep-copy memo.
#include "core/deep_copy_map.h"
#include "python/support/python.h"

namespace rindle::py {

PyObject* parse_deepcopy_memo(PyObject* args, PyObject* kwargs);
PyObject* call_python_deepcopy(PyObject* object, PyObject* memo);
PyObject* prepare_deepcopy_memo(DeepCopyMap& copy_memo);
PyObject* call_python_deepcopy_prepared(PyObject* object, DeepCopyMap& copy_memo);
void remove_from_deepcopy_memo(DeepCopyMap& copy_memo, PyObject* key_object);

// A memo scope around the whole copy of a Python-backed object (a model, a time stepper): with
// `prepare`, the memo (the caller's, or a new one) is pre-filled with the wrappers of the objects
// already copied and installed in the map until the scope ends, so that the object's own
// __deepcopy__ and the copy of its parametric data share it.
class DeepCopyMemoScope {
public:
    DeepCopyMemoScope(DeepCopyMap& map, bool prepare);
    ~DeepCopyMemoScope();
    DeepCopyMemoScope(const DeepCopyMemoScope&) = delete;
    DeepCopyMemoScope& operator=(const DeepCopyMemoScope&) = delete;

    // The prepared memo (borrowed); null without preparation, or when it failed (then with a
    // Python exception pending).
    PyObject* memo() const { return prepared_; }

private:
    DeepCopyMap& map_;
    PyObject* saved_;
    PyObject* prepared_ = nullptr;
};

}  // namespace rindle::py
