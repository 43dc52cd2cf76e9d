// The Python type tessarindle.monte_carlo.RandomVariable.
#include "python/support/python.h"

#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/values/parametric_attributes.h"
#include "python/values/py_random_variable.h"

namespace rindle::py {

// Only the object header is set here; setup_random_variable_type fills in the rest, so the type is
// not usable before that has run.
PyTypeObject random_variable_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_random_variable_object(const std::shared_ptr<RandomVariable>& variable) {
    return get_wrapper(&random_variable_type, variable);
}

// Gives a borrowed pointer that lasts only while the wrapper holds its core. An object of another
// type and a core that is not a PyRandomVariable both give null, as does a wrapper with no core,
// since dynamic_cast passes null through. No exception is set, so methods that must raise on null
// go through checked_variable.
PyRandomVariable* random_variable_core(PyObject* object) {
    if (!PyObject_TypeCheck(object, &random_variable_type)) return nullptr;
    return dynamic_cast<PyRandomVariable*>(core_of<RandomVariable>(object).get());
}

namespace {

// The wrapper's variable; RuntimeError "Object not initialized." when __init__ never ran.
PyRandomVariable* checked_variable(PyObject* self) {
    PyRandomVariable* variable = random_variable_core(self);
    if (!variable) PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
    return variable;
}

int random_variable_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call_native_status([&]() -> int {
        auto variable = std::make_shared<PyRandomVariable>();
        // The new variable is attached only after initialize has accepted the arguments, so a
        // failed __init__ leaves the wrapper as it was.
        if (variable->initialize(args, kwargs) < 0) return -1;
        attach_core<RandomVariable>(self, variable);
        return 0;
    });
}

// A null copy is passed on as null, which Python takes as a raised exception, so copy must leave
// one pending when it fails.
PyObject* wrap_copy(const std::shared_ptr<PyRandomVariable>& copy) {
    if (!copy) return nullptr;
    return get_random_variable_object(copy);
}

PyObject* random_variable_copy(PyObject* self, PyObject*) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    return call_native([&] { return wrap_copy(variable->copy(false)); });
}

PyObject* random_variable_deepcopy(PyObject* self, PyObject*, PyObject*) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    return call_native([&] { return wrap_copy(variable->copy(true)); });
}

PyObject* random_variable_size(PyObject* self, PyObject*) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    if (variable->variant == kVariantFixed) return PyLong_FromLong(1);
    // value_spec is read with an unchecked tuple macro, so a discrete variable must hold a tuple
    // there: three values give 3. Variants other than fixed and discrete fall through to None.
    if (variable->variant == kVariantDiscrete) return PyLong_FromSsize_t(PyTuple_GET_SIZE(variable->value_spec));
    Py_RETURN_NONE;
}

PyObject* random_variable_set_by_cdf(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"cdf", nullptr};
    double cdf = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d:set_by_cdf", (char**)keywords, &cdf)) return nullptr;
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    return variable->set_by_cdf(cdf);
}

PyObject* random_variable_get_type(PyObject* self, void*) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    const char* name = variable->type_name();
    if (!name) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid variable type.");
        return nullptr;
    }
    return PyUnicode_FromString(name);
}

PyObject* random_variable_get_value_spec(PyObject* self, void*) {
    PyRandomVariable* variable = checked_variable(self);
    return variable ? variable->value_spec_dict() : nullptr;
}

// Getters must return a reference that the caller owns, while the variable keeps its own, hence
// the extra count. A null field reads as None in Python.
PyObject* new_reference_or_none(PyObject* object) { return Py_NewRef(object ? object : Py_None); }

PyObject* random_variable_get_name(PyObject* self, void*) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    // An unset name reads as an empty string, not None, which lets __str__ and __repr__ format the
    // result with %U.
    return variable->name ? Py_NewRef(variable->name) : PyUnicode_FromString("");
}

int random_variable_set_name(PyObject* self, PyObject* value, void*) {
    PyRandomVariable* variable = checked_variable(self);
    // Python calls a setter with a null value for a del statement. That must be refused first,
    // because PyUnicode_Check would read through the null pointer.
    if (!variable || refuse_attribute_deletion(value, "name")) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'name' must be a string.");
        return -1;
    }
    variable->set_name(value);
    return 0;
}

PyObject* random_variable_get_parent(PyObject* self, void*) {
    PyRandomVariable* variable = checked_variable(self);
    return variable ? new_reference_or_none(variable->parent) : nullptr;
}

// Deleting the parent detaches the variable, as assigning None does.
int random_variable_set_parent(PyObject* self, PyObject* value, void*) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return -1;
    if (!value) value = Py_None;
    // None passes without the type check since it means no parent; set_parent receives Py_None
    // itself here, never a null pointer.
    if (value != Py_None && !may_parent_random_variables(value)) {
        PyErr_SetString(PyExc_TypeError, "'parent' must be None, or a Component, Technology, or Model instance.");
        return -1;
    }
    variable->set_parent(value);
    return 0;
}

