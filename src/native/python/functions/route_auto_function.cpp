// _route_auto: many waveguide nets routed together inside one component. Positional arguments
// only; the Python package gives them names and defaults.
#include "python/support/python.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "matching/match_limits.h"
#include "matching/path_length_matching.h"
#include "matching/route_group_matching.h"
#include "routing/route_auto.h"
#include "routing/route_collisions.h"
#include "routing/router_limits.h"
#include "python/functions/route_group_reports.h"
#include "python/functions/route_progress_line.h"
#include "python/functions/route_section_callables.h"
#include "python/functions/straight_index_argument.h"
#include "python/support/bound_check.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/positional_count.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/port_spec_type.h"
#include "python/types/reference_type.h"
#include "python/types/structure_methods.h"
#include "python/values/py_model.h"

namespace rindle::py {

// Routes many waveguide nets inside one component on behalf of the Python package. The 33
// positional arguments are checked and converted into one request, with lengths turned into
// database units and Python factories wrapped as callables for the router. The core then runs the
// request, calling back through hooks to report its status, notice pending Python exceptions and
// length-match groups of routes. The outcome becomes either an exception or a dict of statistics.
// Argument parsers return false with a Python exception set, which lets the checks be chained.
extern PyTypeObject path_length_matching_type;

namespace {

// Must agree with the highest index read in route_auto_function, arg(32), and with the names
// listed in the docstring.
constexpr Py_ssize_t kArgumentCount = 33;

// ---- Arguments ------------------------------------------------------------------------------

bool component_argument(PyObject* object, const char* message, std::shared_ptr<Component>& out) {
    if (!is_component_object(object)) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    out = held_component(object);
    return out != nullptr;
}

// None counts as success and leaves `out` as it was, which is null for the request fields passed
// here. For the 45-degree bend and the crossing, that null means the feature is off.
bool optional_component_argument(PyObject* object, const char* message, std::shared_ptr<Component>& out) {
    if (object == Py_None) return true;
    return component_argument(object, message, out);
}

// Checks only that the object can be called. Whether it accepts the expected keywords shows up
// when the router first asks for a section.
bool callable_argument(PyObject* object, const char* name) {
    if (PyCallable_Check(object)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%s' must be callable.", name);
    return false;
}

// Takes a real dict or a subclass of it. Other mappings are refused.
bool dict_argument(PyObject* object, const char* name) {
    if (PyDict_Check(object)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%s' must be a dictionary.", name);
    return false;
}

// Both -1.0 and a pending exception are needed for a failure, as -1.0 is also a valid number.
// `out` is written even when the conversion fails.
bool float_argument(PyObject* object, double& out) {
    out = PyFloat_AsDouble(object);
    return !(out == -1.0 && PyErr_Occurred());
}

// Unlike float_argument, this leaves `out` untouched on failure. Integers beyond 64 bits raise
// OverflowError instead of wrapping.
bool int64_argument(PyObject* object, int64_t& out) {
    const long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Follows Python truth, so 0, "" and None count as false. The result is negative only when the
// object's own truth test raises.
bool truth_argument(PyObject* object, bool& out) {
    const int value = PyObject_IsTrue(object);
    if (value < 0) return false;
    out = value != 0;
    return true;
}

// A length in micrometres as database units that must come to at least one unit.
bool positive_length_argument(PyObject* object, const char* name, int64_t& out) {
    double um = 0.0;
    if (!float_argument(object, um) || !length_to_units(um, name, false, out)) return false;
    // Tested after the conversion, so this refuses zero and negative lengths as well as positive
    // ones too small to come to a unit.
    if (out >= 1) return true;
    PyErr_Format(PyExc_ValueError, "Argument '%s' must be positive.", name);
    return false;
}

// One end of a net: (Reference, port name, repetition index).
bool parse_reference_port(PyObject* object, const char* name, ReferencePortKey& out) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 3) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a tuple with a Reference, port name, and repetition index.", name);
        return false;
    }
    PyObject* reference = PyTuple_GET_ITEM(object, 0);
    if (!PyObject_TypeCheck(reference, &reference_type)) {
        PyErr_Format(PyExc_TypeError, "'%s[0]' must be a Reference instance.", name);
        return false;
    }
    PyObject* port_name = PyTuple_GET_ITEM(object, 1);
    if (!PyUnicode_Check(port_name)) {
        PyErr_Format(PyExc_TypeError, "'%s[1]' must be a port name string.", name);
        return false;
    }
    int64_t index = 0;
    if (!int64_argument(PyTuple_GET_ITEM(object, 2), index)) return false;
    // Has to come before the cast to unsigned below, where -1 would turn into
    // 18446744073709551615.
    if (index < 0) {
        PyErr_Format(PyExc_ValueError, "'%s[2]' may not be negative.", name);
        return false;
    }
    Py_ssize_t size = 0;
    // The buffer belongs to the string object, so its text is copied below. Passing the size along
    // keeps names with embedded null characters whole.
    const char* text = PyUnicode_AsUTF8AndSize(port_name, &size);
    if (!text) return false;
    // `out` is filled only after every element has been checked, so a refused tuple leaves its
    // port name and index unset.
    out.reference = held_reference(reference);
    if (!out.reference) return false;
    out.port_name.assign(text, (size_t)size);
    out.repetition_index = (uint64_t)index;
    return true;
}

// Appends one net for each pair, in the order given. On failure, nets parsed earlier remain in
// `out`, and the caller gives up the whole request.
bool parse_nets(PyObject* object, std::vector<RouteAutoNet>& out) {
    // A string is a sequence too. Without the second test, "ab" would be split into characters and
    // refused with a message about its items.
    if (!PySequence_Check(object) || PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'nets' must be a sequence.");
        return false;
    }
    // A copy: conversions running Python code cannot change the list under us.
    Ref items = Ref::steal(PySequence_Tuple(object));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_Format(PyExc_TypeError, "'nets[%zd]' must be a tuple with 2 reference ports.", i);
            return false;
        }
        RouteAutoNet net;
        // Holds the path to the element for error messages: a wrong reference in the second end of
        // net 2 is reported as 'nets[2][1][0]'. Even the largest index fits into 64 bytes.
        char name[64];
        std::snprintf(name, sizeof name, "nets[%zd][0]", i);
        if (!parse_reference_port(PyTuple_GET_ITEM(item, 0), name, net.first)) return false;
        std::snprintf(name, sizeof name, "nets[%zd][1]", i);
        if (!parse_reference_port(PyTuple_GET_ITEM(item, 1), name, net.second)) return false;
        out.push_back(std::move(net));
    }
    return true;
}

