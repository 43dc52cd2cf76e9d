/*
 * Answers Python queries about a component's geometry: bounds, center, size, convex hull,
 * structures, labels, layers and cross-section profiles. The methods parse arguments and take the
 * component from `self` first, then do the measuring or collecting inside call_native. Native
 * steps that can fail write to a status record, which is checked before a result is built. Center
 * and size share one template, as do the structure and label listings, with the differing parts
 * passed as parameters. Lengths are handled as integer units inside and scaled to microns for
 * bounds, center and size.
 */
#include "python/types/component_query_methods.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/component_queries.h"
#include "component/placed_contents.h"
#include "core/error_handler.h"
#include "core/units.h"
#include "core/vector.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/types/component_arguments.h"
#include "python/types/component_type.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

namespace {

constexpr const char* kLayersType = "Argument 'layers' must be an iterable of layers or None.";
constexpr const char* kSkipType = "Argument 'skip_components' must be an iterable of components or names.";
constexpr const char* kSkipItems = "All 'skip_components' items must be a Component instance or a string.";

// The layer filter of a `layers` argument; false with an exception pending. None leaves `has_filter` false; an
// empty iterable is a filter that keeps nothing.
bool parse_layer_filter(PyObject* object, const Component& component, LayerFilter& filter, bool& has_filter) {
    has_filter = object != Py_None;
    // None succeeds without touching `filter`. Callers must then pass a null filter, because the
    // empty one would keep no layer.
    return !has_filter || parse_layer_set(object, component, kLayersType, filter);
}

// A null object means that the argument was left out, and nothing is skipped. None is not iterable
// and raises the type error.
bool parse_skip_names(PyObject* object, NameSet& names) {
    if (!object) return true;
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError, kSkipType);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (is_component_object(item.get())) {
            std::shared_ptr<Component> skipped = held_component(item.get());
            if (!skipped) return false;
            // A component is reduced to its name, so passing the object or its name as a string
            // has the same effect.
            names.insert(skipped->name);
        } else if (PyUnicode_Check(item.get())) {
            std::string name;
            if (!str_name(item.get(), name)) return false;
            names.insert(std::move(name));
        } else {
            PyErr_SetString(PyExc_TypeError, kSkipItems);
            return false;
        }
    }
    // The iterator ends with null on an error too, so a pending exception has to turn the result
    // into false.
    return !PyErr_Occurred();
}

// The box with fresh memo tables, empty shown as zeros; false with the status record's error raised.
bool measured_bounds(const Component& component, bool include_ports, bool include_labels, const LayerFilter* filter,
                     Box2i& box) {
    ErrorHandler error;
    PlacementMemo memo;
    box = empty_as_zero(component_bounds_with_ports(component, include_ports, include_labels, filter, memo, error));
    return !report_error_handler(error);
}

enum class Measure { Center, Size };

// The two public methods differ in the compile-time `What` and in `format`, which carries the
// method name that Python puts into argument errors.
template <Measure What>
PyObject* measure(PyObject* self, PyObject* args, PyObject* kwargs, const char* format) {
    static const char* keywords[] = {"include_ports", "include_labels", nullptr};
    int include_ports = 1;
    int include_labels = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &include_ports, &include_labels))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        Box2i box;
        if (!measured_bounds(*component, include_ports != 0, include_labels != 0, nullptr, box)) return nullptr;
        const double f = kMicronsPerUnit;
        // The sum is taken in 128 bits because two 64-bit coordinates can overflow when added.
        // Edges at 2 and 7 units give 9 / 2 = 4, and edges at -7 and 2 give -5 / 2 = -2, both
        // before scaling to microns.
        if (What == Measure::Center)
            // Integer halving, truncated toward zero.
            return vector2d_to_array({double(((__int128)box.min[0] + box.max[0]) / 2) * f,
                                      double(((__int128)box.min[1] + box.max[1]) / 2) * f});
        // The difference also needs 128 bits: a box from a large negative to a large positive
        // coordinate can be wider than a 64-bit integer holds.
        return vector2d_to_array(
            {double((__int128)box.max[0] - box.min[0]) * f, double((__int128)box.max[1] - box.min[1]) * f});
    });
}

