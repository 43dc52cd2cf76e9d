#pragma once
// The Python type Reference and what other bindings use to hand references across.
#include <memory>

#include "component/reference.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject reference_type;

// The existing wrapper of a core reference, or a new one (a new reference either way).
PyObject* get_reference_object(const std::shared_ptr<Reference>& reference);

inline constexpr char kReferenceUninitialized[] = "Reference has not been initialized.";

// The core reference of a Reference instance, held for the caller; null with RuntimeError
// "Reference has not been initialized." when its initialiser never ran.
std::shared_ptr<Reference> held_reference(PyObject* object);

// reference[name]: the placed ports, 3D ports and terminals of that name
// (python/types/reference_port_methods.cpp).
PyObject* reference_subscript(PyObject* self, PyObject* key);

}  // namespace rindle::py
