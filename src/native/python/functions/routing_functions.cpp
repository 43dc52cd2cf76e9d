// Module functions of the route utilities: _route (Manhattan routes from section factories),
// _manhatan_path (corner points of a Manhattan path), _route_length, _route_collisions and
// _pack_rectangles. They
// take positional arguments only; the Python package gives them names and defaults.
#include "python/support/python.h"

#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#include "core/config.h"
#include "core/text_format.h"
#include "routing/corner_path.h"
#include "routing/manhattan_route.h"
#include "routing/rectangle_packing.h"
#include "routing/route_collisions.h"
#include "routing/route_length.h"
#include "routing/router_limits.h"
#include "python/functions/geometry_operands.h"
#include "python/functions/route_obstacles.h"
#include "python/support/bound_check.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/positional_count.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"
#include "python/types/port_spec_type.h"

namespace rindle::py {

namespace {

// ---- _route ---------------------------------------------------------------------------------

// Sections from the caller's factories. Each factory is called with its keyword dictionary
// itself, in which the request's values are set first; equal requests call it once per route.
class FactorySections : public ManhattanSections {
public:
    // All six Python objects are borrowed and the route is held by reference, so the caller must
    // keep them alive while this object is in use. In route_function the argument tuple and the
    // local shared pointer do that.
    FactorySections(Component& route, PyObject* straight_fn, PyObject* straight_kwargs, PyObject* bend_fn,
                    PyObject* bend_kwargs, PyObject* s_bend_fn, PyObject* s_bend_kwargs)
        : route_(route),
          straight_fn_(straight_fn),
          straight_kwargs_(straight_kwargs),
          bend_fn_(bend_fn),
          bend_kwargs_(bend_kwargs),
          s_bend_fn_(s_bend_fn),
          s_bend_kwargs_(s_bend_kwargs) {}

    std::shared_ptr<Component> bend(double angle) override {
        // The key stores the angle's bit pattern, so only identical doubles share a bend: 90.0
        // matches 90.0 but not 90.0000001, and 0.0 and -0.0 are kept apart. The leading 1
        // separates bends from straights (0) and S-bends (2) in the same map.
        int64_t bits = 0;
        std::memcpy(&bits, &angle, sizeof bits);
        return request({1, 0, 0, bits}, bend_fn_, bend_kwargs_, "bend_fn",
                       [&] { return dict_set_item_steal(bend_kwargs_, "angle", PyFloat_FromDouble(angle)); });
    }

    std::shared_ptr<Component> straight(int64_t length) override {
        // The key keeps the length in internal integer units, so the comparison is exact; only the
        // value given to Python is converted to micrometres.
        return request({0, length, 0, 0}, straight_fn_, straight_kwargs_, "straight_fn", [&] {
            return dict_set_item_steal(straight_kwargs_, "length", PyFloat_FromDouble(from_internal(length)));
        });
    }

    std::shared_ptr<Component> s_bend(int64_t length, int64_t offset) override {
        // Both length and offset are part of the key, so the same length with offsets of 10 and
        // -10 gives two separate calls. The arguments are set with a short-circuit: if the length
        // cannot be stored, the offset is not tried and the request fails.
        return request({2, length, offset, 0}, s_bend_fn_, s_bend_kwargs_, "s_bend_fn", [&] {
            return dict_set_item_steal(s_bend_kwargs_, "length", PyFloat_FromDouble(from_internal(length))) &&
                   dict_set_item_steal(s_bend_kwargs_, "offset", PyFloat_FromDouble(from_internal(offset)));
        });
    }

    bool warn(const std::string& text, int stack_level) override {
        // PyErr_WarnEx returns -1 when a warning filter turns the warning into an exception. The
        // result is then false with that exception pending, and the routing has to stop.
        return PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), stack_level) == 0;
    }

private:
    using Key = std::tuple<uint8_t, int64_t, int64_t, int64_t>;
    // Keeps the Python object next to the native component, so the object the factory returned
    // lives as long as the cache entry.
    struct Section {
        Ref object;
        std::shared_ptr<Component> component;
    };