PyObject* random_variable_get_value(PyObject* self, void*) {
    PyRandomVariable* variable = checked_variable(self);
    return variable ? new_reference_or_none(variable->value) : nullptr;
}

PyObject* random_variable_str(PyObject* self) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    Ref name = Ref::steal(random_variable_get_name(self, nullptr));
    if (!name) return nullptr;
    return PyUnicode_FromFormat("%s random variable '%U'", variable->stored_variant_name(), name.get());
}

PyObject* random_variable_repr(PyObject* self) {
    PyRandomVariable* variable = checked_variable(self);
    if (!variable) return nullptr;
    Ref name = Ref::steal(random_variable_get_name(self, nullptr));
    // The dict is built only if the name succeeded, so one check of spec covers both failures and
    // the first exception stays pending.
    Ref spec = Ref::steal(name ? variable->value_spec_dict() : nullptr);
    if (!spec) return nullptr;
    // %R prints the dict through its own repr, so a variable named w reads RandomVariable('w',
    // **{...}), in the form of a constructor call.
    return PyUnicode_FromFormat("RandomVariable('%U', **%R)", name.get(), spec.get());
}

// Only == and != are answered; for ordering, or an object of another type, Python gets
// NotImplemented and may try the other operand.
PyObject* random_variable_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &random_variable_type)) Py_RETURN_NOTIMPLEMENTED;
    PyRandomVariable* a = random_variable_core(self);
    PyRandomVariable* b = random_variable_core(other);
    // Two uninitialized wrappers have null on both sides and compare equal; with only one null the
    // result is unequal and equals is not called. Null is a normal case here, so
    // random_variable_core is used and no exception is raised for it.
    const bool equal = a == b || (a && b && a->equals(*b));
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Functions that take keywords have three parameters, so they are cast through void (*)(void) to
// PyCFunction; the METH_ flags tell Python the real signature and must match it. The null entry
// ends the table.
PyMethodDef random_variable_methods[] = {
    {"__copy__", (PyCFunction)random_variable_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))random_variable_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"size", (PyCFunction)random_variable_size, METH_NOARGS,
     "size($self)\n--\n\nNumber of values this variable can take.\n\nReturns:\n    int | None: 1 for a fixed variable, "
     "the "
     "number of values of a discrete variable, None for continuous distributions."},
    {"set_by_cdf", (PyCFunction)(void (*)(void))random_variable_set_by_cdf, METH_VARARGS | METH_KEYWORDS,
     "set_by_cdf($self, cdf)\n--\n\nSet the current value from a cumulative distribution value.\n\nArgs:\n    cdf: "
     "Value in the range [0, 1].\n\nReturns:\n    The new current value."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef random_variable_getset[] = {
    RINDLE_BASE_GETSETS(RandomVariable),
    {"type", random_variable_get_type, nullptr, "str: Random variable type (read only).", nullptr},
    {"value_spec", random_variable_get_value_spec, nullptr,
     "dict[str, Any]: Keyword arguments that define the value distribution (read only).", nullptr},
    {"name", random_variable_get_name, random_variable_set_name, "str: Random variable name.", nullptr},
    {"parent", random_variable_get_parent, random_variable_set_parent,
     "Component | Model | Technology | None: Random variable parent.", nullptr},
    {"value", random_variable_get_value, nullptr, "object: Current random variable value (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The docstring starts with a signature closed by -- and a blank line, the form from which Python
// fills __text_signature__; changing that layout loses the signature in help().
void setup_random_variable_type(PyTypeObject& type) {
    init_wrapper_type<RandomVariable>(
        type, "tessarindle.monte_carlo.RandomVariable",
        "RandomVariable(name, parent=None, *, value=None, stdev=None, values=None, value_range=None)\n--\n\n"
        "Random variable for Monte Carlo analysis of a parametric object.\n\nArgs:\n    name: Name of the "
        "keyword argument of the parent's parametric function driven by this variable.\n    parent: Component, "
        "Technology or Model that owns the parameter.\n    value: Fixed value, or the mean of a normal "
        "distribution when 'stdev' is given.\n    stdev: Standard deviation of a normal distribution.\n    "
        "values: Discrete set of values, equally probable.\n    value_range: Lower and upper bounds of a "
        "uniform distribution.\n\nExactly one of 'value', 'values' and 'value_range' must be given.");
    type.tp_init = random_variable_init;
    type.tp_methods = random_variable_methods;
    type.tp_getset = random_variable_getset;
    type.tp_richcompare = random_variable_richcompare;
    type.tp_str = random_variable_str;
    type.tp_repr = random_variable_repr;
}

// A namespace-scope object, so its constructor runs during static initialization and gives the
// registry the type and its setup function.
TypeRegistration<RandomVariable> random_variable_registration({.order = 23,
                                                               .attribute = "RandomVariable",
                                                               .type = &random_variable_type,
                                                               .setup = setup_random_variable_type,
                                                               .kind = ObjectKind::RandomVariable});

}  // namespace

}  // namespace rindle::py