// An empty sequence is valid and leaves `out` empty, which later stands for all layers.
bool parse_collision_layers(PyObject* object, const Technology* technology, std::vector<Layer>& out) {
    if (!PySequence_Check(object) || PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'collision_layers' must be a sequence.");
        return false;
    }
    // A tuple of its own, as in parse_nets, so the size and the items stay fixed while they are
    // converted.
    Ref items = Ref::steal(PySequence_Tuple(object));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "collision_layers[%zd]", i);
        const Layer layer = parse_layer(PyTuple_GET_ITEM(items.get(), i), technology, name, true);
        // parse_layer returns a plain value that cannot signal failure, so the pending exception
        // does. This relies on none being pending when the loop starts.
        if (PyErr_Occurred()) return false;
        out.push_back(layer);
    }
    return true;
}

// Each item's polygons: a structure's own, a component's or reference's on the collision layers
// (all layers when there are none). The status is reported after every item.
bool parse_obstacles(PyObject* object, const std::vector<Layer>& layers, std::vector<Polygon>& out,
                     ErrorHandler& record) {
    if (!PySequence_Check(object) || PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'obstacles' must be a sequence.");
        return false;
    }
    Ref items = Ref::steal(PySequence_Tuple(object));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        // Tried first. A null result only means "not a structure" and lets the component and
        // reference tests follow.
        if (std::shared_ptr<Structure> structure = get_structure_from_object(item)) {
            // A structure goes in whatever its layer, because no layer is looked at here. Only
            // components and references are filtered by the collision layers.
            out.push_back(structure->to_polygon(record));
        } else if (is_component_object(item)) {
            std::shared_ptr<Component> component = held_component(item);
            if (!component) return false;
            for (Polygon& polygon : component_layer_polygons(*component, layers, record))
                out.push_back(std::move(polygon));
        } else if (PyObject_TypeCheck(item, &reference_type)) {
            std::shared_ptr<Reference> reference = held_reference(item);
            if (!reference) return false;
            for (Polygon& polygon : reference_layer_polygons(*reference, layers, record))
                out.push_back(std::move(polygon));
        } else {
            // An exception already raised while the item was examined says more than the general
            // message, so it is kept.
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_TypeError, "'obstacles[%zd]' must be a 2D structure, Component, or Reference.", i);
            return false;
        }
        if (report_unless_pending(record)) return false;
    }
    return true;
}

