#pragma once
// The Python type Interpolator: a core Interpolator table plus the scipy.interpolate
// evaluator built from it.
#include <memory>

#include "paths/interpolator.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject interpolator_type;

// The live wrapper of the interpolator, or a new one with its evaluator built; None for an
// empty pointer; null with a Python error when the evaluator cannot be built.
PyObject* get_interpolator_object(const std::shared_ptr<Interpolator>& interpolator);

// A new reference to the scipy.interpolate evaluator of the table, or null with a Python error.
PyObject* make_interpolator_evaluator(const Interpolator& table);

}  // namespace rindle::py
