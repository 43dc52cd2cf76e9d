/*
 * Lets Python code add, remove, rename, list and detect the ports and terminals of a component.
 * Each function parses its arguments, takes a shared pointer to the component from `self`, and
 * works on that component's maps of ports, 3D ports and terminals. The two add methods differ only
 * in a `store` callback, which they hand to one template that sorts out single objects,
 * dictionaries and sequences. Port detection is the longest path: it turns bounds, specs and a
 * boundary side into a list of search boxes and gathers the ports found in them. Failures return
 * null with a Python exception set.
 */
#include "python/types/component_port_methods.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/placed_contents.h"
#include "core/error_handler.h"
#include "core/rounding.h"
#include "core/units.h"
#include "core/vector.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/technology_names.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/port_object_links.h"
#include "python/types/port_spec_type.h"
#include "python/types/terminal_type.h"
#include "solids/port_detection.h"
#include "technology/port_spec.h"
#include "technology/technology.h"

namespace rindle::py {

namespace {

constexpr const char* kPortKeys = "Dictionary keys must be strings, because they will be used as port names.";
constexpr const char* kPortValues = "Dictionary values must be instances of one of the port classes.";
// Used as a PyErr_Format pattern: %zd takes the Py_ssize_t index of the offending item, so this
// text and kTerminalItem must keep exactly that one placeholder.
constexpr const char* kPortItem = "Object 'port[%zd]' is not an instance of a port class.";
constexpr const char* kPortArgument =
    "Argument 'port' must be an instance of one of the port classes, or a sequence or dictionary of ports.";
constexpr const char* kTerminalKeys = "Dictionary keys must be strings, because they will be used as terminal names.";
constexpr const char* kTerminalValues = "Dictionary values must be Terminal instances.";
constexpr const char* kTerminalItem = "Object 'terminal[%zd]' is not a Terminal instance.";
constexpr const char* kTerminalArgument =
    "Argument 'terminal' must be a Terminal instance, or a sequence or dictionary of terminals.";
// %R is filled with the repr of the str that was passed, so the message shows the value that was
// taken for a port name.
constexpr const char* kPortText =
    "Argument 'port' must be a port object (Port, GaussianPort or FiberPort), or a sequence or dictionary of "
    "ports, not the str %R: the port's name is the second argument, 'port_name'.";
constexpr const char* kTerminalText =
    "Argument 'terminal' must be a Terminal instance, or a sequence or dictionary of terminals, not the str %R: "
    "the terminal's name is the second argument, 'terminal_name'.";
constexpr const char* kTerminalUninitialized = "Terminal has not been initialized.";
constexpr const char* kClassification = "Argument 'classification' must be one of 'electrical' or 'optical'.";
constexpr const char* kSpecsType = "'specs' must be an iterable of 'PortSpec' instances.";
constexpr const char* kSpecsItems = "All items in 'specs' must be strings or instances of 'PortSpec'.";
// %zu matches the size_t from std::vector::size(); another placeholder would read the argument
// wrongly.
constexpr const char* kBoundsCount = "'bounds' must be a sequence of exactly 2 points, %zu found.";
constexpr const char* kOnBoundary = "Argument 'on_boundary' must be one of 'xy', 'x', '+x', '-x', 'y', '-y', '+y'.";

// The UTF-8 text of a str key; false (without an exception) for any other object.
bool key_text(PyObject* key, std::string& out) {
    if (!PyUnicode_Check(key)) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    // A str with lone surrogates has no UTF-8 form, and Python has then set an exception. Callers
    // therefore test PyErr_Occurred before they set a message of their own.
    if (!text) return false;
    // The size is passed along so that a null character inside the key does not cut the name
    // short.
    out.assign(text, (size_t)size);
    return true;
}

// One port stored under `name`, or automatically when `name` is null; the name given.
std::string store_port(Component& component, PortObjectKind kind, std::shared_ptr<Port>& port,
                       std::shared_ptr<Port3D>& port3d, const std::string* name) {
    // Every kind other than Planar is taken as a 3D port, so the caller has to rule out
    // PortObjectKind::None first.
    if (kind == PortObjectKind::Planar) {
        if (!name) return component.next_port_name(port);
        component.set_port(port, *name);
    } else {
        if (!name) return component.next_port3d_name(port3d);
        component.set_port3d(port3d, *name);
    }
    return *name;
}

// Decodes the name as UTF-8 into a new str; the result is null with an exception set if the bytes
// are not valid UTF-8.
PyObject* text_object(const std::string& text) { return PyUnicode_FromStringAndSize(text.data(), text.size()); }

// What add_port and add_terminal share: one object, a dict of objects by name or a sequence.
// `store` takes one Python object and an optional name and returns the name, or nothing (with
// `is_item` false and no exception) when the object is of the wrong kind.
template <class Store>
PyObject* add_named(PyObject* object, const char* base_name, Store store, const char* keys_message,
                    const char* values_message, const char* item_message, const char* argument_message,
                    const char* text_message) {
    // Each call of `store` has three outcomes: a false return means an exception is pending, true
    // with `stored` false means the object is of the wrong kind, and true with `stored` true means
    // `name` holds the name given.
    bool stored = false;
    std::string name;
    // Whether a name was given is passed apart from its text, so an empty string from the caller
    // still counts as a name, while a null base name asks for an automatic one.
    if (!store(object, base_name ? std::string(base_name) : std::string(), base_name != nullptr, stored, name))
        return nullptr;
    if (stored) return text_object(name);
    // A str is a sequence too, whose first character would be blamed as the first item.
    if (PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, text_message, object);
        return nullptr;
    }
    // The keys supply the names here and `base_name` is not used. Objects are stored one by one,
    // so those ahead of a failing entry stay in the component.
    if (PyDict_Check(object)) {
        Ref keys = Ref::steal(PyList_New(0));
        if (!keys) return nullptr;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(object, &position, &key, &value)) {
            std::string key_name;
            if (!key_text(key, key_name)) {
                // An exception left by the UTF-8 conversion is kept; the general message is set
                // only when the key is not a str at all.
                if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, keys_message);
                return nullptr;
            }
            // PyDict_Next hands out borrowed references. Holding both keeps them alive while
            // `store` runs and until the key is in the result.
            Ref held_key = Ref::borrow(key);
            Ref held_value = Ref::borrow(value);
            if (!store(held_value.get(), key_name, true, stored, name)) return nullptr;
            if (!stored) {
                PyErr_SetString(PyExc_TypeError, values_message);
                return nullptr;
            }
            // The returned list holds the dictionary's own key objects, in the order of iteration.
            if (PyList_Append(keys.get(), held_key.get()) < 0) return nullptr;
        }
        return keys.release();
    }
    if (PySequence_Check(object)) {
        const Py_ssize_t count = PySequence_Size(object);
        if (count < 0) return nullptr;
        // The slots of the new list are null until they are filled. An early return only drops the
        // list, which Python allows with empty slots.
        Ref names = Ref::steal(PyList_New(count));
        if (!names) return nullptr;
        for (Py_ssize_t i = 0; i < count; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(object, i));
            if (!item) return nullptr;
            // The index is appended to the base name: 'P' with three items gives 'P0', 'P1' and
            // 'P2'. Without a base name each item is named automatically.
            const std::string item_name = base_name ? std::string(base_name) + std::to_string(i) : std::string();
            if (!store(item.get(), item_name, base_name != nullptr, stored, name)) return nullptr;
            if (!stored) {
                PyErr_Format(PyExc_TypeError, item_message, i);
                return nullptr;
            }
            PyObject* text = text_object(name);
            if (!text) return nullptr;
            // PyList_SET_ITEM takes over the reference to `text`, so it must not be released here.
            PyList_SET_ITEM(names.get(), i, text);
        }
        return names.release();
    }
    PyErr_SetString(PyExc_TypeError, argument_message);
    return nullptr;
}