// None and an empty sequence have the same effect: no groups, hence no matching step and no
// "matching" entry in the report.
bool parse_matching_groups(PyObject* object, std::vector<RouteMatchingGroup>& out) {
    if (object == Py_None) return true;
    if (!PySequence_Check(object) || PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'matching' must be a sequence.");
        return false;
    }
    Ref items = Ref::steal(PySequence_Tuple(object));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(item)) {
            PyErr_SetString(PyExc_TypeError,
                            "Matching groups must be tuples of a group identifier, a PathLengthMatching, a straight "
                            "index and a measure.");
            return false;
        }
        PyObject *id = nullptr, *matching = nullptr, *index = nullptr, *measure = nullptr;
        // Demands exactly four elements. The pointers are borrowed from the tuple, which `items`
        // keeps alive for this round of the loop.
        if (!PyArg_ParseTuple(item, "OOOO:matching", &id, &matching, &index, &measure)) return false;
        RouteMatchingGroup group;
        // Negative or too large identifiers raise OverflowError. The largest 64-bit value is
        // valid, so again the pending exception decides.
        const unsigned long long value = PyLong_AsUnsignedLongLong(id);
        if (value == (unsigned long long)-1 && PyErr_Occurred()) return false;
        group.id = value;
        if (!PyObject_TypeCheck(matching, &path_length_matching_type)) {
            PyErr_SetString(PyExc_TypeError, "Matching groups must be 'PathLengthMatching' instances.");
            return false;
        }
        group.matching = core_of<PathLengthMatching>(matching);
        // A Python object of the right type may still hold no core object, so this has to be
        // tested before the limits check dereferences it.
        if (!group.matching) {
            PyErr_SetString(PyExc_RuntimeError, "PathLengthMatching has not been initialized.");
            return false;
        }
        // The order matters: `||` evaluates from left to right, so the straight index is parsed
        // before its x and y are checked against the limits.
        if (!within_bounds(path_length_matching_limits_error(*group.matching)) ||
            !parse_straight_index(index, group.straight_index) ||
            !within_bounds(match_number_error("straight_index", group.straight_index.x, true)) ||
            !within_bounds(match_number_error("straight_index", group.straight_index.y, true)))
            return false;
        // Tested here so that a wrong measure is refused before any routing starts, and not once
        // the routes are being matched.
        if (!PyCallable_Check(measure)) {
            PyErr_SetString(PyExc_TypeError, "Matching group measures must be callable.");
            return false;
        }
        group.measure = python_measure(measure);
        out.push_back(std::move(group));
    }
    return true;
}

// ---- Report ---------------------------------------------------------------------------------

bool set_int(PyObject* dict, const char* key, long long value) {
    return dict_set_item_steal(dict, key, PyLong_FromLongLong(value));
}

