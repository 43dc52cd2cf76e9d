#pragma once
#include <memory>

#include "core/properties.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject properties_type;

PyObject* get_properties_object(const std::shared_ptr<Properties>& properties);

// Python value <-> property value list (the rules of item and attribute assignment).
bool python_to_property_list(PyObject* value, PropertyList& out);
PyObject* property_list_to_python(const PropertyList& list);

}  // namespace rindle::py
