#pragma once
// The Python type Terminal.
#include <memory>

#include "ports/terminal.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject terminal_type;

// The existing wrapper of a core terminal, or a new one (a new reference either way).
PyObject* get_terminal_object(const std::shared_ptr<Terminal>& terminal);

}  // namespace rindle::py