    // Common path of the three section kinds: look up the key, write the values into the keyword
    // dictionary, call the factory, check what it returned, store it. A null result means failure
    // with a Python exception pending, and failures are not stored, so the same request would call
    // the factory again.
    template <class SetArguments>
    std::shared_ptr<Component> request(const Key& key, PyObject* function, PyObject* kwargs, const char* name,
                                       SetArguments&& set_arguments) {
        auto cached = cache_.find(key);
        if (cached != cache_.end()) return cached->second.component;
        // The values are written only after a cache miss. They go into the caller's own dictionary
        // and stay there, so after routing it holds the values of the last request that reached
        // the factory.
        if (!set_arguments()) return nullptr;
        Ref arguments = Ref::steal(PyTuple_New(0));
        if (!arguments) return nullptr;
        Ref result = Ref::steal(PyObject_Call(function, arguments.get(), kwargs));
        if (!result) return nullptr;
        // Checked before held_component is used, so that a factory returning None or some other
        // object gives a TypeError naming the callable at fault.
        if (!is_component_object(result.get())) {
            PyErr_Format(PyExc_TypeError, "Expected Component instance from '%s' call.", name);
            return nullptr;
        }
        std::shared_ptr<Component> section = held_component(result.get());
        if (!section) return nullptr;
        // A section that is (or holds) the route itself would make the hierarchy circular.
        if (route_.would_create_cycle(section.get())) {
            PyErr_SetString(PyExc_RuntimeError, "Adding this component would create a dependency cycle.");
            return nullptr;
        }
        // Stored only after all the checks, so a cache hit needs none of them. The reference to
        // the Python object moves into the entry, while the shared pointer is copied because it is
        // also returned.
        cache_.emplace(key, Section{std::move(result), section});
        return section;
    }

    Component& route_;
    PyObject* straight_fn_;
    PyObject* straight_kwargs_;
    PyObject* bend_fn_;
    PyObject* bend_kwargs_;
    PyObject* s_bend_fn_;
    PyObject* s_bend_kwargs_;
    // Lives as long as this object, which route_function creates anew for each call, so sections
    // are not shared between two routes.
    std::map<Key, Section> cache_;
};

bool check_callable(PyObject* object, const char* name) {
    // Only callability is tested here. A factory with the wrong signature passes and fails later,
    // at its first call, with the exception Python raises for it.
    if (PyCallable_Check(object)) return true;
    PyErr_Format(PyExc_ValueError, "Argument '%s' must be callable.", name);
    return false;
}

bool check_dict(PyObject* object, const char* name) {
    // Subclasses of dict pass as well, but other mappings do not: the values are later set, and
    // the factory called, through functions that need a real dictionary.
    if (PyDict_Check(object)) return true;
    PyErr_Format(PyExc_ValueError, "Argument '%s' must be a dictionary.", name);
    return false;
}

bool parse_waypoints(PyObject* object, std::vector<ManhattanWaypoint>& out) {
    // The parser returns a plain vector, so a failure is visible only as a pending exception. It
    // must be tested before the items are used.
    const std::vector<Vector3d> items = parse_vector3d_sequence(object, "waypoints", false);
    if (PyErr_Occurred()) return false;
    out.reserve(items.size());
    for (const Vector3d& item : items) {
        ManhattanWaypoint point;
        // Only x and y are converted to internal units; the third number is an angle and stays in
        // degrees.
        if (!point_to_units(Vector2d{item[0], item[1]}, "waypoints", point.position)) return false;
        // Any negative angle, -inf as well, lets the direction be chosen.
        if (!(item[2] < 0) && !finite_argument(item[2], "waypoints")) return false;
        // The angle is stored as given, not reduced to a full turn: -90 means a free direction
        // here, not 270. NaN is not below zero, so the test above sends it on to finite_argument.
        point.angle = item[2];
        out.push_back(point);
    }
    return true;
}

