// The layer and hierarchy methods of the Python type Component: dependencies, technology
// replacement, layer remapping and filtering, flattening and clipping.
#include <memory>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/component_flatten.h"
#include "component/layer_remap.h"
#include "core/error_handler.h"
#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_arguments.h"
#include "python/types/component_type.h"
#include "python/types/technology_type.h"

namespace rindle::py {

namespace {

// Copies the native set into a new Python list, so changing that list does not affect the
// component. The order is that of iterating ComponentSet.
PyObject* component_dependencies(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        const ComponentSet dependencies = component->dependencies();
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const std::shared_ptr<Component>& dependency : dependencies) {
            Ref item = Ref::steal(get_component_object(dependency));
            // The list takes its own reference, so `item` can release the one from
            // get_component_object. On failure both Refs clean up and the pending exception is
            // passed on.
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

PyObject* component_detect_dependency_cycle(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* { return get_component_object(component->detect_dependency_cycle()); });
}

// Checks both argument types before touching the component, so a wrong type changes nothing. On
// success it returns the same Python object, which lets calls be chained.
PyObject* component_replace_technology(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"new_technology", "old_technology", nullptr};
    PyObject* new_object = nullptr;
    // Starting from Py_None makes an omitted argument and an explicit None take the same path.
    PyObject* old_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:replace_technology", (char**)keywords, &new_object,
                                     &old_object))
        return nullptr;
    if (!PyObject_TypeCheck(new_object, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'new_technology' must be a Technology.");
        return nullptr;
    }
    if (old_object != Py_None && !PyObject_TypeCheck(old_object, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'old_technology' must be a Technology or None.");
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const std::shared_ptr<Technology> new_technology = technology_from_python(new_object);
    // The type check above proves only the Python type; the object may still hold no Technology,
    // and a null one must not be handed to replace_technology.
    if (!new_technology) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return nullptr;
    }
    const std::shared_ptr<Technology> old_technology =
        old_object == Py_None ? nullptr : technology_from_python(old_object);
    return call_native([&]() -> PyObject* {
        component->replace_technology(new_technology, old_technology);
        return Py_NewRef(self);
    });
}

using RemapOperation = void (*)(Component&, const LayerMapping&, bool);
using FilterOperation = void (*)(Component&, const LayerSet&, bool, bool);

// Shared body of remap_layers and remap_label_layers, which differ only in `operation` and
// `format`. The format must keep the shape "O|p:name": one object, then an optional truth value;
// the name after the colon appears in Python's argument errors. The whole mapping is built before
// `operation` runs, so a bad entry raises with the component unchanged.
PyObject* remap(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, RemapOperation operation) {
    static const char* keywords[] = {"layer_map", "include_dependencies", nullptr};
    PyObject* map_object = nullptr;
    // The "p" format writes an int, so a bool variable would not do here.
    int include_dependencies = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &map_object, &include_dependencies))
        return nullptr;
    // PyDict_Next works only on dict and its subclasses, so other mapping types are refused up
    // front.
    if (!PyDict_Check(map_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'layer_map' must be a dictionary.");
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    LayerMapping mapping;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // Names are resolved against this component's technology, even when the dependencies are to be
    // remapped too.
    const Technology* technology = component->technology.get();
    // Later keys that stand for the same layer (a name and its tuple) replace earlier ones.
    while (PyDict_Next(map_object, &position, &key, &value)) {
        // PyDict_Next hands out borrowed references, so key and value are each wrapped in a Ref
        // before conversion.
        Ref held_key = Ref::borrow(key);
        Ref held_value = Ref::borrow(value);
        Layer source, target;
        // The source is converted first and a failure stops there, so when both sides are bad the
        // error is about the key. The third argument tells parse_layer which side it is
        // converting.
        if (!parse_named_layer(held_key.get(), technology, "layer_map keys", source) ||
            !parse_named_layer(held_value.get(), technology, "layer_map[...]", target))
            return nullptr;
        // Example of the replacement: if "A" names layer (1, 0), then {"A": (2, 0), (1, 0): (3,
        // 0)} ends as the single entry (1, 0) to (3, 0), since a dict is walked in insertion
        // order.
        mapping[source] = target;
    }
    return call_native([&]() -> PyObject* {
        operation(*component, mapping, include_dependencies != 0);
        return Py_NewRef(self);
    });
}

// Shared body of filter_layers and filter_label_layers, built like remap. The format must supply
// an object and a truth value, then an optional truth value, in the order of `keywords`.
PyObject* filter(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, FilterOperation operation) {
    static const char* keywords[] = {"layers", "keep", "include_dependencies", nullptr};
    PyObject* layers_object = nullptr;
    int keep = 0;
    int include_dependencies = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &layers_object, &keep,
                                     &include_dependencies))
        return nullptr;
    // The component is needed before the layers, because parse_layer_set resolves names with its
    // technology.
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    LayerSet layers;
    // The set is complete before `operation` runs, so an invalid item leaves the component as it
    // was. Duplicates, including a name and its numbers, collapse into one entry.
    if (!parse_layer_set(layers_object, *component, "Argument 'layers' must be an iterable of layers.", layers))
        return nullptr;
    return call_native([&]() -> PyObject* {
        operation(*component, layers, keep != 0, include_dependencies != 0);
        // `self` is borrowed from the caller, so returning it requires a new reference.
        return Py_NewRef(self);
    });
}

// The last argument is the native operation of the same name, passed as a function pointer; it
// must match RemapOperation.
PyObject* component_remap_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return remap(self, args, kwargs, "O|p:remap_layers", remap_layers);
}

PyObject* component_remap_label_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return remap(self, args, kwargs, "O|p:remap_label_layers", remap_label_layers);
}

