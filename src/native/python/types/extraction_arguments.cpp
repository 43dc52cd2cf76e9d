#include "python/types/extraction_arguments.h"

#include <memory>
#include <set>
#include <string>

#include "component/component.h"
#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/component_type.h"
#include "technology/technology.h"

namespace rindle::py {

namespace {

// Stand-ins for the shared layer-pair and component-set converters of the component methods.
bool parse_layer_pairs(PyObject* object, const Technology* technology, const char* name, std::set<LayerPair>& out) {
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of layer pairs.", name);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PySequence_Check(item.get()) || PySequence_Size(item.get()) != 2) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "All items in '%s' must contain exactly 2 layers.", name);
            return false;
        }
        Layer layers[2];
        for (Py_ssize_t i = 0; i < 2; ++i) {
            Ref layer = Ref::steal(PySequence_GetItem(item.get(), i));
            if (!layer) return false;
            layers[i] = parse_layer(layer.get(), technology, name, true);
            if (PyErr_Occurred()) return false;
        }
        LayerPair pair;
        if (!make_layer_pair(layers[0], layers[1], pair)) {
            PyErr_SetString(PyExc_ValueError,
                            "A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead.");
            return false;
        }
        out.insert(pair);
    }
    return !PyErr_Occurred();
}

bool parse_component_set(PyObject* object, const Component& component, const char* name, ComponentSet& out) {
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of Component instances or names.", name);
        return false;
    }
    bool have_dependencies = false;
    ComponentSet dependencies;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (is_component_object(item.get())) {
            auto held = held_component(item.get());
            if (!held) return false;
            out.insert(std::move(held));
        } else if (PyUnicode_Check(item.get())) {
            std::string text;
            if (!str_text(item.get(), text)) return false;
            if (!have_dependencies) {
                dependencies = component.dependencies();
                have_dependencies = true;
            }
            bool found = false;
            for (const auto& dependency : dependencies)
                if (dependency->name == text) {
                    out.insert(dependency);
                    found = true;
                }
            if (!found) {
                PyErr_Format(PyExc_ValueError, "Argument '%s' names no component '%s'.", name, text.c_str());
                return false;
            }
        } else {
            PyErr_Format(PyExc_TypeError, "All items in '%s' must be Component instances or names.", name);
            return false;
        }
    }
    return !PyErr_Occurred();
}

bool given(PyObject* value) { return value && value != Py_None; }

}  // namespace

bool parse_extraction_options(PyObject* component_object, PyObject* conductive_layers, PyObject* connected_layers,
                              PyObject* device_layers, PyObject* excluded_layers, PyObject* excluded_layer_connections,
                              int connect_by_abutment, PyObject* black_boxes, PyObject* conductive_components,
                              ExtractionOptions& options) {
    const auto component = held_component(component_object);
    if (!component) return false;
    const Technology* technology = component->technology.get();
    if (!technology) {
        PyErr_SetString(PyExc_RuntimeError, "Connectivity extraction requires a component technology.");
        return false;
    }
    if (given(conductive_layers) &&
        !parse_layer_list(conductive_layers, technology, "conductive_layers", options.conductive_layers.emplace()))
        return false;
    if (given(connected_layers) &&
        !parse_layer_pairs(connected_layers, technology, "connected_layers", options.connected_layers.emplace()))
        return false;
    if (given(device_layers) &&
        !parse_layer_list(device_layers, technology, "device_layers", options.device_layers.emplace()))
        return false;
    if (excluded_layers && !parse_layer_list(excluded_layers, technology, "excluded_layers", options.excluded_layers))
        return false;
    if (excluded_layer_connections &&
        !parse_layer_pairs(excluded_layer_connections, technology, "excluded_layer_connections",
                           options.excluded_layer_connections))
        return false;
    options.connect_by_abutment = connect_by_abutment != 0;
    if (black_boxes && !parse_component_set(black_boxes, *component, "black_boxes", options.black_boxes)) return false;
    if (conductive_components &&
        !parse_component_set(conductive_components, *component, "conductive_components", options.conductive_components))
        return false;
    return true;
}

}  // namespace rindle::py