PyObject* route_function(PyObject*, PyObject* args) {
    // The count is checked first because PyTuple_GET_ITEM does no bounds check; the fixed indexes
    // 0 to 8 below rely on it.
    if (!check_positional_count(args, 9, "_route")) return nullptr;
    PyObject* component_object = PyTuple_GET_ITEM(args, 0);
    if (!is_component_object(component_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    std::shared_ptr<Component> route = held_component(component_object);
    if (!route) return nullptr;
    // The route runs from one port of the component to the other, so exactly two must exist before
    // routing starts.
    if (route->ports.size() != 2) {
        PyErr_SetString(PyExc_TypeError, "Component expected to have 2 ports.");
        return nullptr;
    }
    const double radius_um = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 1));
    // PyFloat_AsDouble returns -1.0 on failure, which is also a possible value, so the pending
    // exception decides. A real -1.0 goes on to the next test and raises ValueError, while a
    // string ends here with TypeError.
    if (radius_um == -1.0 && PyErr_Occurred()) {
        // The conversion's own exception is dropped so that the caller sees one message naming the
        // argument.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Argument 'radius' must be a float.");
        return nullptr;
    }
    // Zero is let through: only values below it are refused here.
    if (radius_um < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'radius' cannot be negative.");
        return nullptr;
    }
    int64_t radius = 0;
    // The conversion comes first because the bound check works on the converted integer. Either
    // failure returns with the exception already set.
    if (!coordinate_to_units(radius_um, "radius", radius) || !within_bounds(route_length_error("radius", radius)))
        return nullptr;
    std::vector<ManhattanWaypoint> waypoints;
    if (!parse_waypoints(PyTuple_GET_ITEM(args, 2), waypoints)) return nullptr;
    static const char* names[] = {"straight_fn", "straight_kwargs", "bend_fn",
                                  "bend_kwargs", "s_bend_fn",       "s_bend_kwargs"};
    // The six arguments alternate between a callable and its dictionary, starting at position 3.
    // For i = 3 the argument is number 6, bend_kwargs, and the odd index selects the dictionary
    // check. The names array must keep the same order.
    for (int i = 0; i < 6; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, 3 + i);
        if (!(i % 2 == 0 ? check_callable(argument, names[i]) : check_dict(argument, names[i]))) return nullptr;
    }

    return call_native([&]() -> PyObject* {
        // Created inside the native call, so the cached sections and their Python objects are
        // released when the lambda returns, on success and on failure alike.
        FactorySections sections(*route, PyTuple_GET_ITEM(args, 3), PyTuple_GET_ITEM(args, 4),
                                 PyTuple_GET_ITEM(args, 5), PyTuple_GET_ITEM(args, 6), PyTuple_GET_ITEM(args, 7),
                                 PyTuple_GET_ITEM(args, 8));
        ManhattanStatus status;
        // The route component is filled in place. During this call the factories run Python code,
        // so a failure may come from them as well as from the routing itself.
        if (!route_manhattan(*route, radius, config.grid, waypoints, sections, status)) {
            switch (status.failure) {
                case ManhattanFailure::InvalidDirection:
                    PyErr_SetString(PyExc_ValueError, status.message.c_str());
                    break;
                case ManhattanFailure::Runtime: PyErr_SetString(PyExc_RuntimeError, status.message.c_str()); break;
                default:
                    // Other failures include those of a factory or of a warning raised as an
                    // exception. That exception is already pending and is kept; the general
                    // message is used only when there is none.
                    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Routing failed.");
            }
            return nullptr;
        }
        // The caller gets the same object it passed in, not a copy. A new reference is needed
        // because the argument tuple only lends its own.
        return Py_NewRef(component_object);
    });
}

// ---- _manhatan_path -------------------------------------------------------------------------

