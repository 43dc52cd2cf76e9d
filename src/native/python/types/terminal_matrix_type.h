#pragma once
// The Python types ZMatrix, YMatrix and MNAMatrix: one family written once over the tag.
#include <memory>

#include "circuit/terminal_matrix.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject z_matrix_type;
extern PyTypeObject y_matrix_type;
extern PyTypeObject mna_matrix_type;

// The matrix's wrapper (cached while it lives, else a new one); null with an exception.
PyObject* get_z_matrix_object(const std::shared_ptr<ZMatrix>& matrix);
PyObject* get_y_matrix_object(const std::shared_ptr<YMatrix>& matrix);
PyObject* get_mna_matrix_object(const std::shared_ptr<MNAMatrix>& matrix);

// (first, second) terminal names from an element key; false with TypeError otherwise.
bool parse_terminal_key(PyObject* key, TerminalPair& out);

}  // namespace rindle::py
