/*
 * Calls a parametric component's registered Python function again, either to take over what it
 * builds or only to compare with it. Both paths read the function's name and stored keyword
 * arguments from the component's parametric data and look the name up in the registry dictionary
 * of module_state. The update path then merges in the caller's keyword arguments, checks the
 * result and swaps contents, so the component object itself stays. The comparison path uses the
 * stored arguments unchanged and answers true or false.
 */
#include "python/types/component_update.h"

#include "component/component_equality.h"
#include "component/transformed_component.h"
#include "python/support/module_state.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"
#include "python/values/parametric_update.h"
#include "python/values/py_parametric_data.h"

namespace rindle::py {

namespace {

// The component's Python parametric data when it names a function and holds keyword arguments.
std::shared_ptr<PyParametricData> usable_data(const Component& component) {
    // The cast gives null for absent data and for data of another kind alike. No Python exception
    // is set here, so each caller decides whether that is an error.
    auto data = std::dynamic_pointer_cast<PyParametricData>(component.parametric_data);
    if (!data || !data->function || !data->kwargs || !PyDict_Check(data->kwargs)) return nullptr;
    return data;
}

// The registered function of that name (borrowed); null, with an exception only when the lookup
// itself failed, when there is none. Nothing named by stored data is ever imported.
PyObject* registered_function(PyObject* name) {
    PyObject* registry = module_state.component_registry;
    if (!registry || !PyDict_Check(registry)) return nullptr;
    // A missing key gives null without an exception, while a failed hash or comparison gives null
    // with one. Callers tell the two apart with PyErr_Occurred.
    return PyDict_GetItemWithError(registry, name);
}

}  // namespace

// A weaker test than usable_data: neither the keyword arguments nor the registry is looked at, so
// true does not promise that an update will succeed.
bool has_parametric_function(const Component& component) {
    auto data = std::dynamic_pointer_cast<PyParametricData>(component.parametric_data);
    return data && data->function;
}

// Hands out the stored dictionary itself and not a copy, so a change made through the result
// reaches the component's stored arguments.
PyObject* component_parametric_kwargs(const Component& component) {
    auto data = std::dynamic_pointer_cast<PyParametricData>(component.parametric_data);
    if (data && data->kwargs) return Py_NewRef(data->kwargs);
    return PyDict_New();
}

PyObject* component_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    PyObject* registry = module_state.component_registry;
    if (!registry || !PyDict_Check(registry)) {
        PyErr_SetString(PyExc_RuntimeError, "Component registry is invalid.");
        return nullptr;
    }
    std::shared_ptr<PyParametricData> data = usable_data(*component);
    if (!data) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in component.");
        return nullptr;
    }
    // Held: the call below may replace the component's parametric data.
    Ref name = Ref::borrow(data->function);
    Ref function = Ref::borrow(registered_function(name.get()));
    if (!function) {
        // A lookup that failed has already set its own exception, which is kept; only a plain miss
        // gets this message.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Parametric component function not found in component registry.");
        return nullptr;
    }
    // With stored arguments width=1, length=5 and a call update(width=2), the function receives
    // width=2, length=5.
    Ref call_kwargs = Ref::steal(updated_parametric_kwargs(data->kwargs, kwargs));
    if (!call_kwargs) return nullptr;
    Ref result = Ref::steal(PyObject_Call(function.get(), args, call_kwargs.get()));
    if (!result) return nullptr;
    // A registered function can return any object, so the type is checked before the result is
    // read as a Component.
    if (!is_component_object(result.get())) { return refuse_parametric_result(name.get(), "Component"); }
    std::shared_ptr<Component> made = held_component(result.get());
    if (!made) return nullptr;
    return call_native([&]() -> PyObject* {
        // Taking contents that place this very component would make it contain itself.
        if (made != component && component->would_create_cycle(made.get())) {
            PyErr_SetString(PyExc_RuntimeError, "Updated component would create a dependency cycle.");
            return nullptr;
        }
        // Copied before the swap, because the component's own fields then hold what the function's
        // result brought.
        const std::string optical = component->active_optical_model_name;
        const std::string electrical = component->active_electrical_model_name;
        swap_component_contents(*component, *made);
        result = Ref();
        made.reset();
        // The earlier choice is kept only if the new contents still have a model of that name.
        // With "A" active before and a rebuilt component offering "A" and "B", "A" is active
        // again; if it offers only "B", the name set by the function stays.
        if (component->models.count(optical)) component->active_optical_model_name = optical;
        if (component->models.count(electrical)) component->active_electrical_model_name = electrical;
        return Py_NewRef(self);
    });
}

bool parametric_component_unmodified(const std::shared_ptr<Component>& component, PyObject* args) {
    std::shared_ptr<PyParametricData> data = usable_data(*component);
    if (!data) return false;
    Ref kwargs = Ref::borrow(data->kwargs);
    Ref function = Ref::borrow(registered_function(data->function));
    if (!function) {
        // Clears a failed lookup's exception, so an unregistered name and a failed lookup both
        // read as a plain false.
        PyErr_Clear();
        return false;
    }
    Ref result = Ref::steal(PyObject_Call(function.get(), args, kwargs.get()));
    if (!result || !is_component_object(result.get())) return false;
    std::shared_ptr<Component> made = core_of<Component>(result.get());
    if (!made) return false;
    return call_native_or(false, [&] {
        // The names are written to the function's result, which leaves the component being checked
        // as it was.
        if (made != component) {
            // A switch of the active model alone is no modification.
            made->active_optical_model_name = component->active_optical_model_name;
            made->active_electrical_model_name = component->active_electrical_model_name;
        }
        return components_equal(*component, *made, ConnectionEnds::ByPosition);
    });
}

// The flags must match the three-argument signature: METH_KEYWORDS makes Python pass the keyword
// dictionary as well, and the cast through void (*)(void) only fits the function into the table's
// field type.
MethodRegistration component_update_method_registration(
    &component_type,
    {
        PyMethodDef{"update", (PyCFunction)(void (*)(void))component_update, METH_VARARGS | METH_KEYWORDS,
                    "update($self, *args, **kwargs)\n--\n\nRebuild this parametric component with updated "
                    "arguments.\n\nPositional arguments are passed to the component's parametric function; keyword "
                    "arguments update the stored ones. The component keeps its identity: references to it see "
                    "the new contents.\n\nReturns:\n    This component."},
    });

}  // namespace rindle::py
