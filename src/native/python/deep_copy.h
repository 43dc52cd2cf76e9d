/*
 * Declares functions that take the Python memo object or the native DeepCopyMap, so that native
 * copying and Python's deepcopy can take part in one copy.
 */
#pragma once
// Connects native copies with Python's deep-copy memo.
#include "core/deep_copy_map.h"
#include "python/python.h"

namespace rindle::py {

PyObject* parse_deepcopy_memo(PyObject* args, PyObject* kwargs);
PyObject* call_python_deepcopy(PyObject* object, PyObject* memo);
PyObject* prepare_deepcopy_memo(DeepCopyMap& copy_memo);
PyObject* call_python_deepcopy_prepared(PyObject* object, DeepCopyMap& copy_memo);
void remove_from_deepcopy_memo(DeepCopyMap& copy_memo, PyObject* key_object);

}  // namespace rindle::py