// Returns a new list, empty when there are no keys, or null with an exception set.
PyObject* key_list(const std::vector<uint64_t>& keys) {
    Ref list = Ref::steal(PyList_New((Py_ssize_t)keys.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        PyObject* key = PyLong_FromUnsignedLongLong(keys[i]);
        if (!key) return nullptr;
        // Hands the key's reference to the list, so it must not be released here. A list left half
        // filled by an early return is still freed properly, as its open slots are null.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, key);
    }
    return list.release();
}

// Builds the statistics of one net as a new dict. Failed nets get an entry as well, with "success"
// false and their message.
PyObject* route_entry(const OpticalRouterResult& route) {
    Ref entry = Ref::steal(PyDict_New());
    if (!entry) return nullptr;
    PyObject* d = entry.get();
    const RouteStatistics& s = route.statistics;
    // Totals over all kinds of moves: candidate counts of 5, 0, 2, 0, 1 and 0 give 8 under
    // "candidates_generated". The separate counts are added further down.
    int64_t generated = 0, accepted = 0;
    for (size_t k = 0; k < kRouteMoveKinds; ++k) {
        generated += s.candidate_counts[k];
        accepted += s.accepted_counts[k];
    }
    // Indexed like the count arrays, so the order must follow the router's numbering of move
    // kinds. The assertion below catches a missing name but not a wrong order.
    static const char* kinds[] = {"straight", "long_straight", "bend90", "bend45", "crossing", "s_bend"};
    static_assert(sizeof kinds / sizeof kinds[0] == kRouteMoveKinds);
    // Once one entry fails, `&&` skips the rest, so no further object is created while an
    // exception is pending. The failure message is decoded with "replace", so bytes that are not
    // valid UTF-8 cannot make the report itself fail.
    bool ok =
        dict_set_item_steal(d, "net_key", PyLong_FromUnsignedLongLong(route.net_key)) &&
        dict_set_item_steal(d, "success", PyBool_FromLong(route.success)) &&
        dict_set_item_steal(
            d, "failure_message",
            PyUnicode_DecodeUTF8(route.failure_message.data(), (Py_ssize_t)route.failure_message.size(), "replace")) &&
        set_int(d, "iterations", s.iterations) && set_int(d, "num_crossings", s.num_crossings) &&
        set_int(d, "num_bends_90", s.num_bends_90) && set_int(d, "num_bends_45", s.num_bends_45) &&
        dict_set_item_steal(d, "total_cost", PyFloat_FromDouble(s.total_cost)) &&
        set_int(d, "route_time_us", s.route_time_us) && set_int(d, "setup_time_us", s.setup_time_us) &&
        set_int(d, "search_time_us", s.search_time_us) && set_int(d, "reconstruct_time_us", s.reconstruct_time_us) &&
        set_int(d, "graph_nodes", s.graph_nodes) && set_int(d, "queue_pushes", s.queue_pushes) &&
        set_int(d, "max_queue_size", s.max_queue_size) && set_int(d, "stale_queue_pops", s.stale_queue_pops) &&
        set_int(d, "dominated_candidates", s.dominated_candidates) &&
        set_int(d, "crossing_limit_candidates", s.crossing_limit_candidates) &&
        set_int(d, "candidates_generated", generated) && set_int(d, "candidates_accepted", accepted);
    // The keys are put together from the names above, such as "candidate_bend90" here and
    // "accepted_bend90" in the next loop. Testing `ok` in the loop condition stops at the first
    // failure.
    for (size_t k = 0; ok && k < kRouteMoveKinds; ++k)
        ok = set_int(d, ("candidate_" + std::string(kinds[k])).c_str(), s.candidate_counts[k]);
    for (size_t k = 0; ok && k < kRouteMoveKinds; ++k)
        ok = set_int(d, ("accepted_" + std::string(kinds[k])).c_str(), s.accepted_counts[k]);
    ok = ok && dict_set_item_steal(d, "blocking_nets", key_list(route.blocking_nets)) &&
         dict_set_item_steal(d, "violating_nets", key_list(route.violating_nets));
    // Gives the reference to the caller. On failure the Ref still owns the dict and frees it.
    return ok ? entry.release() : nullptr;
}

// `matching` may be null, and the report then has no "matching" key. It is a borrowed reference
// that stays with the caller.
PyObject* run_report(const BatchRouterResult& result, PyObject* matching) {
    Ref report = Ref::steal(PyDict_New());
    if (!report) return nullptr;
    PyObject* d = report.get();
    if (!(set_int(d, "total_nets", result.total_nets) && set_int(d, "successful_nets", result.successful_nets) &&
          set_int(d, "failed_nets", result.failed_nets) && set_int(d, "total_crossings", result.total_crossings) &&
          dict_set_item_steal(d, "total_cost", PyFloat_FromDouble(result.total_cost)) &&
          dict_set_item_steal(d, "worst_net_cost", PyFloat_FromDouble(result.worst_net_cost)) &&
          set_int(d, "route_all_time_us", result.route_all_time_us) &&
          set_int(d, "prepare_time_us", result.prepare_time_us) &&
          set_int(d, "initial_route_time_us", result.initial_route_time_us) &&
          set_int(d, "reroute_time_us", result.reroute_time_us) &&
          set_int(d, "cleanup_time_us", result.cleanup_time_us)))
        return nullptr;
    // One slot for each result, filled in the same order, so positions in "routes" follow the
    // router's results.
    Ref routes = Ref::steal(PyList_New((Py_ssize_t)result.routes.size()));
    if (!routes) return nullptr;
    for (size_t i = 0; i < result.routes.size(); ++i) {
        PyObject* entry = route_entry(result.routes[i]);
        if (!entry) return nullptr;
        PyList_SET_ITEM(routes.get(), (Py_ssize_t)i, entry);
    }
    // PyDict_SetItemString takes a reference of its own, unlike the stealing helper used for the
    // numbers, so `routes` keeps and releases its share.
    if (PyDict_SetItemString(d, "routes", routes.get()) < 0) return nullptr;
    if (matching && PyDict_SetItemString(d, "matching", matching) < 0) return nullptr;
    return report.release();
}

// ---- _route_auto ----------------------------------------------------------------------------

PyObject* route_auto_function(PyObject*, PyObject* args) {
    // Has to come first, because PyTuple_GET_ITEM below does not check its index.
    if (!check_positional_count(args, kArgumentCount, "_route_auto")) return nullptr;
    auto arg = [args](Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); };

    return call_native([&]() -> PyObject* {
        std::shared_ptr<Component> component;
        if (!component_argument(arg(0), "Argument 'component' must be a Component instance.", component))
            return nullptr;
        // Collects everything the router needs. Several locals below are references into it, so
        // parsing them fills the request directly.
        RouteAutoRequest request;
        if (!parse_nets(arg(1), request.nets)) return nullptr;
        if (!component_argument(arg(2), "Argument 'bend' must be a Component instance.", request.bend) ||
            !optional_component_argument(arg(3), "Argument 'bend45' must be None or a Component.", request.bend45) ||
            !optional_component_argument(arg(4), "Argument 'crossing' must be None or a Component.", request.crossing))
            return nullptr;
        PyObject* straight_fn = arg(5);
        PyObject* straight_kwargs = arg(6);
        PyObject* s_bend_fn = arg(7);
        PyObject* s_bend_kwargs = arg(8);
        if (!callable_argument(straight_fn, "straight_fn") || !dict_argument(straight_kwargs, "straight_kwargs") ||
            !callable_argument(s_bend_fn, "s_bend_fn") || !dict_argument(s_bend_kwargs, "s_bend_kwargs"))
            return nullptr;
        // The type is checked before core_of is asked for a PortSpec, and the null test after it
        // catches an object without a core.
        if (!PyObject_TypeCheck(arg(9), &port_spec_type)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'route_spec' must be a PortSpec instance.");
            return nullptr;
        }
        std::shared_ptr<PortSpec> route_spec = core_of<PortSpec>(arg(9));
        if (!route_spec) {
            PyErr_SetString(PyExc_RuntimeError, "PortSpec has not been initialized.");
            return nullptr;
        }
        // Needed for looking up the collision layers. The copy keeps the technology alive even if
        // Python code run by a conversion gives the component another one.
        const std::shared_ptr<Technology> technology = component->technology;

        // One status record for the whole call: each report issues its warnings again.
        ErrorHandler record;
        if (!parse_collision_layers(arg(23), technology.get(), request.collision_layers)) return nullptr;
        double offset_um = 0.0;
        int64_t& collision_offset = request.collision_offset;
        if (!float_argument(arg(24), offset_um) ||
            !length_to_units(offset_um, "collision_offset", false, collision_offset))
            return nullptr;
        // Only the offset is limited to zero or more. The search margin further down may be
        // negative, which asks for an automatic one.
        if (collision_offset < 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'collision_offset' may not be negative.");
            return nullptr;
        }
        if (!within_bounds(route_length_error("collision_offset", collision_offset))) return nullptr;
        // Runs after the layers are parsed, because an empty layer list at this point would take
        // the polygons of all layers.
        if (!parse_obstacles(arg(10), request.collision_layers, request.obstacles, record)) return nullptr;

        // Kept outside the request: it serves the bound check against the grid and, later, the
        // S-bend maker that works from an offset.
        int64_t radius = 0;
        int64_t& grid_size = request.grid_size;
        // Evaluated from left to right, so radius and grid size are known to be at least one unit
        // before the checks that combine them or count grid cells. The bend45 and crossing
        // pointers may be null here, when Python passed None.
        if (!int64_argument(arg(11), request.crossing_limit) || !truth_argument(arg(12), request.net_reorder) ||
            !positive_length_argument(arg(13), "radius", radius) ||
            !positive_length_argument(arg(14), "grid_size", grid_size) ||
            !within_bounds(route_length_error("radius", radius)) ||
            !within_bounds(route_length_error("grid_size", grid_size)) ||
            !within_bounds(route_radius_error(radius, grid_size)) ||
            !within_bounds(collision_offset_error(collision_offset, grid_size)) ||
            !within_bounds(section_cells_error(request.bend.get(), "bend", grid_size, collision_offset)) ||
            !within_bounds(section_cells_error(request.bend45.get(), "bend45", grid_size, collision_offset)) ||
            !within_bounds(section_cells_error(request.crossing.get(), "crossing", grid_size, collision_offset)) ||
            !within_bounds(obstacle_cells_error(request.obstacles, grid_size)) ||
            !int64_argument(arg(15), request.max_iterations))
            return nullptr;
        // All five numbers are converted before any is checked against its limits, so a value of
        // the wrong type is reported ahead of one out of range.
        if (!float_argument(arg(16), request.length_weight) || !float_argument(arg(17), request.bend_cost) ||
            !float_argument(arg(18), request.bend45_cost) || !float_argument(arg(19), request.crossing_cost) ||
            !float_argument(arg(20), request.clearance_weight))
            return nullptr;
        if (!within_bounds(route_weight_error("length_weight", request.length_weight)) ||
            !within_bounds(route_weight_error("bend_cost", request.bend_cost)) ||
            !within_bounds(route_weight_error("bend45_cost", request.bend45_cost)) ||
            !within_bounds(route_weight_error("crossing_cost", request.crossing_cost)) ||
            !within_bounds(route_weight_error("clearance_weight", request.clearance_weight)))
            return nullptr;
        // A long has 64 bits on some platforms and 32 on others. Where it has 32, this call raises
        // OverflowError by itself, and the range test below matters only where it is wider.
        const long clearance_long = PyLong_AsLong(arg(21));
        if (clearance_long == -1 && PyErr_Occurred()) return nullptr;
        // A radius beyond 32 bits would wrap round to a different one.
        if (clearance_long < INT32_MIN || clearance_long > INT32_MAX) {
            PyErr_SetString(PyExc_ValueError, "Argument 'clearance_cells' must be between -2147483648 and 2147483647.");
            return nullptr;
        }
        // The router's own limits, on top of the 32-bit range. Both tests come before the
        // narrowing cast, which therefore keeps the value.
        if (!within_bounds(clearance_cells_error(clearance_long))) return nullptr;
        request.clearance_cells = (int32_t)clearance_long;
        if (!float_argument(arg(22), request.side_weight) ||
            !within_bounds(route_weight_error("side_weight", request.side_weight)))
            return nullptr;
        // None leaves the model unset. Anything else must yield a model, or the call ends with a
        // TypeError.
        if (arg(25) != Py_None) {
            request.inner_model = model_from_object(arg(25));
            if (!request.inner_model) {
                PyErr_SetString(PyExc_TypeError, "Argument 'inner_model' must be None or a Model.");
                return nullptr;
            }
        }
        double margin_um = 0.0;
        // No test for a negative value, in contrast to the collision offset, because a negative
        // margin has a meaning of its own. Its size is still limited.
        if (!float_argument(arg(26), margin_um) ||
            !length_to_units(margin_um, "search_margin", false, request.search_margin) ||
            !within_bounds(route_length_error("search_margin", request.search_margin)))
            return nullptr;
        const long rounds = PyLong_AsLong(arg(27));
        if (rounds == -1 && PyErr_Occurred()) return nullptr;
        // A genuine -1 passes the error test above, as no exception is pending, and is refused
        // here. Zero is accepted.
        if (rounds < 0 || rounds > 2147483647L) {
            PyErr_SetString(PyExc_ValueError, "Argument 'max_reroute_rounds' must be between 0 and 2147483647.");
            return nullptr;
        }
        request.max_reroute_rounds = rounds;
        double& history_cost = request.reroute_history_cost;
        if (!float_argument(arg(28), history_cost) || !within_bounds(reroute_history_cost_error(history_cost)))
            return nullptr;
        bool show_progress = false;
        if (!truth_argument(arg(29), request.allow_s_bends) || !truth_argument(arg(30), request.refine_routes) ||
            !truth_argument(arg(31), show_progress))
            return nullptr;
        // Parsed last, so errors in the other arguments are reported first. The groups stay
        // outside the request and reach the router only through a hook.
        std::vector<RouteMatchingGroup> groups;
        if (!parse_matching_groups(arg(32), groups)) return nullptr;

        // Section makers: one memo for straights, one shared by both S-bend makers.
        auto straight_cache = std::make_shared<RouteFactoryCache>();
        auto s_bend_cache = std::make_shared<RouteFactoryCache>();
        request.straight_factory = make_straight_factory(straight_fn, straight_kwargs, straight_cache);
        request.s_bend_factory = make_s_bend_factory(s_bend_fn, s_bend_kwargs, s_bend_cache);
        // Needs the route's cross-section and radius besides the Python factory, since its callers
        // give an offset. Sharing the cache with the maker above lets both reuse the sections
        // already made.
        request.s_bend_by_offset =
            make_s_bend_by_offset_factory(s_bend_fn, s_bend_kwargs, route_spec, radius, s_bend_cache);
        // Without it the callback stays unset.
        if (show_progress) request.progress = route_progress_callback();

        RouteAutoHooks hooks;
        // The sense is turned round: report_unless_pending returns true when the call must end,
        // while this hook returns true when the router may go on.
        hooks.report = [](ErrorHandler& status) { return !report_unless_pending(status); };
        // Python callables run deep inside the router, where an exception cannot simply be
        // returned. It stays pending, and the router finds it by asking this hook.
        hooks.interrupted = [] { return PyErr_Occurred() != nullptr; };
        std::vector<RouteGroupReport> group_reports;
        std::string refusal;
        // Set only when there are groups, so an unset hook means no matching. The callable holds
        // references to `groups`, `hooks`, `group_reports` and `refusal`, which must all outlive
        // the call to route_auto below.
        if (!groups.empty())
            hooks.match_groups = [&](std::vector<OpticalRouterResult>& results, const RouteMatchingContext& context,
                                     ErrorHandler& status) {
                return match_route_groups(groups, results, context, hooks.interrupted, status, group_reports, refusal);
            };

        // Works on the caller's component itself. The hooks above are called during this call, so
        // the reports and the refusal text are filled in by the time it returns.
        const RouteAutoRun run = route_auto(request, *component, hooks, record);
        // The request was turned down by the router, with the reason in the run itself. A refusal
        // from matching arrives in the separate `refusal` string instead.
        if (run.stop == RouteAutoStop::Refused) {
            PyErr_SetString(PyExc_ValueError, run.refusal.c_str());
            return nullptr;
        }
        if (run.stop == RouteAutoStop::MatchingFailed) {
            // The order sets the priority: an exception already pending stays, then the refusal
            // text, then an error in the status record. The last line supplies a general message,
            // because returning null without an exception makes Python raise a SystemError.
            if (!refusal.empty() && !PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, refusal.c_str());
            report_unless_pending(record);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Length matching of route groups failed.");
            return nullptr;
        }
        // Sets no exception of its own, so one must already be pending, as with the stops the
        // hooks bring about.
        if (run.stop != RouteAutoStop::Finished) return nullptr;
        // Stays empty without groups, and its null pointer then tells run_report to leave out the
        // "matching" key.
        Ref matching_report;
        if (!groups.empty()) {
            matching_report = Ref::steal(route_group_report_list(group_reports));
            if (!matching_report) return nullptr;
        }
        // The nets' failures are part of the report and raise nothing here, so callers have to
        // look at "failed_nets" or each entry's "success".
        return run_report(run.result, matching_report.get());
    });
}

