#pragma once
// A list of lists built from nested vectors, each element turned into a new reference by `convert`.
#include <vector>

#include "python/support/python_ref.h"

namespace rindle::py {

template <typename Element, typename Convert>
PyObject* nested_list(const std::vector<std::vector<Element>>& groups, Convert convert) {
    Ref result = Ref::steal(PyList_New((Py_ssize_t)groups.size()));
    if (!result) return nullptr;
    for (size_t i = 0; i < groups.size(); ++i) {
        Ref group = Ref::steal(PyList_New((Py_ssize_t)groups[i].size()));
        if (!group) return nullptr;
        for (size_t j = 0; j < groups[i].size(); ++j) {
            PyObject* item = convert(groups[i][j]);
            if (!item) return nullptr;
            PyList_SET_ITEM(group.get(), (Py_ssize_t)j, item);
        }
        PyList_SET_ITEM(result.get(), (Py_ssize_t)i, group.release());
    }
    return result.release();
}

}  // namespace rindle::py
