#pragma once
// The Python type Technology and the helpers other bindings use to hand technologies across.
#include <memory>

#include "python/support/python.h"
#include "technology/technology.h"

namespace rindle::py {

extern PyTypeObject technology_type;

// The existing wrapper of a core technology, or a new one (a new reference either way).
PyObject* get_technology_object(const std::shared_ptr<Technology>& technology);

// The core technology of a Technology instance (subtypes included); null without an exception
// for any other object and for an instance that was never initialised.
std::shared_ptr<Technology> technology_from_python(PyObject* object);

// A Technology argument that may be absent or None: the given one or the configured default
// technology, as a new reference to the Python object with its core technology. Null with
// TypeError "Argument 'technology' must be a Technology instance." for other objects.
PyObject* technology_argument(PyObject* object, std::shared_ptr<Technology>& core);

// Technology.update(*args, **kwargs): calls the registered parametric function again and takes
// its result's contents (python/types/technology_update.cpp).
PyObject* technology_update(PyObject* self, PyObject* args, PyObject* kwargs);

// A Python value stored in an older file as the only technology's keyword argument under the
// empty key; null without an exception when there is none (python/types/technology_update.cpp).
PyObject* legacy_stored_value(const std::shared_ptr<BaseType>& technology);

}  // namespace rindle::py