// An axis argument: at most 1, negative when not given.
bool parse_axis(PyObject* object, int& axis) {
    // As with doubles, -1 is both a valid input and the failure value, so the exception must be
    // checked. Integers too large for long long fail here with OverflowError and are not clamped.
    const long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return false;
    // Clamped to -1, 0 or 1, so that all negative inputs mean the same: -7 becomes -1, and 5
    // becomes 1.
    axis = value < 0 ? -1 : (value > 1 ? 1 : static_cast<int>(value));
    return true;
}

PyObject* manhatan_path_function(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 5, "_manhatan_path")) return nullptr;
    Vector2i start, end;
    const Vector2d start_um = parse_vector2d(PyTuple_GET_ITEM(args, 0), "center1", true);
    // The order matters: the vector holds no usable point if parsing failed, so the pending
    // exception is tested before the conversion to internal units. The second centre is handled in
    // the same way.
    if (PyErr_Occurred() || !point_to_units(start_um, "center1", start)) return nullptr;
    const Vector2d end_um = parse_vector2d(PyTuple_GET_ITEM(args, 1), "center2", true);
    if (PyErr_Occurred() || !point_to_units(end_um, "center2", end)) return nullptr;
    int start_axis = -1, end_axis = -1;
    if (!parse_axis(PyTuple_GET_ITEM(args, 2), start_axis) || !parse_axis(PyTuple_GET_ITEM(args, 3), end_axis))
        return nullptr;

    PyObject* waypoints_object = PyTuple_GET_ITEM(args, 4);
    CornerPathWaypoints waypoints;
    // The waypoints are first read as a flat list of numbers, such as [10, 20], and only if that
    // fails as a list of points, such as [(10, 5), (20, 5)]. The numeric flag tells
    // manhattan_corner_path which of the two vectors was filled.
    const std::vector<double> numbers = parse_real_sequence(waypoints_object, "waypoints", false);
    if (!PyErr_Occurred()) {
        waypoints.coordinates.reserve(numbers.size());
        for (double value : numbers) {
            int64_t units = 0;
            // A number that cannot be converted ends the call at once. There is no second try as
            // points, because the input has already proved to be a flat list.
            if (!coordinate_to_units(value, "waypoints", units)) return nullptr;
            waypoints.coordinates.push_back(units);
        }
    } else {
        // The first failure must be cleared, or the test after the second parse would see it and
        // refuse valid points. For input that is neither form, the caller therefore sees the error
        // of the point parser.
        PyErr_Clear();
        waypoints.numeric = false;
        const std::vector<Vector2d> points = parse_point_sequence(waypoints_object, "waypoints", false);
        if (PyErr_Occurred() || !points_to_units(points, "waypoints", waypoints.points)) return nullptr;
    }

    return call_native([&]() -> PyObject* {
        std::vector<Vector2i> corners;
        // Level 1 would name the Python function that calls this one, so level 2 places the
        // warning at that function's caller. False means the warning became an exception.
        auto warn = [](const std::string& text) { return PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 2) == 0; };
        if (!manhattan_corner_path(start, end, start_axis, end_axis, waypoints, warn, corners)) return nullptr;
        // The corners are computed in internal integer units and scaled back to micrometres only
        // for the returned array.
        return vectors2d_to_array(scale_points_to_doubles(corners, kMicronsPerUnit));
    });
}

// ---- _route_length --------------------------------------------------------------------------

