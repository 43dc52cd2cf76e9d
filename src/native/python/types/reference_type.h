#pragma once
// The Python type Reference and what other bindings use to hand references across.
#include <memory>

#include "component/reference.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject reference_type;

// The existing wrapper of a core reference, or a new one (a new reference either way).
PyObject* get_reference_object(const std::shared_ptr<Reference>& reference);

}  // namespace rindle::py