// Adds `name: object` to the dict; false with an exception on failure.
bool set_named(PyObject* dict, const std::string& name, PyObject* object) {
    // Takes over the reference to `object`, so a getter's new object can be passed directly. A
    // null object means that making it failed; no key is built then, and the result is false with
    // the getter's exception still pending.
    Ref value = Ref::steal(object);
    Ref key = Ref::steal(value ? text_object(name) : nullptr);
    return key && PyDict_SetItem(dict, key.get(), value.get()) == 0;
}

// The 3D ports by name into `dict`.
bool ports3d_to_dict(const Component& component, PyObject* dict) {
    // Entries are added to whatever the dictionary already holds, so a 3D port would replace an
    // entry of the same name.
    for (const auto& [name, port] : component.ports_3d)
        if (!set_named(dict, name, get_port3d_object(port))) return false;
    return true;
}

bool parse_classification(const char* text, bool& electrical) {
    const std::string value(text);
    // The match is exact and case-sensitive. `electrical` is written only on success.
    if (value != "electrical" && value != "optical") {
        PyErr_SetString(PyExc_ValueError, kClassification);
        return false;
    }
    electrical = value == "electrical";
    return true;
}

}  // namespace

// Returns the name for a single port and a list of names for a dictionary or sequence. The 'z'
// format turns None into a null `port_name`, which leads to automatic naming.
PyObject* component_add_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port", "port_name", nullptr};
    PyObject* port_object = nullptr;
    const char* port_name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|z:add_port", (char**)keywords, &port_object, &port_name))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    // Captures by reference, which holds because add_named calls it only before returning. One
    // port is converted per call, and exactly one of the two pointers matters, depending on the
    // kind.
    auto store = [&](PyObject* object, const std::string& name, bool named, bool& stored, std::string& out) {
        std::shared_ptr<Port> port;
        std::shared_ptr<Port3D> port3d;
        const PortObjectKind kind = port_from_python(object, port, port3d);
        // Tested before the kind is used, so that an error during conversion is passed on as it is
        // and not reported as an object of the wrong class.
        if (PyErr_Occurred()) return false;
        stored = kind != PortObjectKind::None;
        if (stored) out = store_port(*component, kind, port, port3d, named ? &name : nullptr);
        return true;
    };
    return add_named(port_object, port_name, store, kPortKeys, kPortValues, kPortItem, kPortArgument, kPortText);
}

