// Parametric technologies: the parametric attributes' host entry, Technology.update, and the
// values that older files store as a technology's keyword argument.
#include "python/support/python.h"

#include "python/support/module_state.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/wrapper.h"
#include "python/types/technology_type.h"
#include "python/values/parametric_attributes.h"
#include "python/values/parametric_update.h"
#include "python/values/py_parametric_data.h"

namespace rindle::py {

namespace {

// Gives the address of the smart pointer inside the technology, not the data it holds, so a caller
// can replace the data in place. The address is valid only while the technology lives.
std::shared_ptr<ParametricData>* technology_parametric_slot(PyObject* self) {
    Technology* technology = checked_core<Technology>(self);
    return technology ? &technology->parametric_data : nullptr;
}

ParametricHostRegistration host_registration(kParametricHostTechnology, &technology_type, true,
                                             technology_parametric_slot);

}  // namespace

PyObject* legacy_stored_value(const std::shared_ptr<BaseType>& object) {
    auto technology = std::dynamic_pointer_cast<Technology>(object);
    // Either cast yields null for an object of another type, so a mismatch ends in the plain
    // return below with no exception set.
    auto data = technology ? std::dynamic_pointer_cast<PyParametricData>(technology->parametric_data) : nullptr;
    if (!data || !data->kwargs || !PyDict_Check(data->kwargs)) return nullptr;
    // PyDict_GetItemString only lends its result, so the caller's reference is added here;
    // Py_XNewRef passes a null through.
    return Py_XNewRef(PyDict_GetItemString(data->kwargs, ""));
}

// The function is looked up only in the module's own technology registry: nothing named by
// stored data is ever imported.
PyObject* technology_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!checked_core<Technology>(self)) return nullptr;
    // An owning copy, because the registered function runs arbitrary Python code and the
    // technology must still exist when its contents are exchanged.
    std::shared_ptr<Technology> technology = core_of<Technology>(self);
    PyObject* registry = module_state.technology_registry;
    if (!registry || !PyDict_Check(registry)) {
        PyErr_SetString(PyExc_RuntimeError, "Technology registry is invalid.");
        return nullptr;
    }
    auto data = std::dynamic_pointer_cast<PyParametricData>(technology->parametric_data);
    if (!data || !data->function || !data->kwargs || !PyDict_Check(data->kwargs)) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in technology.");
        return nullptr;
    }
    // Null means a missing key or a failed lookup. Only the first has no exception yet, so a
    // lookup error is kept as it is.
    Ref function = Ref::borrow(PyDict_GetItemWithError(registry, data->function));
    if (!function) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Parametric technology function not found in technology registry.");
        return nullptr;
    }
    Ref name = Ref::borrow(data->function);
    Ref call_kwargs = Ref::steal(updated_parametric_kwargs(data->kwargs, kwargs));
    if (!call_kwargs) return nullptr;
    Ref result = Ref::steal(PyObject_Call(function.get(), args, call_kwargs.get()));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), &technology_type)) return refuse_parametric_result(name.get(), "Technology");
    // A Technology instance may still have no core. That comes back null without an exception, so
    // one is set here.
    std::shared_ptr<Technology> made = technology_from_python(result.get());
    if (!made) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        // The core object keeps its identity and only its contents change, so whoever shares it
        // sees the update.
        technology->exchange_contents(*made);
        return Py_NewRef(self);
    });
}

}  // namespace rindle::py
