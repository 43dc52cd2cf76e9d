#pragma once
// The Python type PortSpec.
#include <memory>

#include "python/support/python.h"
#include "technology/port_spec.h"

namespace rindle::py {

extern PyTypeObject port_spec_type;

// The existing wrapper of a core spec, or a new one (a new reference either way).
PyObject* get_port_spec_object(const std::shared_ptr<PortSpec>& spec);

}  // namespace rindle::py