// Planar ports are searched before 3D ports, and a name found in neither gives None. The removed
// port is returned as a Python object.
PyObject* component_remove_port(PyObject* self, PyObject* args) {
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:remove_port", &name)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    if (auto entry = component->ports.find(name); entry != component->ports.end()) {
        // The Python object is made before the entry is erased. If making it fails, the port stays
        // in the component, and `entry->second` is still valid while it is read.
        PyObject* object = get_port_object(entry->second);
        if (object) component->ports.erase(entry);
        return object;
    }
    if (auto entry = component->ports_3d.find(name); entry != component->ports_3d.end()) {
        PyObject* object = get_port3d_object(entry->second);
        if (object) component->ports_3d.erase(entry);
        return object;
    }
    Py_RETURN_NONE;
}

// Both names are required strings. The renaming itself is left to the component, and `self` is
// returned with a new reference so that calls can be chained.
PyObject* component_rename_port(PyObject* self, PyObject* args) {
    const char* old_name = nullptr;
    const char* new_name = nullptr;
    if (!PyArg_ParseTuple(args, "ss:rename_port", &old_name, &new_name)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    component->rename_port(old_name, new_name);
    return Py_NewRef(self);
}

PyObject* component_select_ports(PyObject* self, PyObject* args) {
    const char* classification = nullptr;
    if (!PyArg_ParseTuple(args, "s:select_ports", &classification)) return nullptr;
    bool electrical = false;
    // The text is checked before the component is touched, so a wrong classification is reported
    // first.
    if (!parse_classification(classification, electrical)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, port] : component->ports) {
        // A port that is null or has no spec counts as not electrical, and so it is returned for
        // 'optical'.
        const bool port_electrical = port && port->spec && port->spec->is_electrical();
        // The Python object is created only for a matching port, because the left side of the test
        // is evaluated first.
        if (port_electrical == electrical && !set_named(result.get(), name, get_port_object(port))) return nullptr;
    }
    // 3D ports are part of the optical selection only.
    if (!electrical && !ports3d_to_dict(*component, result.get())) return nullptr;
    return result.release();
}