PyObject* route_length_function(PyObject*, PyObject* args) {
    PyObject* component_object = nullptr;
    PyObject* layer_object = nullptr;
    PyObject* spec_object = nullptr;
    // The format "OOO" gives borrowed references, so none of the three is released here; they stay
    // valid through the argument tuple.
    if (!PyArg_ParseTuple(args, "OOO:_route_length", &component_object, &layer_object, &spec_object)) return nullptr;
    if (!is_component_object(component_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(component_object);
    if (!component) return nullptr;
    // Chosen in a fixed order: an explicit layer wins, then the layer of the given port spec, then
    // that of the spec taken from the component. When a layer is given, the port_spec argument is
    // not looked at, not even for its type.
    std::optional<Layer> layer;
    if (layer_object != Py_None) {
        // A layer may be given by name, so the component's technology is passed along for the
        // lookup.
        layer = parse_layer(layer_object, component->technology.get(), "layer", true);
        if (PyErr_Occurred()) return nullptr;
    } else {
        std::shared_ptr<PortSpec> spec;
        if (spec_object != Py_None) {
            if (!PyObject_TypeCheck(spec_object, &port_spec_type)) {
                PyErr_SetString(PyExc_TypeError, "Argument 'port_spec' must be a PortSpec instance.");
                return nullptr;
            }
            spec = core_of<PortSpec>(spec_object);
        } else {
            spec = component_route_port_spec(*component);
        }
        layer = port_spec_route_layer(spec.get());
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler record;
        // The layer is passed as a pointer, null when no layer was found by any of the ways above,
        // so component_route_length has to handle that case.
        const double length = component_route_length(*component, layer ? &*layer : nullptr, record);
        // Errors gathered during the computation are turned into an exception before the result is
        // used; the length computed alongside them is discarded.
        if (report_error_handler(record)) return nullptr;
        return PyFloat_FromDouble(length);
    });
}

// ---- _route_collisions ----------------------------------------------------------------------

PyObject* route_collisions_function(PyObject*, PyObject* args) {
    PyObject* routes_object = nullptr;
    PyObject* obstacles_object = nullptr;
    PyObject* layers_object = nullptr;
    double clearance = 0.0;
    if (!PyArg_ParseTuple(args, "OOOd:_route_collisions", &routes_object, &obstacles_object, &layers_object,
                          &clearance))
        return nullptr;
    // The type is tested before the conversion to a tuple, because PySequence_Tuple also accepts
    // other iterables such as generators, which are to be refused here.
    if (!PySequence_Check(routes_object)) {
        PyErr_SetString(PyExc_TypeError, "'routes' must be a sequence of components.");
        return nullptr;
    }
    // Tuples: a warning filter or a conversion running Python code cannot change them under us.
    Ref routes = Ref::steal(PySequence_Tuple(routes_object));
    if (!routes) return nullptr;
    const Py_ssize_t route_count = PyTuple_GET_SIZE(routes.get());

    // Layer names are looked up in the first route's technology (none: every name is unknown).
    std::shared_ptr<Technology> technology;
    // A first item that is not a component does not fail at this point. The technology stays null
    // and the TypeError comes from the loop over the routes below, so an error in the layers or
    // the clearance is reported before it.
    if (route_count > 0) {
        PyObject* first = PyTuple_GET_ITEM(routes.get(), 0);
        if (is_component_object(first)) {
            std::shared_ptr<Component> component = held_component(first);
            if (!component) return nullptr;
            technology = component->technology;
        }
    }
    std::vector<Layer> layers;
    // With None the vector stays empty, which stands for all layers. An empty sequence has the
    // same effect: it does not switch the check off.
    if (layers_object != Py_None) {
        if (!PySequence_Check(layers_object)) {
            PyErr_SetString(PyExc_TypeError, "'collision_layers' must be a sequence.");
            return nullptr;
        }
        Ref items = Ref::steal(PySequence_Tuple(layers_object));
        if (!items) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
            const Layer layer =
                parse_layer(PyTuple_GET_ITEM(items.get(), i), technology.get(), "collision_layers", true);
            if (PyErr_Occurred()) return nullptr;
            layers.push_back(layer);
        }
    }
    int64_t clearance_units = 0;
    // Converted and bounded before any polygon is built, so a bad clearance fails before the
    // costly part.
    if (!length_to_units(clearance, "clearance", false, clearance_units) ||
        !within_bounds(route_length_error("clearance", clearance_units)))
        return nullptr;

    return call_native([&]() -> PyObject* {
        ErrorHandler record;
        std::vector<PolygonList> route_polygons;
        route_polygons.reserve((size_t)route_count);
        for (Py_ssize_t i = 0; i < route_count; ++i) {
            PyObject* item = PyTuple_GET_ITEM(routes.get(), i);
            if (!is_component_object(item)) {
                PyErr_SetString(PyExc_TypeError, "Each route must be a Component instance.");
                return nullptr;
            }
            std::shared_ptr<Component> component = held_component(item);
            if (!component) return nullptr;
            // Each route adds exactly one list, at its own index, even when it has no polygons on
            // the layers. Keeping the lists apart is what lets overlaps between two routes be told
            // from polygons of one route touching each other.
            route_polygons.push_back(component_layer_polygons(*component, layers, record));
            // Tested after each route, so the first component that cannot be converted stops the
            // loop.
            if (report_error_handler(record)) return nullptr;
        }
        PolygonList obstacles;
        if (!collect_obstacle_polygons(obstacles_object, layers, obstacles, record)) {
            // Collecting can fail in two ways: with a Python exception, which must not be
            // replaced, or with an error in the record, which still has to be turned into one. A
            // null return without an exception would itself be an error for the interpreter.
            if (!PyErr_Occurred()) report_error_handler(record);
            return nullptr;
        }
        if (report_error_handler(record)) return nullptr;
        RouteCollisions collisions = find_route_collisions(route_polygons, obstacles, clearance_units);
        // The overlap polygons are moved out of the result, so the two members must not be read
        // after their conversion.
        Ref obstacle_list = Ref::steal(polygons_to_list(std::move(collisions.obstacle_overlaps)));
        if (!obstacle_list) return nullptr;
        Ref route_list = Ref::steal(polygons_to_list(std::move(collisions.route_overlaps)));
        if (!route_list) return nullptr;
        // PyTuple_Pack takes references of its own, so both Refs still release theirs on return.
        // The order is part of the interface: obstacle overlaps first, then those between routes.
        return PyTuple_Pack(2, obstacle_list.get(), route_list.get());
    });
}

