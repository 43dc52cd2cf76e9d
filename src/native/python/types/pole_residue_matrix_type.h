#pragma once
// The PoleResidueMatrix Python type.
#include <memory>

#include "fitting/pole_residue_matrix.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject pole_residue_matrix_type;

// The matrix's wrapper (cached while it lives, else a new one); null with an exception.
PyObject* get_pole_residue_matrix_object(const std::shared_ptr<PoleResidueMatrix>& matrix);

}  // namespace rindle::py