// Works in four stages: convert the numbers, build the search box, collect the specs, then cut the
// box into strips and search each one. A component without a technology is accepted; specs can
// then be given only as PortSpec objects.
PyObject* component_detect_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"specs",       "bounds",          "skip_internal_connections",
                                     "on_boundary", "boundary_margin", "minimal_turn_angle",
                                     nullptr};
    PyObject* specs_object = Py_None;
    PyObject* bounds_object = Py_None;
    int skip_internal_connections = 1;
    const char* on_boundary = nullptr;
    double boundary_margin = 0.0;
    double minimal_turn_angle = 10.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOpzdd:detect_ports", (char**)keywords, &specs_object,
                                     &bounds_object, &skip_internal_connections, &on_boundary, &boundary_margin,
                                     &minimal_turn_angle))
        return nullptr;
    // The margin is checked here and converted as before where the strips are made.
    int64_t margin_units = 0;
    // The sign of the margin is dropped here and again where the strips are made, so -0.5 and 0.5
    // mean the same. The angle only has to be finite.
    if (!coordinate_to_units(std::fabs(boundary_margin), "boundary_margin", margin_units) ||
        !finite_argument(minimal_turn_angle, "minimal_turn_angle"))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;

    // The search box, unbounded unless given by two points in any order.
    Box2i search(Vector2i{INT64_MIN, INT64_MIN}, Vector2i{INT64_MAX, INT64_MAX});
    if (bounds_object != Py_None) {
        const std::vector<Vector2d> points = parse_point_sequence(bounds_object, "bounds", true);
        // An exception is looked for before the number of points, so that a malformed point is
        // reported by its own error and not as a wrong count.
        if (PyErr_Occurred()) return nullptr;
        if (points.size() != 2) {
            PyErr_Format(PyExc_TypeError, kBoundsCount, points.size());
            return nullptr;
        }
        // The box is started afresh because expand can only enlarge it, and the unbounded box
        // could not be narrowed. Corners (3, 5) and (1, 7) end up as minimum (1, 5) and maximum
        // (3, 7).
        search = Box2i();
        for (const Vector2d& point : points) {
            Vector2i corner;
            if (!point_to_units(point, "bounds", corner)) return nullptr;
            search.expand(corner);
        }
    }

    std::vector<std::shared_ptr<PortSpec>> specs;
    const Technology* technology = component->technology.get();
    // None selects every spec of the technology. Without a technology the list stays empty and the
    // search runs with no specs.
    if (specs_object == Py_None) {
        if (technology)
            for (const auto& [name, spec] : technology->ports) specs.push_back(spec);
    } else {
        Ref iterator = Ref::steal(PyObject_GetIter(specs_object));
        if (!iterator) {
            PyErr_SetString(PyExc_TypeError, kSpecsType);
            return nullptr;
        }
        // PyIter_Next returns null both at the end and on an error, so the loop ends in either
        // case and the check after it tells them apart.
        while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
            if (PyObject_TypeCheck(item.get(), &port_spec_type)) {
                // An instance that holds no usable spec is refused here, before core_of takes the
                // pointer out of it.
                if (!checked_core<PortSpec>(item.get())) return nullptr;
                specs.push_back(core_of<PortSpec>(item.get()));
                continue;
            }
            std::string name;
            if (!key_text(item.get(), name)) {
                if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, kSpecsItems);
                return nullptr;
            }
            // Without a technology there is no table to search, and `found` is only a default
            // iterator. The next test looks at `technology` first, so that iterator is never
            // compared or read.
            auto found = technology ? technology->ports.find(name) : decltype(technology->ports.end()){};
            if (!technology || found == technology->ports.end()) {
                refuse_technology_name(PyExc_RuntimeError, "Argument 'specs' cannot be processed: ", item.get(),
                                       technology, TechnologyTable::PortSpecs);
                return nullptr;
            }
            specs.push_back(found->second);
        }
        if (PyErr_Occurred()) return nullptr;
    }

    std::vector<Box2i> strips;
    // Without `on_boundary` the whole search box is the only strip, and the margin has no effect
    // on the search.
    if (!on_boundary) {
        strips.push_back(search);
    } else {
        Box2i outline;
        {
            ErrorHandler error;
            PlacementMemo memo;
            // The outline is measured with ports but without labels, so a label lying outside the
            // geometry does not move the edges the strips are taken from.
            outline = call_native_or<Box2i>(Box2i(), [&] {
                return empty_as_zero(component_bounds_with_ports(*component, true, false, nullptr, memo, error));
            });
            // Two kinds of failure are looked at: a Python exception and an error in the status
            // record. The default box returned on failure must not be used as an outline.
            if (PyErr_Occurred() || report_error_handler(error)) return nullptr;
        }
        // The value cannot be negative, so adding 0.5 and truncating rounds to the nearest unit:
        // 2.6 becomes 3.1 and then 3.
        const int64_t margin = (int64_t)(std::fabs(boundary_margin) * kUnitsPerMicron + 0.5);
        const auto& [x0, y0] = std::pair{outline.min[0], outline.min[1]};
        const auto& [x1, y1] = std::pair{outline.max[0], outline.max[1]};
        // Intersects a strip with the search box by taking the larger minimum and the smaller
        // maximum. When they do not meet, the minimum passes the maximum: a strip from 0 to 2 with
        // a search box starting at 5 gives 5 and 2.
        auto clipped = [&](long long ax, long long ay, long long bx, long long by) {
            return Box2i(Vector2i{std::max<long long>(ax, search.min[0]), std::max<long long>(ay, search.min[1])},
                         Vector2i{std::min<long long>(bx, search.max[0]), std::min<long long>(by, search.max[1])});
        };
        // Each strip spans the full length of its side. An outline of 0 to 100 in x and 0 to 40 in
        // y with a margin of 3 gives x 0 to 3, x 97 to 100, y 0 to 3 and y 37 to 40. The
        // saturating sums keep coordinates near the 64-bit limits from overflowing.
        const Box2i minus_x = clipped(x0, y0, saturating_add(x0, margin), y1);
        const Box2i plus_x = clipped(saturating_add(x1, -margin), y0, x1, y1);
        const Box2i minus_y = clipped(x0, y0, x1, saturating_add(y0, margin));
        const Box2i plus_y = clipped(x0, saturating_add(y1, -margin), x1, y1);
        const std::string side(on_boundary);
        // With 'xy' the strips overlap in the corners of the outline, and the searches all write
        // to the same `detected` vector.
        if (side == "xy") strips = {minus_x, plus_x, minus_y, plus_y};
        else if (side == "x") strips = {minus_x, plus_x};
        else if (side == "y") strips = {minus_y, plus_y};
        else if (side == "-x") strips = {minus_x};
        else if (side == "+x") strips = {plus_x};
        else if (side == "-y") strips = {minus_y};
        else if (side == "+y") strips = {plus_y};
        else {
            // The side is compared only after the outline has been measured, so a failure in
            // measuring is reported ahead of a wrong side.
            PyErr_SetString(PyExc_ValueError, kOnBoundary);
            return nullptr;
        }
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::vector<std::shared_ptr<Port>> detected;
        // Strips are searched one after another into one vector and one status record, which is
        // examined once after the last strip. An error in it discards the ports found.
        for (const Box2i& strip : strips)
            detect_ports(*component, specs, strip, skip_internal_connections != 0, detected, error, minimal_turn_angle);
        if (report_error_handler(error)) return nullptr;
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const std::shared_ptr<Port>& port : detected) {
            // `item` keeps its own reference because PyList_Append adds another; it is released at
            // the end of each turn.
            Ref item = Ref::steal(get_port_object(port));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

// Returns the name or list of names in the same way as add_port. `add_structure` and
// `structure_layer` apply to every terminal of the call.
PyObject* component_add_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"terminal", "terminal_name", "add_structure", "structure_layer", nullptr};
    PyObject* terminal_object = nullptr;
    const char* terminal_name = nullptr;
    int add_structure = 0;
    PyObject* layer_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|zpO:add_terminal", (char**)keywords, &terminal_object,
                                     &terminal_name, &add_structure, &layer_object))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const bool has_layer = layer_object != Py_None;
    Layer structure_layer;
    if (has_layer) {
        // The layer is parsed once, before any terminal is stored, so a wrong layer leaves the
        // component unchanged. The component's technology is passed along for the parsing.
        structure_layer = parse_layer(layer_object, component->technology.get(), "structure_layer", true);
        if (PyErr_Occurred()) return nullptr;
    }
    auto store = [&](PyObject* object, const std::string& name, bool named, bool& stored, std::string& out) {
        stored = PyObject_TypeCheck(object, &terminal_type);
        // True with `stored` false reports a wrong kind without an exception, which lets add_named
        // go on to try the object as a dictionary or sequence.
        if (!stored) return true;
        if (!initialized_core<Terminal>(object, kTerminalUninitialized)) return false;
        std::shared_ptr<Terminal> terminal = core_of<Terminal>(object);
        // Without an explicit layer each terminal uses its own routing layer, so terminals of one
        // call can differ in layer.
        const Layer layer = has_layer ? structure_layer : terminal->routing_layer;
        if (named) {
            component->add_terminal(terminal, name, add_structure != 0, layer);
            out = name;
        } else {
            out = component->next_terminal_name(terminal, add_structure != 0, layer);
        }
        return true;
    };
    return add_named(terminal_object, terminal_name, store, kTerminalKeys, kTerminalValues, kTerminalItem,
                     kTerminalArgument, kTerminalText);
}

