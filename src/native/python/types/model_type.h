#pragma once
// The members shared by the Python types Model and LumpedModel; each takes the flavour whose
// texts it reports with (the getset closure carries it for attributes).
#include <memory>

#include "models/model.h"
#include "python/values/py_model.h"
#include "python/support/python.h"

namespace rindle::py {

// The object's model; null with the not-initialised RuntimeError naming `member`.
std::shared_ptr<Model> held_model(PyObject* self, const ModelFlavour& flavour, const char* member);

// Stores the keyword arguments (a new empty dict for none) as the model's parametric data,
// creating the data, with the function "__init__", when missing. 0, or -1 with an exception.
int store_model_kwargs(Model& model, PyObject* kwargs);
// The positional-argument refusal of __init__; true (exception set) when there are any.
bool refuse_positional_init(PyObject* args, const ModelFlavour& flavour);

// Deallocation: the back-pointer cleared (and the assigned stepper dropped when asked).
void dealloc_model_object(PyObject* self, bool drop_time_stepper);
PyObject* model_type_name(PyObject* self);
// "Name(key=value, ...<extra>)"; `port_map` (may be null) is written last as "port_map=...".
PyObject* model_repr_with(PyObject* self, const ModelFlavour& flavour, PyObject* port_map);
PyObject* model_compare_with(PyObject* self, PyObject* other, int op, PyTypeObject* other_type);

// __copy__ (memo null) and __deepcopy__: the type called again with the keyword arguments.
PyObject* model_copy_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs, bool deep);
PyObject* model_s_matrix_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs);
PyObject* model_setup_time_stepper_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs);
PyObject* model_update_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs);
PyObject* model_transform(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* model_estimate_cost(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* model_autograd_smatrix(PyObject* self, PyObject* args, PyObject* kwargs);

// The methods whose texts depend on the flavour, for the method tables.
template <const ModelFlavour& F>
struct FlavouredMethods {
    static PyObject* shallow_copy(PyObject* self, PyObject*) {
        return model_copy_with(self, F, nullptr, nullptr, false);
    }
    static PyObject* deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
        return model_copy_with(self, F, args, kwargs, true);
    }
    static PyObject* s_matrix(PyObject* self, PyObject* args, PyObject* kwargs) {
        return model_s_matrix_with(self, F, args, kwargs);
    }
    static PyObject* setup_time_stepper(PyObject* self, PyObject* args, PyObject* kwargs) {
        return model_setup_time_stepper_with(self, F, args, kwargs);
    }
    static PyObject* update(PyObject* self, PyObject* args, PyObject* kwargs) {
        return model_update_with(self, F, args, kwargs);
    }
};

// Attributes; the closure is the flavour.
PyObject* model_get_properties(PyObject* self, void* flavour);
int model_set_properties(PyObject* self, PyObject* value, void* flavour);
PyObject* model_get_id(PyObject* self, void* flavour);
int model_set_id(PyObject* self, PyObject* value, void* flavour);
PyObject* model_get_time_stepper(PyObject* self, void* flavour);
int model_set_time_stepper(PyObject* self, PyObject* value, void* flavour);
PyObject* model_get_parametric_function(PyObject* self, void* flavour);
int model_set_parametric_function(PyObject* self, PyObject* value, void* flavour);
PyObject* model_get_parametric_kwargs(PyObject* self, void* flavour);
int model_set_parametric_kwargs(PyObject* self, PyObject* value, void* flavour);
PyObject* model_get_random_variables(PyObject* self, void* flavour);
int model_set_random_variables(PyObject* self, PyObject* value, void* flavour);

// The attributes both types list, with the flavour as closure.
#define RINDLE_MODEL_GETSETS(flavour)                                                                               \
    {"properties", ::rindle::py::model_get_properties, ::rindle::py::model_set_properties,                          \
     "Properties: Object properties.", (void*)&(flavour)},                                                          \
        {"_id", ::rindle::py::model_get_id, ::rindle::py::model_set_id, "Internal object ID.", (void*)&(flavour)},  \
        {"time_stepper", ::rindle::py::model_get_time_stepper, ::rindle::py::model_set_time_stepper,                \
         "TimeStepper: Time stepper of this model (the configured default when none is assigned).",                 \
         (void*)&(flavour)},                                                                                        \
        {"parametric_function", ::rindle::py::model_get_parametric_function,                                        \
         ::rindle::py::model_set_parametric_function, "str: Function used to create and update the model.",         \
         (void*)&(flavour)},                                                                                        \
        {"parametric_kwargs", ::rindle::py::model_get_parametric_kwargs, ::rindle::py::model_set_parametric_kwargs, \
         "dict[str, Any]: Keyword arguments of the model.", (void*)&(flavour)},                                     \
    {                                                                                                               \
        "random_variables", ::rindle::py::model_get_random_variables, ::rindle::py::model_set_random_variables,     \
            "list[RandomVariable]: Random variables of the model's parameters.", (void*)&(flavour)                  \
    }

}  // namespace rindle::py