PyObject* component_filter_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    // In "Op|p" the flag `keep` stands before the bar and is therefore required:
    // filter_layers(layers) without it is a TypeError, while include_dependencies defaults to
    // false.
    return filter(self, args, kwargs, "Op|p:filter_layers", filter_layers);
}

PyObject* component_filter_label_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return filter(self, args, kwargs, "Op|p:filter_label_layers", filter_label_layers);
}

// Works on the component in place and returns the same Python object. Problems collected in the
// ErrorHandler are turned into a Python exception before success is reported.
PyObject* component_flatten(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        flatten_component(*component, error);
        if (report_error_handler(error)) return nullptr;
        return Py_NewRef(self);
    });
}

// Reads the two corners as floating-point values in microns, converts them to integer units and
// clips the component in place to the box they span. Argument errors are raised before the
// component is fetched.
PyObject* component_set_bounds(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"bounds", nullptr};
    PyObject* bounds_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_bounds", (char**)keywords, &bounds_object)) return nullptr;
    const std::vector<Vector2d> points = parse_point_sequence(bounds_object, "bounds", true);
    // This has to come before the size test: a failed parse would otherwise have its own exception
    // replaced by the message about the number of points.
    if (PyErr_Occurred()) return nullptr;
    // The code below reads corners[0] and corners[1], so exactly two points must be present.
    if (points.size() != 2) {
        PyErr_Format(PyExc_TypeError, "'bounds' must be a sequence of exactly 2 points, %zu found.", points.size());
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        const std::vector<Vector2i> corners = scale_points_to_integers(points, kUnitsPerMicron);
        // Starting at one corner and expanding to the other makes their order irrelevant: (5, 0)
        // and (1, 3) give the same box as (1, 0) and (5, 3), spanning 1 to 5 in x and 0 to 3 in y.
        Box2i box(corners[0], corners[0]);
        box.expand(corners[1]);
        ErrorHandler error;
        set_component_bounds(*component, box, error);
        if (report_error_handler(error)) return nullptr;
        return Py_NewRef(self);
    });
}

// Adds these functions to component_type. Entries marked METH_NOARGS have the plain two-parameter
// signature and need no cast; the others take keywords and are cast. Flag and signature must
// change together, because the cast hides a mismatch from the compiler.
MethodRegistration component_geometry_method_registration(
    &component_type,
    {
        PyMethodDef{"dependencies", component_dependencies, METH_NOARGS,
                    "dependencies($self)\n--\n\nEvery component reachable through references, each once.\n\nReturns:\n"
                    "    list[Component]: List of components."},
        PyMethodDef{"detect_dependency_cycle", component_detect_dependency_cycle, METH_NOARGS,
                    "detect_dependency_cycle($self)\n--\n\nA component of this hierarchy that depends on itself.\n\n"
                    "Returns:\n    Component | None: Component or None."},
        PyMethodDef{
            "replace_technology", (PyCFunction)(void (*)(void))component_replace_technology,
            METH_VARARGS | METH_KEYWORDS,
            "replace_technology($self, new_technology, old_technology=None)\n--\n\nReplace the technology of "
            "this component and its dependencies.\n\nArgs:\n    new_technology (Technology): Technology to use.\n"
            "    old_technology (Technology): If set, only components using this technology are changed.\n\n"
            "Returns:\n    This component."},
        PyMethodDef{"remap_layers", (PyCFunction)(void (*)(void))component_remap_layers, METH_VARARGS | METH_KEYWORDS,
                    "remap_layers($self, layer_map, include_dependencies=False)\n--\n\nMove structures to other "
                    "layers.\n\nArgs:\n    layer_map (Mapping[tuple[int, int] | str, tuple[int, int] | str]): "
                    "Dictionary from current to new layers.\n    "
                    "include_dependencies: If "
                    "set, remap the components below this one too.\n\nReturns:\n    This component."},
        PyMethodDef{"filter_layers", (PyCFunction)(void (*)(void))component_filter_layers, METH_VARARGS | METH_KEYWORDS,
                    "filter_layers($self, layers, keep, include_dependencies=False)\n--\n\nKeep or remove structure "
                    "layers.\n\nArgs:\n    layers (Iterable[tuple[int, int] | str]): Iterable of layers.\n    keep "
                    "(bool): If set, keep only these layers; "
                    "otherwise remove them.\n    include_dependencies: If set, filter the components below this "
                    "one too.\n\nReturns:\n    This component."},
        PyMethodDef{"remap_label_layers", (PyCFunction)(void (*)(void))component_remap_label_layers,
                    METH_VARARGS | METH_KEYWORDS,
                    "remap_label_layers($self, layer_map, include_dependencies=False)\n--\n\nMove labels to other "
                    "layers.\n\nReturns:\n    This component."},
        PyMethodDef{"filter_label_layers", (PyCFunction)(void (*)(void))component_filter_label_layers,
                    METH_VARARGS | METH_KEYWORDS,
                    "filter_label_layers($self, layers, keep, include_dependencies=False)\n--\n\nKeep or remove label "
                    "layers.\n\nReturns:\n    This component."},
        PyMethodDef{"flatten", component_flatten, METH_NOARGS,
                    "flatten($self)\n--\n\nReplace all references by the structures and labels they "
                    "place.\n\nReturns:\n    This component."},
        PyMethodDef{"set_bounds", (PyCFunction)(void (*)(void))component_set_bounds, METH_VARARGS | METH_KEYWORDS,
                    "set_bounds($self, bounds)\n--\n\nClip the contents of this component to a box.\n\nArgs:\n    "
                    "bounds (ArrayLike): Two opposite corners of the box.\n\nReturns:\n    This component."},
    });

}  // namespace

}  // namespace rindle::py