// The collected items are released as they are wrapped, while they are still in the cache.
template <class Item>
PyObject* items_to_list(std::vector<std::shared_ptr<Item>>& items, PyObject* (*wrap)(const std::shared_ptr<Item>&)) {
    Ref list = Ref::steal(PyList_New((Py_ssize_t)items.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = wrap(items[i]);
        // The list may still have null slots at this point; dropping it is fine, and the exception
        // from `wrap` stays pending.
        if (!item) return nullptr;
        // The vector gives up its share once the Python object exists, so `items` holds only null
        // pointers after a full run and cannot be used again.
        items[i].reset();
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

// Shared by get_structures and get_labels. `collect` fills a map from layer to items, and `wrap`
// turns one item into its Python object. With a layer given the result is a list, otherwise a
// dictionary from layer tuples to lists.
template <class Item, class LayerMap, class Collect>
PyObject* collected_items(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, Collect collect,
                          PyObject* (*wrap)(const std::shared_ptr<Item>&)) {
    static const char* keywords[] = {"layer", "depth", "skip_components", nullptr};
    PyObject* layer_object = Py_None;
    long depth = -1;
    // Stays null, not None, when the argument is left out; parse_skip_names relies on that
    // difference.
    PyObject* skip_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &layer_object, &depth, &skip_object))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    Layer layer;
    const bool one_layer = layer_object != Py_None;
    if (one_layer) {
        if (!parse_named_layer(layer_object, component->technology.get(), "layer", layer)) return nullptr;
    }
    NameSet skip;
    if (!parse_skip_names(skip_object, skip)) return nullptr;
    return call_native([&]() -> PyObject* {
        LayerMap collected;
        ErrorHandler error;
        // A null layer pointer asks for all layers. The depth passes through a 32-bit integer and
        // is sign-extended again, so the default of -1 stays -1.
        collect(*component, collected, one_layer ? &layer : nullptr, (int64_t)(int32_t)depth, skip, error);
        if (report_error_handler(error)) return nullptr;
        if (one_layer) {
            // Stands in when nothing was collected on the layer, so the caller gets an empty list
            // and not an error. Both choices below are existing vectors, so neither is copied.
            std::vector<std::shared_ptr<Item>> none;
            auto found = collected.find(layer);
            return items_to_list<Item>(found == collected.end() ? none : found->second, wrap);
        }
        Ref result = Ref::steal(PyDict_New());
        if (!result) return nullptr;
        // The map is taken by non-const reference because items_to_list empties the pointers as it
        // goes.
        for (auto& [item_layer, items] : collected) {
            Ref key = Ref::steal(layer_to_tuple(item_layer));
            // A failed key leaves `list` null too, so the single check below covers both, and
            // PyDict_SetItem is never given a null key.
            Ref list = Ref::steal(key ? items_to_list<Item>(items, wrap) : nullptr);
            if (!list || PyDict_SetItem(result.get(), key.get(), list.get()) < 0) return nullptr;
        }
        return result.release();
    });
}

template <class LayerMap>
size_t item_count(const LayerMap& map) {
    // Adds up the list lengths over all layers of one map: layers with 2, 0 and 3 items give 5.
    size_t count = 0;
    for (const auto& [layer, items] : map) count += items.size();
    return count;
}

}  // namespace

PyObject* component_bounds_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_ports", "include_labels", "layers", nullptr};
    int include_ports = 1;
    int include_labels = 1;
    PyObject* layers = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ppO:bounds", (char**)keywords, &include_ports, &include_labels,
                                     &layers))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    LayerFilter filter;
    bool has_filter = false;
    if (!parse_layer_filter(layers, *component, filter, has_filter)) return nullptr;
    return call_native([&]() -> PyObject* {
        Box2i box;
        // A null filter means all layers, whereas a filter parsed from an empty iterable keeps
        // none. That is why `has_filter` is carried separately.
        if (!measured_bounds(*component, include_ports != 0, include_labels != 0, has_filter ? &filter : nullptr, box))
            return nullptr;
        const double f = kMicronsPerUnit;
        return point_pair_to_tuple(box.min[0] * f, box.min[1] * f, box.max[0] * f, box.max[1] * f);
    });
}

PyObject* component_center_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    return measure<Measure::Center>(self, args, kwargs, "|pp:center");
}

PyObject* component_size_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    return measure<Measure::Size>(self, args, kwargs, "|pp:size");
}

// Takes no `include_ports` argument, unlike bounds, center and size. The filter and memo are local
// to the call, so nothing is kept between calls.
PyObject* component_convex_hull_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_labels", "layers", nullptr};
    int include_labels = 1;
    PyObject* layers = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pO:convex_hull", (char**)keywords, &include_labels, &layers))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    LayerFilter filter;
    bool has_filter = false;
    if (!parse_layer_filter(layers, *component, filter, has_filter)) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        PlacementMemo memo;
        std::vector<Vector2i> hull =
            component_convex_hull(*component, include_labels != 0, has_filter ? &filter : nullptr, memo, error);
        // The hull is turned into an array only after the status record has been checked, so
        // points from a failed computation are not returned.
        if (report_error_handler(error)) return nullptr;
        return points_to_array(hull);
    });
}

// Counts what is in the component's own map; items of referenced components are not visited.
PyObject* component_structure_count(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    return component ? PyLong_FromSize_t(item_count(component->structures)) : nullptr;
}

PyObject* component_label_count(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    return component ? PyLong_FromSize_t(item_count(component->labels)) : nullptr;
}