// An unknown name gives None, not an error. The structure is removed with the terminal unless
// `remove_structure` is false.
PyObject* component_remove_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"terminal_name", "remove_structure", nullptr};
    const char* name = nullptr;
    int remove_structure = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|p:remove_terminal", (char**)keywords, &name, &remove_structure))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    auto entry = component->terminals.find(name);
    if (entry == component->terminals.end()) Py_RETURN_NONE;
    // The object has to be made first: removing the terminal ends the use of `entry`, and a
    // failure here leaves the terminal in place.
    PyObject* object = get_terminal_object(entry->second);
    if (object) component->remove_terminal(name, remove_structure != 0);
    return object;
}

PyObject* component_rename_terminal(PyObject* self, PyObject* args) {
    const char* old_name = nullptr;
    const char* new_name = nullptr;
    if (!PyArg_ParseTuple(args, "ss:rename_terminal", &old_name, &new_name)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    component->rename_terminal(old_name, new_name);
    return Py_NewRef(self);
}

// Builds a new dictionary on each call, so adding or deleting its keys does not change the
// component. Planar ports go in first, then the 3D ports.
PyObject* component_get_ports(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, port] : component->ports)
        if (!set_named(result.get(), name, get_port_object(port))) return nullptr;
    if (!ports3d_to_dict(*component, result.get())) return nullptr;
    return result.release();
}

// The dictionary is built anew here as well; only the terminal objects inside it are tied to the
// component's entries.
PyObject* component_get_terminals(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, terminal] : component->terminals)
        if (!set_named(result.get(), name, get_terminal_object(terminal))) return nullptr;
    return result.release();
}

}  // namespace rindle::py
