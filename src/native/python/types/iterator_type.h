#pragma once
// `_Iterator`: a snapshot of names handed out one by one.
#include <string>
#include <vector>

#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject iterator_type;

// A new iterator over a copy of the given names (new reference, or null).
PyObject* new_iterator(std::vector<std::string> names);

}  // namespace rindle::py