PyObject* component_get_structures(PyObject* self, PyObject* args, PyObject* kwargs) {
    return collected_items<Structure, StructureLayerMap>(
        self, args, kwargs, "|OlO:get_structures",
        [](const Component& component, StructureLayerMap& out, const Layer* layer, int64_t depth, const NameSet& skip,
           ErrorHandler& error) { collect_component_structures(component, out, layer, depth, skip, error); },
        &get_structure_object);
}

PyObject* component_get_labels(PyObject* self, PyObject* args, PyObject* kwargs) {
    return collected_items<Label, LabelLayerMap>(
        self, args, kwargs, "|OlO:get_labels",
        [](const Component& component, LabelLayerMap& out, const Layer* layer, int64_t depth, const NameSet& skip,
           ErrorHandler&) { collect_component_labels(component, out, layer, depth, skip); },
        &get_label_object);
}

// By default only the component's own layers are reported. With `include_dependencies` the whole
// search is handed to collect_layers, with the same two switches for structures and labels.
PyObject* component_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_dependencies", "include_structures", "include_labels", nullptr};
    int include_dependencies = 0;
    int include_structures = 1;
    int include_labels = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ppp:layers", (char**)keywords, &include_dependencies,
                                     &include_structures, &include_labels))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        // A set, so a layer that has both structures and labels is reported once. In the branch
        // without dependencies the map keys are taken whatever the length of their lists.
        std::unordered_set<Layer> layers;
        if (include_dependencies) {
            layers = collect_layers(*component, include_structures != 0, include_labels != 0);
        } else {
            if (include_structures)
                for (const auto& [layer, items] : component->structures) layers.insert(layer);
            if (include_labels)
                for (const auto& [layer, items] : component->labels) layers.insert(layer);
        }
        Ref result = Ref::steal(PySet_New(nullptr));
        if (!result) return nullptr;
        for (const Layer& layer : layers) {
            Ref item = Ref::steal(layer_to_tuple(layer));
            if (!item || PySet_Add(result.get(), item.get()) < 0) return nullptr;
        }
        return result.release();
    });
}

// Cuts the component at the center's coordinate on `axis`, along a segment running in the other
// direction. All arguments are converted and checked before the native call.
PyObject* component_slice_profile(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"axis", "center", "length", "depth", nullptr};
    const char* axis_text = nullptr;
    PyObject* center_object = nullptr;
    PyObject* length_object = Py_None;
    long depth = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|Ol:slice_profile", (char**)keywords, &axis_text, &center_object,
                                     &length_object, &depth))
        return nullptr;
    const std::string axis_name(axis_text);
    if (axis_name != "x" && axis_name != "y") {
        PyErr_SetString(PyExc_ValueError, "Argument 'axis' must be one of 'x' or 'y'.");
        return nullptr;
    }
    const unsigned axis = axis_name == "x" ? 0 : 1;
    const Vector2d center_um = parse_vector2d(center_object, "center", true);
    Vector2i center;
    // The exception test must come first, because `center_um` has no meaning after a failed parse.
    if (PyErr_Occurred() || !point_to_units(center_um, "center", center)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    // The coordinate along the segment: for axis 'x' (index 0) this is the center's y (index 1),
    // and the other way round for 'y'.
    const int64_t c = center[1 - axis];
    // Negated in 128 bits, since the smallest 64-bit value has no positive counterpart in 64 bits.
    const __int128 magnitude = c < 0 ? -(__int128)c : (__int128)c;
    // The longest length that can be added to or taken from `c` without leaving the 64-bit range.
    // For c = -100 it is INT64_MAX - 100. For c = INT64_MIN the difference is -1, which the lower
    // limit turns into 0.
    const int64_t unbounded = (int64_t)std::max<__int128>(0, (__int128)INT64_MAX - magnitude);
    int64_t length = unbounded;
    if (length_object != Py_None) {
        const double value = PyFloat_AsDouble(length_object);
        // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also an ordinary number, so the
        // exception decides. A real -1.0 goes on and ends as an empty segment.
        if (value == -1.0 && PyErr_Occurred()) return nullptr;
        const double units = value * kUnitsPerMicron;
        // A negative or undefined length is an empty segment; one beyond the range is unbounded.
        if (!(units >= 0.0)) return PyList_New(0);
        // The range is compared before rounding, so an infinite or oversized value never reaches
        // llround, whose result would then be unspecified.
        length = units >= (double)unbounded ? unbounded : (int64_t)llround(units);
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        const std::vector<SliceEntry> entries =
            slice_profile(*component, axis, center, length, (int64_t)(int32_t)depth, error);
        if (report_error_handler(error)) return nullptr;
        Ref list = Ref::steal(PyList_New((Py_ssize_t)entries.size()));
        if (!list) return nullptr;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Each entry becomes one tuple of width, offset and layer, in the order in which
            // slice_profile returned them.
            const auto& [width, offset, layer] = entries[i];
            PyObject* item = point_and_layer_to_tuple(width, offset, layer);
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
        }
        return list.release();
    });
}

}  // namespace rindle::py
