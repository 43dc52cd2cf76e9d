#pragma once
// The methods and attributes of the Python type Component that address its references as
// instances: query, get_instance_maps, virtual connections and virtual nets.
#include <vector>

#include "component/component.h"
#include "python/support/python.h"

namespace rindle::py {

// A new list with one ((reference, port name, repetition index), (...)) tuple per connection;
// an end without a reference shows None in its place.
PyObject* virtual_connections_to_list(const std::vector<VirtualConnection>& connections);

PyObject* component_get_virtual_connections(PyObject* self, void*);
PyObject* component_get_virtual_connections_by_instance(PyObject* self, void*);
PyObject* component_get_virtual_nets(PyObject* self, void*);

}  // namespace rindle::py