// ---- _pack_rectangles -----------------------------------------------------------------------

bool parse_packing_method(PyObject* object, PackingHeuristic& heuristic) {
    static const std::pair<const char*, PackingHeuristic> codes[] = {
        {"bssf", PackingHeuristic::BestShortSideFit}, {"blsf", PackingHeuristic::BestLongSideFit},
        {"baf", PackingHeuristic::BestAreaFit},       {"bl", PackingHeuristic::BottomLeft},
        {"cp", PackingHeuristic::ContactPoint},
    };
    // Anything but a string skips the table and ends at the same TypeError as an unknown code.
    if (PyUnicode_Check(object)) {
        for (const auto& [code, value] : codes) {
            // The comparison is exact and case-sensitive, so "bssf" matches but "BSSF" does not.
            // It works directly on the Python string and raises no exception, so the loop can go
            // on after a mismatch.
            if (PyUnicode_CompareWithASCIIString(object, code) == 0) {
                heuristic = value;
                return true;
            }
        }
    }
    PyErr_SetString(PyExc_TypeError, "Argument 'method' must be one of 'blsf', 'bssf', 'baf', 'bl', or 'cp'.");
    return false;
}

PyObject* pack_rectangles_function(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 7, "_pack_rectangles")) return nullptr;
    const std::vector<Vector2d> sizes_um = parse_point_sequence(PyTuple_GET_ITEM(args, 0), "sizes", true);
    if (PyErr_Occurred()) return nullptr;
    // The sizes keep their order, so the position of a rectangle in the input is its index for the
    // packer.
    const std::vector<Vector2i> sizes = scale_points_to_integers(sizes_um, kUnitsPerMicron);
    PackingOptions options;
    if (!parse_packing_method(PyTuple_GET_ITEM(args, 1), options.heuristic)) return nullptr;
    const Vector2d max_size = parse_vector2d(PyTuple_GET_ITEM(args, 2), "max_size", true);
    if (PyErr_Occurred()) return nullptr;
    // The sign survives the scaling, so a limit of 0 or less still means no limit in the packer's
    // integer units.
    options.max_width = round_half_away(max_size[0] * kUnitsPerMicron);
    options.max_height = round_half_away(max_size[1] * kUnitsPerMicron);
    options.aspect_ratio = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 3));
    // Here -1.0 is a legitimate ratio, since values of 0 or less ask for the ratio of max_size.
    // Only -1.0 together with a pending exception is a failure; the growth factor is read in the
    // same way.
    if (options.aspect_ratio == -1.0 && PyErr_Occurred()) return nullptr;
    options.growth = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 4));
    if (options.growth == -1.0 && PyErr_Occurred()) return nullptr;
    // Uses Python truth, so 1 or a non-empty list counts as true. The result is -1 when an
    // object's truth test raises, hence the check before it is reduced to a bool.
    const int online = PyObject_IsTrue(PyTuple_GET_ITEM(args, 5));
    if (online < 0) return nullptr;
    const int rotation = PyObject_IsTrue(PyTuple_GET_ITEM(args, 6));
    if (rotation < 0) return nullptr;
    options.online = online != 0;
    options.rotation = rotation != 0;

    return call_native([&]() -> PyObject* {
        ErrorHandler record;
        const std::vector<PackedRectangle> packed = pack_rectangles_max_rects(sizes, options, record);
        // The record is examined before the Python list is made, so a failed packing raises and
        // does not return a partial list.
        if (report_error_handler(record)) return nullptr;
        Ref result = Ref::steal(PyList_New((Py_ssize_t)packed.size()));
        if (!result) return nullptr;
        // The list follows the order of the packer's output, which need not be that of the input.
        // A caller must use the index in each tuple to match it to a size.
        for (size_t i = 0; i < packed.size(); ++i) {
            const PackedRectangle& p = packed[i];
            PyObject* position = vector2d_to_array(
                Vector2d{static_cast<double>(p.x) * kMicronsPerUnit, static_cast<double>(p.y) * kMicronsPerUnit});
            if (!position) return nullptr;
            // "N" hands the new array over to the tuple, so position is not released here, while
            // "O" adds a reference to the shared True or False. Changing one code without
            // adjusting the ownership would leak or release too often.
            PyObject* item =
                Py_BuildValue("(KNO)", (unsigned long long)p.index, position, p.rotated ? Py_True : Py_False);
            if (!item) return nullptr;
            // The list takes over the tuple. When a later rectangle fails, the remaining slots are
            // still null, which a list accepts when it is freed.
            PyList_SET_ITEM(result.get(), (Py_ssize_t)i, item);
        }
        return result.release();
    });
}

