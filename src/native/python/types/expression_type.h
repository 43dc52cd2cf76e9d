#pragma once
// The Python type Expression.
#include <memory>

#include "paths/expression.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject expression_type;

// The wrapper of the expression (the live one, or a new one); None for an empty pointer.
PyObject* get_expression_object(const std::shared_ptr<Expression>& expression);

// Adds one argument of a parametric cell to the expression being built: an Expression is merged
// into it, a str becomes a formula and anything else a constant, each named "unnamed_<n>".
// None adds nothing and returns false (TypeError "'<name>' cannot be 'None'." when required).
// True when no Python exception is pending afterwards.
bool append_expression_argument(Expression& built, PyObject* object, const char* name, bool required);

}  // namespace rindle::py
