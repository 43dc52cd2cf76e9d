/*
 * Gives several separate Python types the same three attributes by keeping a table of host types,
 * each with a function that reaches the parametric-data pointer inside an instance. The getters
 * and setters all start with get_parametric_data, which finds the table row, calls its slot and
 * makes the data object when there is none, so even a read can create it. They then read or
 * replace the members of that object. A type must be registered before the attributes are used on
 * its instances.
 */
#include "python/values/parametric_attributes.h"

#include <algorithm>
#include <vector>

#include "python/support/python_ref.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_random_variable.h"

namespace rindle::py {

namespace {

// One row of the host table; `order` fixes its place in the search done by find_host.
struct ParametricHost {
    int order;
    PyTypeObject* type;
    bool parents_random_variables;
    ParametricSlot slot;
};

// The table is a function-local static, so it is built on the first call. Registrations that run
// during static initialisation of other source files therefore find it ready, whatever order those
// files start in.
std::vector<ParametricHost>& hosts() {
    static std::vector<ParametricHost> registered;
    return registered;
}

// The first matching row wins. The type check accepts subclasses, so an instance of a Python
// subclass finds the row of its base type. A miss returns null without setting an exception, which
// leaves the caller to decide whether it is an error.
const ParametricHost* find_host(PyObject* object) {
    for (const auto& host : hosts())
        if (PyObject_TypeCheck(object, host.type)) return &host;
    return nullptr;
}

// The core variable of an item of a random-variable list; TypeError `message` for other items.
PyRandomVariable* variable_item(PyObject* item, const char* message) {
    if (!PyObject_TypeCheck(item, &random_variable_type)) {
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    // Passing the type check does not prove that the instance has a core variable, so null is
    // reported separately.
    PyRandomVariable* variable = random_variable_core(item);
    if (!variable) PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
    return variable;
}

}  // namespace

void register_parametric_host(int order, PyTypeObject* type, bool parents_random_variables, ParametricSlot slot) {
    auto& registered = hosts();
    // upper_bound keeps the table sorted, which the next registration relies on. With orders 1 and
    // 3 stored, 2 goes between them, and a second 3 goes after the first.
    auto position = std::upper_bound(registered.begin(), registered.end(), order,
                                     [](int o, const ParametricHost& host) { return o < host.order; });
    registered.insert(position, ParametricHost{order, type, parents_random_variables, slot});
}

bool may_parent_random_variables(PyObject* object) {
    const ParametricHost* host = find_host(object);
    return host && host->parents_random_variables;
}

std::shared_ptr<PyParametricData> get_parametric_data(PyObject* host_object) {
    const ParametricHost* host = find_host(host_object);
    if (!host) {
        PyErr_SetString(PyExc_RuntimeError, "Object does not support parametric data.");
        return nullptr;
    }
    std::shared_ptr<ParametricData>* slot = host->slot(host_object);
    if (!slot) return nullptr;
    // The cast gives null both for an empty member and for data of another class. Either way a new
    // empty object is stored through the slot, so later calls on this host find the same one.
    auto data = std::dynamic_pointer_cast<PyParametricData>(*slot);
    if (!data) {
        data = std::make_shared<PyParametricData>();
        *slot = data;
    }
    return data;
}

PyObject* random_variables_from_iterable(PyObject* value) {
    if (!value || value == Py_None) return nullptr;
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    Ref iterator = Ref::steal(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError,
                        "Value assigned to 'random_variables' must be an iterable of RandomVariable instances.");
        return nullptr;
    }
    // PyIter_Next returns null at the end and also on an error, so the loop stops for both and the
    // check after it tells them apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        PyRandomVariable* variable =
            variable_item(item.get(), "Items in 'random_variables' must be instances of RandomVariable.");
        if (!variable) return nullptr;
        variable->set_parent(nullptr);
        if (PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    // An empty list becomes null, so "no variables" is stored in one way only. Callers must look
    // at PyErr_Occurred to tell this from a failure.
    if (PyErr_Occurred() || PyList_GET_SIZE(list.get()) == 0) return nullptr;
    return list.release();
}

PyObject* get_parametric_function(PyObject* host, void*) {
    auto data = get_parametric_data(host);
    if (!data) return nullptr;
    return Py_NewRef(data->function ? data->function : Py_None);
}

// Deleting the attribute is the same as assigning None.
int set_parametric_function(PyObject* host, PyObject* value, void*) {
    auto data = get_parametric_data(host);
    if (!data) return -1;
    if (!value || value == Py_None) {
        data->set_function(nullptr);
        return 0;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'parametric_function' must be a string or None.");
        return -1;
    }
    data->set_function(value);
    return 0;
}

PyObject* get_parametric_kwargs(PyObject* host, void*) {
    auto data = get_parametric_data(host);
    if (!data) return nullptr;
    // Stored arguments are returned as the same dict, so changes to it reach the host. The empty
    // dict made when nothing is stored is not kept, and changes to that one are lost.
    return data->kwargs ? Py_NewRef(data->kwargs) : PyDict_New();
}

// A refused value leaves no keyword arguments stored.
int set_parametric_kwargs(PyObject* host, PyObject* value, void*) {
    auto data = get_parametric_data(host);
    if (!data) return -1;
    data->set_kwargs(nullptr);
    if (!value || value == Py_None) return 0;
    if (!PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Value assigned to 'parametric_kwargs' must be a dictionary.");
        return -1;
    }
    data->set_kwargs(value);
    return 0;
}

// Reading the list makes the host the parent of each variable in it.
PyObject* get_random_variables(PyObject* host, void*) {
    auto data = get_parametric_data(host);
    if (!data) return nullptr;
    if (!data->random_variables) return PyList_New(0);
    // The getter hands out the stored list itself, so Python code may have put other objects in it
    // since it was assigned. That is why each item is checked again here.
    if (PyList_Check(data->random_variables)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(data->random_variables); ++i) {
            PyObject* item = PyList_GET_ITEM(data->random_variables, i);
            if (!PyObject_TypeCheck(item, &random_variable_type)) {
                PyErr_Format(PyExc_TypeError, "Item 'random_variables[%zd]' is not a RandomVariable instance.", i);
                return nullptr;
            }
            PyRandomVariable* variable = random_variable_core(item);
            if (variable && variable->parent != host) variable->set_parent(host);
        }
    }
    return Py_NewRef(data->random_variables);
}

// A refused value leaves no random variables stored.
int set_random_variables(PyObject* host, PyObject* value, void*) {
    auto data = get_parametric_data(host);
    if (!data) return -1;
    data->set_random_variables(nullptr);
    // The member takes over the new reference directly. Null for None, an empty iterable or a
    // failure leaves it empty, so only the exception state decides the result.
    data->random_variables = random_variables_from_iterable(value);
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace rindle::py
