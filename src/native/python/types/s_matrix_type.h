#pragma once
// The SMatrix Python type.
#include <memory>

#include "circuit/s_matrix.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject s_matrix_type;

// The matrix's wrapper (cached while it lives, else a new one); null with an exception.
PyObject* get_s_matrix_object(const std::shared_ptr<SMatrix>& matrix);

// (input, output) from a sequence of 2 str; on failure a pair of empty strings with an
// exception pending.
ElementKey parse_element_key(PyObject* key);

// True for a key whose modes a matrix can hold; false with ValueError naming a port key whose
// mode is above kLargestPortMode.
bool check_element_key_modes(const ElementKey& key);

}  // namespace rindle::py
