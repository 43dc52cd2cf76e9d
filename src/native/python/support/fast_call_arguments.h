#pragma once
// The arguments of a fast call, for bindings that read their usual forms directly and hand any
// other to the classic argument parser (its errors and keyword matching).
#include "python/support/python.h"
#include "python/support/python_ref.h"

namespace rindle::py {

// The `count` positional arguments as a tuple and the values named by `keyword_names` (after
// them in `arguments`) as a dictionary, none when there are none: what PyArg_ParseTupleAndKeywords
// reads. False with a Python exception set.
inline bool fast_call_as_tuple_and_dict(PyObject* const* arguments, Py_ssize_t count, PyObject* keyword_names,
                                        Ref& positional, Ref& named) {
    positional = Ref::steal(PyTuple_New(count));
    if (!positional) return false;
    for (Py_ssize_t index = 0; index < count; ++index)
        PyTuple_SET_ITEM(positional.get(), index, Ref::borrow(arguments[index]).release());
    if (!keyword_names) return true;
    named = Ref::steal(PyDict_New());
    if (!named) return false;
    for (Py_ssize_t index = 0; index < PyTuple_GET_SIZE(keyword_names); ++index)
        if (PyDict_SetItem(named.get(), PyTuple_GET_ITEM(keyword_names, index), arguments[count + index]) < 0)
            return false;
    return true;
}

}  // namespace rindle::py