// In each docstring the part before "--" is the signature that Python's introspection reads, and
// the closing "/" marks the arguments as positional only. It must be kept in step with the count
// and order that the function parses. The table has no null entry at its end, so it cannot be
// given as it is to PyModule_AddFunctions.
const PyMethodDef routing_functions[] = {
    {"_route", (PyCFunction)route_function, METH_VARARGS,
     "_route(component, radius, waypoints, straight_fn, straight_kwargs, bend_fn, bend_kwargs, s_bend_fn, "
     "s_bend_kwargs, /)\n--\n\n"
     "Fill a two-port route component with a Manhattan route from one of its ports to the other through the\n"
     "waypoints, made of references to sections that the factories return. Lengths are in micrometres, angles in "
     "degrees.\n\n"
     "Args:\n"
     "    component (Component): Route component with exactly two ports.\n"
     "    radius (float): Bend radius (not negative).\n"
     "    waypoints (Sequence[tuple[float, float, float]]): Points (x, y, angle) the route passes; a negative\n"
     "      angle (degrees) lets the direction be chosen.\n"
     "    straight_fn (Callable[..., Component]): Straight factory, called with ``straight_kwargs`` and\n"
     "      ``length``.\n"
     "    straight_kwargs (dict[str, Any]): Keyword arguments of ``straight_fn``.\n"
     "    bend_fn (Callable[..., Component]): Bend factory, called with ``bend_kwargs`` and ``angle``.\n"
     "    bend_kwargs (dict[str, Any]): Keyword arguments of ``bend_fn``.\n"
     "    s_bend_fn (Callable[..., Component]): S bend factory, called with ``s_bend_kwargs``, ``length`` and\n"
     "      ``offset``.\n"
     "    s_bend_kwargs (dict[str, Any]): Keyword arguments of ``s_bend_fn``.\n\n"
     "Returns:\n"
     "    Component: The route component."},
    {"_manhatan_path", (PyCFunction)manhatan_path_function, METH_VARARGS,
     "_manhatan_path(center1, center2, axis1, axis2, waypoints, /)\n--\n\n"
     "Corner points of an axis-aligned path between two points through waypoints. Lengths are in\n"
     "micrometers.\n\n"
     "Args:\n"
     "    center1 (ArrayLike): Start point.\n"
     "    center2 (ArrayLike): End point.\n"
     "    axis1 (int): Axis of the first segment: 0 (x) or 1 (y); negative when free.\n"
     "    axis2 (int): Axis of the last segment, as ``axis1``.\n"
     "    waypoints (ArrayLike): Coordinates the segments reach in turn, or points to pass.\n\n"
     "Returns:\n"
     "    ndarray: Points of the path, shape (n, 2)."},
    {"_route_length", (PyCFunction)route_length_function, METH_VARARGS,
     "_route_length(component, layer, port_spec, /)\n--\n\n"
     "Length of the waveguide route that a component draws.\n\n"
     "Args:\n"
     "    component (Component): Route component.\n"
     "    layer (tuple[int, int] | str | None): Layer of the route structures; None to take it from\n"
     "      ``port_spec``.\n"
     "    port_spec (PortSpec | None): Cross-section of the route; None to take it from the component's\n"
     "      ports.\n\n"
     "Returns:\n"
     "    float: Route length in micrometers."},
    {"_route_collisions", (PyCFunction)route_collisions_function, METH_VARARGS,
     "_route_collisions(routes, obstacles, collision_layers, clearance, /)\n--\n\n"
     "Overlaps of routes with obstacles and with each other.\n\n"
     "Args:\n"
     "    routes (Sequence[Component]): Route components.\n"
     "    obstacles (Sequence[Any]): Structures, components and references (or sequences of them) to check\n"
     "      against.\n"
     "    collision_layers (Sequence[tuple[int, int] | str] | None): Layers checked; None for all.\n"
     "    clearance (float): Clearance in micrometers.\n\n"
     "Returns:\n"
     "    tuple[list[Polygon], list[Polygon]]: Overlaps with the obstacles, and between routes."},
    {"_pack_rectangles", (PyCFunction)pack_rectangles_function, METH_VARARGS,
     "_pack_rectangles(sizes, method, max_size, aspect_ratio, growth_factor, online, rotation, /)\n--\n\n"
     "Pack rectangles without overlap into one bin, grown until they fit or the size limit is reached.\n\n"
     "Args:\n"
     "    sizes (ArrayLike): Width and height of each rectangle, in micrometers.\n"
     "    method (str): Placement heuristic: 'blsf', 'bssf', 'baf', 'bl' or 'cp'.\n"
     "    max_size (ArrayLike): Largest bin width and height; 0 or less for no limit.\n"
     "    aspect_ratio (float): Bin width over height; 0 or less for that of ``max_size``.\n"
     "    growth_factor (float): Growth of the bin after a failed attempt; 1 or less for 1.1.\n"
     "    online (bool): Place the rectangles in their order instead of the best one first.\n"
     "    rotation (bool): Rectangles may be rotated by 90 degrees.\n\n"
     "Returns:\n"
     "    list[tuple[int, ndarray, bool]]: Index, position and rotation of each placed rectangle."},
};

// A namespace-scope object, built during static initialisation with the table above. No other code
// here names it, but removing it as unused would take away the registration of all five functions.
FunctionRegistration routing_registration(routing_functions);

}  // namespace

}  // namespace rindle::py