// The names in the signature follow the indices used above, for example collision_layers, the 24th
// name, is arg(23). A new argument means changing the signature, the indices and kArgumentCount
// together.
const PyMethodDef route_auto_functions[] = {
    {"_route_auto", (PyCFunction)route_auto_function, METH_VARARGS,
     "_route_auto(component, nets, bend, bend45, crossing, straight_fn, straight_kwargs, s_bend_fn, s_bend_kwargs, "
     "route_spec, obstacles, crossing_limit, net_reorder, radius, grid_size, max_iterations, length_weight, bend_cost, "
     "bend45_cost, crossing_cost, clearance_weight, clearance_cells, side_weight, collision_layers, collision_offset, "
     "inner_model, search_margin, max_reroute_rounds, reroute_history_cost, allow_s_bends, refine_routes, "
     "show_progress, matching, /)\n--\n\n"
     "Route waveguide nets between reference ports on a grid, length-match groups of them, and add the routes to\n"
     "``component``. All 33 arguments are required and positional. Lengths are in micrometres, angles in degrees.\n\n"
     "Args:\n"
     "    component (Component): Component that receives the routes.\n"
     "    nets (Sequence[tuple[tuple[Reference, str, int], tuple[Reference, str, int]]]): Pairs of reference ports\n"
     "      to connect, each a (reference, port name, repetition index) tuple.\n"
     "    bend (Component): 90-degree bend.\n"
     "    bend45 (Component | None): 45-degree bend; None disables diagonal routing.\n"
     "    crossing (Component | None): Waveguide crossing; None disables crossings.\n"
     "    straight_fn (Callable[..., Component]): Straight section factory, called with the keywords of\n"
     "      ``straight_kwargs``, ``endpoint`` (the (x, y) end of the section, which starts at the origin) and\n"
     "      ``port_spec`` (the section's PortSpec); it returns a component with 2 ports.\n"
     "    straight_kwargs (dict[str, Any]): Keyword arguments of ``straight_fn``.\n"
     "    s_bend_fn (Callable[..., Component]): S bend factory, called with the keywords of ``s_bend_kwargs``,\n"
     "      ``length``, ``offset`` and ``port_spec`` (the section's PortSpec); it returns a component with 2\n"
     "      ports.\n"
     "    s_bend_kwargs (dict[str, Any]): Keyword arguments of ``s_bend_fn``.\n"
     "    route_spec (PortSpec): Cross-section of the routes.\n"
     "    obstacles (Sequence[Rectangle | Circle | Polygon | Path | Component | Reference]): Geometry the routes\n"
     "      avoid.\n"
     "    crossing_limit (int): Most crossings a net may use.\n"
     "    net_reorder (bool): Reorder the nets before routing them.\n"
     "    radius (float): Bend radius of the S bends.\n"
     "    grid_size (float): Router grid pitch.\n"
     "    max_iterations (int): Search iteration limit per net.\n"
     "    length_weight (float): Cost of one straight grid step.\n"
     "    bend_cost (float): Price of a 90-degree bend, charged with ``length_weight`` for each grid step\n"
     "      between its ends.\n"
     "    bend45_cost (float): Price of a 45-degree bend, charged likewise with the steps between its ends.\n"
     "    crossing_cost (float): Price of a crossing, charged with the straight steps of its arms.\n"
     "    clearance_weight (float): Weight of the clearance term of move costs.\n"
     "    clearance_cells (int): Clearance radius in grid cells.\n"
     "    side_weight (float): Weight of the side term of move costs.\n"
     "    collision_layers (Sequence[tuple[int, int] | str]): Layers checked for collisions; empty for all.\n"
     "    collision_offset (float): Clearance added around obstacles and routes (not negative).\n"
     "    inner_model (Model | None): Model given to the route components.\n"
     "    search_margin (float): Search margin around the ports; negative for an automatic margin.\n"
     "    max_reroute_rounds (int): Rounds of rerouting of failed nets.\n"
     "    reroute_history_cost (float): History cost of rerouting (not negative).\n"
     "    allow_s_bends (bool): The search may use S bends.\n"
     "    refine_routes (bool): Refine the route ends after routing.\n"
     "    show_progress (bool): Print a progress line.\n"
     "    matching (Sequence[tuple[int, PathLengthMatching, float | tuple[float, float], Callable[[Component], "
     "float]]] | None): Length-matched groups as (group identifier, matching, straight index, measure) tuples.\n\n"
     "Returns:\n"
     "    dict[str, Any]: Run report: totals, one entry per net under \"routes\" and, with matching groups, the\n"
     "    groups under \"matching\"."},
};

// Runs during static initialization and must stay below the table, which has to be initialized
// first.
FunctionRegistration route_auto_registration(route_auto_functions);

}  // namespace

}  // namespace rindle::py
