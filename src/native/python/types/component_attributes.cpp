/*
 * Implements equality, indexing by name and the active model getters for Python components. Each
 * function first gets a shared_ptr from held_component, which keeps the native component alive for
 * the rest of the call, and gives up when it is null. Where several answers are possible the
 * result is collapsed: indexing unwraps a single match, and the getters return one value when the
 * optical and electrical sides agree and a dict keyed by side when they do not.
 */
#include "python/types/component_attributes.h"

#include <memory>
#include <string>

#include "component/component.h"
#include "component/component_equality.h"
#include "python/support/convert.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/types/component_type.h"
#include "python/types/port_object_links.h"
#include "python/types/terminal_type.h"
#include "python/values/py_model.h"

namespace rindle::py {

namespace {

PyObject* model_object(const std::shared_ptr<Model>& model) { return get_any_model_object(model); }

// An active name may have no entry in `models`; the name getter uses this test to leave such names
// out.
bool names_model(const Component& component, const std::string& name) { return component.models.count(name) != 0; }

}  // namespace

PyObject* component_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !is_component_object(other)) Py_RETURN_NOTIMPLEMENTED;
    std::shared_ptr<Component> a = held_component(self);
    if (!a) return nullptr;
    std::shared_ptr<Component> b = held_component(other);
    if (!b) return nullptr;
    // Comparing the result with (op == Py_EQ) serves both operators: for equal components == gives
    // true == true, so True, and != gives true == false, so False.
    return call_native([&]() -> PyObject* { return PyBool_FromLong(components_equal(*a, *b) == (op == Py_EQ)); });
}

PyObject* component_subscript(PyObject* self, PyObject* key) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Indexing key must be a port or terminal name string.");
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    std::string name;
    if (!str_text(key, name)) return nullptr;
    // The three maps are searched independently in the order port, 3D port, terminal, which is
    // also the order of a returned list. A missing name raises no KeyError.
    return call_native([&]() -> PyObject* {
        Ref matches = Ref::steal(PyList_New(0));
        if (!matches) return nullptr;
        // PyList_Append takes its own reference, so the one returned by the getter is released
        // through Ref. A null item reports failure, with the getter's exception still pending.
        auto add = [&](PyObject* item) { return item && PyList_Append(matches.get(), Ref::steal(item).get()) == 0; };
        if (auto port = component->ports.find(name); port != component->ports.end())
            if (!add(get_port_object(port->second))) return nullptr;
        if (auto port = component->ports_3d.find(name); port != component->ports_3d.end())
            if (!add(get_port3d_object(port->second))) return nullptr;
        if (auto terminal = component->terminals.find(name); terminal != component->terminals.end())
            if (!add(get_terminal_object(terminal->second))) return nullptr;
        // The list owns its item and dies with `matches`, so the single match needs a reference of
        // its own before it is returned.
        if (PyList_GET_SIZE(matches.get()) == 1) return Py_NewRef(PyList_GET_ITEM(matches.get(), 0));
        return matches.release();
    });
}

PyObject* component_get_active_model(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const std::shared_ptr<Model> optical = component->active_model(false);
    const std::shared_ptr<Model> electrical = component->active_model(true);
    if (!optical && !electrical) Py_RETURN_NONE;
    // This compares pointers: two separate models with the same contents still give a dict.
    if (optical == electrical) return model_object(optical);
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    if (optical && !dict_set_item_steal(result.get(), "optical", model_object(optical))) return nullptr;
    if (electrical && !dict_set_item_steal(result.get(), "electrical", model_object(electrical))) return nullptr;
    return result.release();
}

PyObject* component_get_active_model_name(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const std::string& optical = component->active_optical_model_name;
    const std::string& electrical = component->active_electrical_model_name;
    // Here the names are compared, not the models. Equal names give one str, or None when no model
    // has that name; different names give a dict holding just those found in `models`, so it can
    // have fewer than two keys.
    if (optical == electrical) {
        if (!names_model(*component, optical)) Py_RETURN_NONE;
        return text_to_str(optical);
    }
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    if (names_model(*component, optical) && !dict_set_item_steal(result.get(), "optical", text_to_str(optical)))
        return nullptr;
    if (names_model(*component, electrical) &&
        !dict_set_item_steal(result.get(), "electrical", text_to_str(electrical)))
        return nullptr;
    return result.release();
}

}  // namespace rindle::py
