/*
 * Turns Python arguments into native layers, layer pairs and component sets. parse_named_layer
 * converts one layer, and the layer set and pair parsers call it for each layer they meet. The
 * three iterable parsers insert into `out` as they go, so after a false return it may already hold
 * the earlier items and should be dropped. They also rely on the Python error state being clear on
 * entry, because a pending exception is what they test to decide between success and failure.
 */
#include "python/types/component_arguments.h"

#include <optional>
#include <string>

#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/support/technology_names.h"
#include "python/types/component_type.h"

namespace rindle::py {

bool parse_named_layer(PyObject* object, const Technology* technology, const char* name, Layer& out) {
    // Only a str needs the technology; a layer given as numbers still converts when `technology`
    // is null.
    if (!technology && PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_RuntimeError, kNoTechnologyForNames);
        return false;
    }
    out = parse_layer(object, technology, name, true);
    // parse_layer returns a Layer by value, so the pending exception is the only sign that it
    // failed.
    return !PyErr_Occurred();
}

bool parse_layer_set(PyObject* object, const Component& component, const char* not_iterable,
                     std::unordered_set<Layer>& out) {
    // A str is itself iterable: without this check "AB" would be read as the two layer names "A"
    // and "B".
    if (PyUnicode_Check(object)) return refuse_single_layer_text(object);
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError, not_iterable);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Layer layer;
        if (!parse_named_layer(item.get(), component.technology.get(), "", layer)) {
            // This condition repeats the one in parse_named_layer, so its message about the
            // missing technology is kept. Other errors are cleared and replaced: a str gets a
            // message about that name, anything else gets kLayerItems.
            if (!component.technology && PyUnicode_Check(item.get())) return false;
            PyErr_Clear();
            if (PyUnicode_Check(item.get()))
                return refuse_technology_name(PyExc_RuntimeError, kLayersLead, item.get(), component.technology.get(),
                                              TechnologyTable::Layers);
            PyErr_SetString(PyExc_RuntimeError, kLayerItems);
            return false;
        }
        out.insert(layer);
    }
    // PyIter_Next returns null both at the end and when the iterator raises; only the error state
    // tells them apart.
    return !PyErr_Occurred();
}

bool parse_layer_pairs(PyObject* object, const Technology* technology, const char* name, LayerPairSet& out) {
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of layer pairs.", name);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PySequence_Check(item.get()) || PySequence_Size(item.get()) != 2) {
            // PySequence_Size returns -1 with its own exception on failure, which is dropped here
            // in favour of the message about pairs.
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "All items in '%s' must contain exactly 2 layers.", name);
            return false;
        }
        Layer layers[2];
        for (Py_ssize_t i = 0; i < 2; ++i) {
            Ref member = Ref::steal(PySequence_GetItem(item.get(), i));
            if (!member || !parse_named_layer(member.get(), technology, name, layers[i])) return false;
        }
        // Compared after conversion, so a layer name paired with the numbers it stands for is
        // refused as well.
        if (layers[0] == layers[1]) {
            PyErr_SetString(PyExc_ValueError,
                            "A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead.");
            return false;
        }
        // With a fixed order the set merges mirrored pairs: ((3, 0), (1, 0)) and ((1, 0), (3, 0))
        // are both stored as ((1, 0), (3, 0)).
        out.insert(layers[1] < layers[0] ? LayerPair{layers[1], layers[0]} : LayerPair{layers[0], layers[1]});
    }
    return !PyErr_Occurred();
}

bool parse_component_set(PyObject* object, const Component& component, const char* name, ComponentSet& out) {
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of Component instances or names.", name);
        return false;
    }
    // Computed on the first name and kept for the rest of the call.
    std::optional<ComponentSet> dependencies;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        // An instance is taken as it is, without checking that it is among the dependencies; only
        // names are looked up there.
        if (is_component_object(item.get())) {
            std::shared_ptr<Component> member = held_component(item.get());
            if (!member) return false;
            out.insert(std::move(member));
        } else if (PyUnicode_Check(item.get())) {
            std::string text;
            if (!str_text(item.get(), text)) return false;
            if (!dependencies) dependencies = component.dependencies();
            bool matched = false;
            for (const std::shared_ptr<Component>& dependency : *dependencies) {
                if (dependency && dependency->name == text) {
                    out.insert(dependency);
                    matched = true;
                }
            }
            if (!matched) {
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

}  // namespace rindle::py
