/*
 * Turns the keyword objects of a connectivity extraction into an ExtractionOptions record. It
 * first takes hold of the component and insists on a technology, because the layer parsers are
 * given that technology. The arguments are then handled one after another, and the first failure
 * ends the call with false, so options may be partly filled and is of use only after true.
 */
#include "python/types/extraction_arguments.h"

#include <memory>
#include <set>

#include "component/component.h"
#include "python/support/convert.h"
#include "python/types/component_arguments.h"
#include "python/types/component_type.h"
#include "technology/technology.h"

namespace rindle::py {

namespace {

// True for a real value: both an omitted keyword (null) and an explicit None count as not given.
bool extraction_arguments_given(PyObject* value) { return value && value != Py_None; }

}  // namespace

bool parse_extraction_options(PyObject* component_object, PyObject* conductive_layers, PyObject* connected_layers,
                              PyObject* device_layers, PyObject* excluded_layers, PyObject* excluded_layer_connections,
                              int connect_by_abutment, PyObject* black_boxes, PyObject* conductive_components,
                              ExtractionOptions& options) {
    // Kept in a local for the whole call, since the component is still dereferenced by the last
    // two parsers.
    const auto component = held_component(component_object);
    if (!component) return false;
    const Technology* technology = component->technology.get();
    if (!technology) {
        PyErr_SetString(PyExc_RuntimeError, "Connectivity extraction requires a component technology.");
        return false;
    }
    // emplace() engages the optional before parsing, so an empty list gives a present but empty
    // set, which differs from the absent value left by None.
    if (extraction_arguments_given(conductive_layers) &&
        !parse_layer_list(conductive_layers, technology, "conductive_layers", options.conductive_layers.emplace()))
        return false;
    if (extraction_arguments_given(connected_layers) &&
        !parse_layer_pairs(connected_layers, technology, "connected_layers", options.connected_layers.emplace()))
        return false;
    if (extraction_arguments_given(device_layers) &&
        !parse_layer_list(device_layers, technology, "device_layers", options.device_layers.emplace()))
        return false;
    // Just null is skipped from here on; None is handed to the parser like other values.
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
