#pragma once
// The attributes `parametric_function`, `parametric_kwargs` and `random_variables` shared by the
// types that carry parametric data (Component, Technology, Model, LumpedModel, TimeStepper).
//
// Each host type registers, from its own binding file, how to reach the parametric-data member
// of its core object, then lists the three attributes in its getset table:
//
//     std::shared_ptr<ParametricData>* technology_parametric_slot(PyObject* self);
//     ParametricHostRegistration host(kParametricHostTechnology, &technology_type, true,
//                                     technology_parametric_slot);
//     PyGetSetDef getset[] = {..., RINDLE_PARAMETRIC_GETSETS("str: ...", "dict[str, object]: ...",
//                                                            "list[RandomVariable]: ..."), ...};
#include <memory>

#include "core/parametric_data.h"
#include "python/support/python.h"

namespace rindle::py {

class PyParametricData;

// Order in which the hosts are tested.
enum ParametricHostOrder : int {
    kParametricHostComponent = 1,
    kParametricHostTechnology,
    kParametricHostModel,
    kParametricHostTimeStepper,
};

// The member of the host's core object; null with a Python exception set when the host has no
// core object (a model whose initialiser did not run).
using ParametricSlot = std::shared_ptr<ParametricData>* (*)(PyObject* host);

// `parents_random_variables`: instances may be the parent of a RandomVariable.
void register_parametric_host(int order, PyTypeObject* type, bool parents_random_variables, ParametricSlot slot);

struct ParametricHostRegistration {
    ParametricHostRegistration(int order, PyTypeObject* type, bool parents_random_variables, ParametricSlot slot) {
        register_parametric_host(order, type, parents_random_variables, slot);
    }
};

// True for an instance of a type that may parent random variables (Component, Technology, Model).
bool may_parent_random_variables(PyObject* object);

// The host's PyParametricData, made empty and stored when it has none. Null with RuntimeError
// "Object does not support parametric data." for other objects (or the slot's own exception).
std::shared_ptr<PyParametricData> get_parametric_data(PyObject* host);

// A new list of the RandomVariable items of an iterable (their parents cleared); null for None
// and for an empty iterable (no exception), or null with TypeError.
PyObject* random_variables_from_iterable(PyObject* value);

PyObject* get_parametric_function(PyObject* host, void*);
int set_parametric_function(PyObject* host, PyObject* value, void*);
PyObject* get_parametric_kwargs(PyObject* host, void*);
int set_parametric_kwargs(PyObject* host, PyObject* value, void*);
PyObject* get_random_variables(PyObject* host, void*);
int set_random_variables(PyObject* host, PyObject* value, void*);

#define RINDLE_PARAMETRIC_GETSETS(function_doc, kwargs_doc, random_variables_doc)                                   \
    {"parametric_function", ::rindle::py::get_parametric_function, ::rindle::py::set_parametric_function,           \
     function_doc, nullptr},                                                                                        \
        {"parametric_kwargs", ::rindle::py::get_parametric_kwargs, ::rindle::py::set_parametric_kwargs, kwargs_doc, \
         nullptr},                                                                                                  \
    {                                                                                                               \
        "random_variables", ::rindle::py::get_random_variables, ::rindle::py::set_random_variables,                 \
            random_variables_doc, nullptr                                                                           \
    }

}  // namespace rindle::py
