/*
 * Declares the port and terminal functions of the Python component type. Functions with a `kwargs`
 * parameter must be registered with METH_KEYWORDS and the others as plain METH_VARARGS, while the
 * two taking a `void*` have the signature of attribute getters, with an unused closure.
 */
#pragma once
// The port, terminal and named-member methods and attributes of the Python type Component.
#include "python/support/python.h"

namespace rindle::py {

PyObject* component_add_port(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_remove_port(PyObject* self, PyObject* args);
PyObject* component_rename_port(PyObject* self, PyObject* args);
PyObject* component_select_ports(PyObject* self, PyObject* args);
PyObject* component_detect_ports(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_add_terminal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_remove_terminal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* component_rename_terminal(PyObject* self, PyObject* args);

PyObject* component_get_ports(PyObject* self, void*);
PyObject* component_get_terminals(PyObject* self, void*);

}  // namespace rindle::py
