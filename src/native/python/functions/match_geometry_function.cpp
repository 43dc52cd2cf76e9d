// _match_geometry: the length matching of drawn routes, called by the Python package with the
// route components of one group, their targets, the obstacles around them and the callables
// that measure, build, reshape and restore routes. Positional arguments only.
#include "python/support/python.h"

#include <memory>
#include <vector>

#include "component/placed_contents.h"
#include "geometry/structure.h"
#include "matching/match_geometry.h"
#include "matching/match_limits.h"
#include "matching/obstacle_boxes.h"
#include "matching/route_chain.h"
#include "ports/port.h"
#include "python/functions/route_obstacles.h"
#include "python/functions/straight_index_argument.h"
#include "python/support/bound_check.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/positional_count.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"
#include "python/types/port_type.h"
#include "python/types/reference_type.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

namespace {

// Parses sixteen positional arguments into a SpliceContext, runs the length matching on it and
// returns the report as a dictionary. Plain values are parsed and range-checked first; obstacles
// are then gathered from two sources, the given sequence and the parent component, before the
// callables are attached and the run starts. The matching calls back into Python through those
// callables, so it must run with the interpreter lock held, and a pending Python error serves as
// its stop signal. Bends are counted before the run, because routes can be reshaped during it and
// the result gives the difference.
bool parse_routes(PyObject* object, std::vector<std::shared_ptr<Component>>& routes) {
    Ref items = Ref::steal(PySequence_Fast(object, "'routes' must be a sequence of components."));
    if (!items) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    routes.reserve(size_t(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!is_component_object(item)) {
            PyErr_SetString(PyExc_TypeError, "Each route must be a Component instance.");
            return false;
        }
        std::shared_ptr<Component> route = held_component(item);
        if (!route) return false;
        routes.push_back(std::move(route));
    }
    return true;
}

// A result of -1.0 is a failure only if an error is pending, so the number -1 gets through. Ranges
// are not judged here but by the bound checks in match_geometry_function.
bool parse_number(PyObject* object, double& out) {
    out = PyFloat_AsDouble(object);
    return !(out == -1.0 && PyErr_Occurred());
}

// 1 (equal_added) and 2 (equal) are kept; any other integer means free.
bool parse_bend_contract(PyObject* object, uint8_t& out) {
    // PyNumber_Index takes integers and objects that act as one; a float such as 1.0 raises
    // TypeError instead of being rounded.
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    // An integer too large for long long sets overflow without raising, so it ends up free like
    // any other unknown value: 2 gives 2, while 3 and 10**30 both give free.
    out = overflow == 0 && (value == 1 || value == 2) ? uint8_t(value) : uint8_t(kBendsFree);
    return true;
}

// The boxes of each item of the obstacle sequence: a component's structure boxes, a structure's
// or a reference's bounds; anything else (a nested sequence too) adds nothing.
bool collect_item_boxes(PyObject* obstacles, std::vector<Box2d>& boxes) {
    // PySequence_Fast alone would accept any iterable, so this test is what refuses sets and
    // generators.
    if (!PySequence_Check(obstacles)) {
        PyErr_SetString(PyExc_TypeError, "'obstacles' must be a sequence.");
        return false;
    }
    Ref items = Ref::steal(PySequence_Fast(obstacles, "'obstacles' must be a sequence."));
    if (!items) return false;
    // For a list, PySequence_Fast returns that same list. The items are therefore borrowed from
    // the caller's object, and the size is read afresh on each pass.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        // One status per item, reported at the end of the pass, so the first item that fails stops
        // the loop.
        ErrorHandler status;
        if (is_component_object(item)) {
            std::shared_ptr<Component> component = held_component(item);
            if (!component) return false;
            for (const Box2d& box : collect_structure_boxes(*component, status)) boxes.push_back(box);
        } else if (std::shared_ptr<Structure> structure = get_structure_from_object(item)) {
            // Bounds come as an integer box and are converted to micrometers, the unit of the
            // other lengths here. A box is added only if computing it raised no error.
            const Box2i box = structure->bounds(status);
            if (!status.has_error()) boxes.push_back(box_to_um(box));
        } else if (PyObject_TypeCheck(item, &reference_type)) {
            std::shared_ptr<Reference> reference = held_reference(item);
            if (!reference) return false;
            // Made anew for each reference, so nothing remembered for one item carries over to the
            // next.
            PlacementMemo memo;
            const Box2i box = reference_bounds(*reference, true, nullptr, -1, memo, status);
            if (!status.has_error()) boxes.push_back(box_to_um(box));
        }
        if (report_error_handler(status)) return false;
    }
    return true;
}

// The caller's callables as the matching run sees them. Each one keeps a Python error pending
// for the next interruption check and calls nothing while one is pending, so the first error is
// the one raised.
void wrap_callables(PyObject* const* callables, SpliceContext& context) {
    // These are borrowed pointers, captured by value in the lambdas below. The argument tuple must
    // outlive the context, which holds because the context is local to match_geometry_function.
    PyObject* measure = callables[0];
    PyObject* build = callables[1];
    PyObject* apply = callables[2];
    PyObject* restore = callables[3];
    context.measure = [measure](const std::shared_ptr<Component>& component) -> double {
        // Calling Python with an error already pending could replace or lose it, so each wrapper
        // checks for one before doing anything else.
        if (PyErr_Occurred()) return 0.0;
        Ref object = Ref::steal(get_component_object(component));
        if (!object) return 0.0;
        Ref result = Ref::steal(PyObject_CallOneArg(measure, object.get()));
        // A failed call yields 0.0, which could also be a real length. The pending error is what
        // tells the two apart.
        if (!result) return 0.0;
        const double value = PyFloat_AsDouble(result.get());
        return value == -1.0 && PyErr_Occurred() ? 0.0 : value;
    };
    context.build_route = [build](const Port& a, const Port& b, double radius) -> std::shared_ptr<Component> {
        if (PyErr_Occurred()) return nullptr;
        // Each port is copied into a new shared object, so Python code may keep or change what it
        // receives without touching the ports of the matching run.
        Ref port_a = Ref::steal(get_port_object(std::make_shared<Port>(a)));
        if (!port_a) return nullptr;
        Ref port_b = Ref::steal(get_port_object(std::make_shared<Port>(b)));
        if (!port_b) return nullptr;
        Ref result = Ref::steal(PyObject_CallFunction(build, "OOd", port_a.get(), port_b.get(), radius));
        // A callable that returns something other than a Component, None for instance, gives a
        // null route with no error pending. So null means "no route", not necessarily a failure.
        if (!result || !is_component_object(result.get())) return nullptr;
        return held_component(result.get());
    };
    context.apply_polyline = [apply](const std::shared_ptr<Component>& component,
                                     const std::vector<Vector2d>& points) -> bool {
        if (PyErr_Occurred()) return false;
        Ref object = Ref::steal(get_component_object(component));
        if (!object) return false;
        Ref list = Ref::steal(PyList_New(Py_ssize_t(points.size())));
        if (!list) return false;
        for (size_t i = 0; i < points.size(); ++i) {
            PyObject* point = Py_BuildValue("(dd)", points[i][0], points[i][1]);
            if (!point) return false;
            // PyList_SET_ITEM takes over the reference to point, which is why point has no Ref. If
            // a later point fails, the list is freed with some slots still null, which list
            // deallocation allows.
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), point);
        }
        Ref result = Ref::steal(PyObject_CallFunctionObjArgs(apply, object.get(), list.get(), nullptr));
        // Whatever the callable returns is dropped; only an exception makes this false.
        // restore_route follows the same rule.
        return bool(result);
    };
    context.restore_route = [restore](uint64_t net_index) -> bool {
        if (PyErr_Occurred()) return false;
        Ref result = Ref::steal(PyObject_CallFunction(restore, "K", (unsigned long long)net_index));
        return bool(result);
    };
    // This is how a failed callable ends the run: its error stays pending, and this check then
    // answers true.
    context.interrupted = [] { return PyErr_Occurred() != nullptr; };
}

PyObject* census_to_dict(const BendCensus& census) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [label, count] : census) {
        Ref value = Ref::steal(PyLong_FromLong(count));
        // PyDict_SetItemString adds its own reference, so the Ref still releases the one made
        // here.
        if (!value || PyDict_SetItemString(dict.get(), label.c_str(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Reads the routes as they stand after the run. bends_before must hold one count per route in the
// order of context.routes, since both are indexed by the same number.
PyObject* report_to_dict(const SpliceReport& report, const SpliceContext& context,
                         const std::vector<int32_t>& bends_before) {
    const Py_ssize_t n = Py_ssize_t(context.routes.size());
    // Sized by the report, whereas the three lists below are sized by the number of routes.
    Ref targets = Ref::steal(PyList_New(Py_ssize_t(report.targets.size())));
    if (!targets) return nullptr;
    for (size_t i = 0; i < report.targets.size(); ++i) {
        PyObject* value = PyFloat_FromDouble(report.targets[i]);
        if (!value) return nullptr;
        PyList_SET_ITEM(targets.get(), Py_ssize_t(i), value);
    }
    Ref added = Ref::steal(PyList_New(n));
    Ref census = Ref::steal(PyList_New(n));
    Ref changed = Ref::steal(PyList_New(n));
    // All three lists are tested before the loop, because PyList_SET_ITEM does no checking of its
    // own.
    if (!added || !census || !changed) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Component& route = *context.routes[size_t(i)];
        // A route beyond the end of report.changed counts as unchanged. The new reference is
        // needed because the list takes one over for each slot, also for the shared True and False
        // objects.
        PyList_SET_ITEM(changed.get(), i,
                        Py_NewRef(size_t(i) < report.changed.size() && report.changed[size_t(i)] ? Py_True : Py_False));
        // Signed, so a route that lost bends shows a negative number: 6 before and 4 after give
        // -2.
        PyObject* difference = PyLong_FromLong(long(count_route_bends(route)) - bends_before[size_t(i)]);
        if (!difference) return nullptr;
        PyList_SET_ITEM(added.get(), i, difference);
        PyObject* labels = census_to_dict(route_bend_census(route));
        if (!labels) return nullptr;
        PyList_SET_ITEM(census.get(), i, labels);
    }
    Ref result = Ref::steal(PyDict_New());
    // Each value's reference is handed over, hence release() on the lists. The chain stops at the
    // first failure, and lists not yet released are still freed by their Refs.
    if (!result || !dict_set_item_steal(result.get(), "handled", PyBool_FromLong(report.handled)) ||
        !dict_set_item_steal(result.get(), "notes", text_to_str(report.notes)) ||
        !dict_set_item_steal(result.get(), "targets", targets.release()) ||
        !dict_set_item_steal(result.get(), "added_bends", added.release()) ||
        !dict_set_item_steal(result.get(), "bend_census", census.release()) ||
        !dict_set_item_steal(result.get(), "changed", changed.release()))
        return nullptr;
    return result.release();
}

PyObject* match_geometry_function(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 16, "_match_geometry")) return nullptr;
    // PyTuple_GET_ITEM checks no bounds, so the count test above has to come first.
    auto arg = [args](Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); };
    SpliceContext context;
    if (!parse_routes(arg(0), context.routes)) return nullptr;
    // The parser returns a vector, so a failure shows only as a pending error, which is why each
    // such call is followed by that test. An empty vector by itself is not a failure.
    context.targets = parse_real_sequence(arg(1), "targets", true);
    if (PyErr_Occurred()) return nullptr;
    context.radius = parse_real_sequence(arg(2), "radius", true);
    if (PyErr_Occurred()) return nullptr;
    const std::vector<int64_t> parametric = parse_int64_vector(arg(3), "parametric", true);
    if (PyErr_Occurred()) return nullptr;
    // Reduced to a flag: any non-zero integer, negative ones included, marks the route as
    // parametric.
    for (int64_t value : parametric) context.parametric.push_back(value != 0);
    if (context.targets.size() != context.routes.size()) {
        PyErr_SetString(PyExc_ValueError, kMatchTargetCount);
        return nullptr;
    }
    // The parsers run from left to right and stop at the first that fails, so its error is the one
    // raised.
    if (!parse_number(arg(10), context.tolerance) || !parse_straight_index(arg(11), context.straight_index) ||
        !parse_number(arg(12), context.gap) || !parse_bend_contract(arg(13), context.bends) ||
        !parse_straight_index(arg(14), context.model_straight_index) || !parse_number(arg(15), context.min_gap))
        return nullptr;
    // All range checks come before the obstacles are collected, so a bad number is refused before
    // that work begins. The two components of each index are checked separately under the same
    // argument name.
    if (!within_bounds(match_lengths_error("targets", context.targets, true)) ||
        !within_bounds(match_lengths_error("radius", context.radius, true)) ||
        !within_bounds(match_length_error("tolerance", context.tolerance, false)) ||
        !within_bounds(match_number_error("straight_index", context.straight_index.x, true)) ||
        !within_bounds(match_number_error("straight_index", context.straight_index.y, true)) ||
        !within_bounds(match_length_error("gap", context.gap, true)) ||
        !within_bounds(match_number_error("model_straight_index", context.model_straight_index.x, true)) ||
        !within_bounds(match_number_error("model_straight_index", context.model_straight_index.y, true)) ||
        !within_bounds(match_length_error("min_gap", context.min_gap, true)))
        return nullptr;

    return call_native([&]() -> PyObject* {
        ErrorHandler status;
        if (!collect_obstacle_polygons(arg(5), {}, context.obstacle_polygons, status)) {
            // A false result can come with a Python error or with one in status. A pending Python
            // error is kept as it is; otherwise the one in status is raised.
            if (!PyErr_Occurred()) report_error_handler(status);
            return nullptr;
        }
        // Collecting can also return true and still leave an error in status, so it is checked on
        // this path too.
        if (report_error_handler(status)) return nullptr;
        // The same argument is walked a second time, now for boxes instead of polygons. Rereading
        // works because collect_item_boxes accepts sequences only, not one-shot iterators.
        if (!collect_item_boxes(arg(5), context.obstacle_boxes)) return nullptr;
        // Anything but a Component, None included, simply means that there is no parent to take
        // obstacles from.
        if (is_component_object(arg(4))) {
            std::shared_ptr<Component> parent = held_component(arg(4));
            if (!parent) return nullptr;
            ErrorHandler boxes_status;
            // The routes are passed along so that they are told apart from the parent's other
            // contents, which are the obstacles.
            std::vector<Box2d> boxes = collect_obstacle_boxes(*parent, context.routes, boxes_status);
            if (report_error_handler(boxes_status)) return nullptr;
            context.obstacle_boxes.insert(context.obstacle_boxes.end(), boxes.begin(), boxes.end());
        }
        // The order is fixed by wrap_callables: measure, build, apply, restore. The Python
        // signature calls the last three connect, reshape and notify.
        PyObject* const callables[4] = {arg(6), arg(7), arg(8), arg(9)};
        wrap_callables(callables, context);
        std::vector<int32_t> bends_before;
        for (const std::shared_ptr<Component>& route : context.routes)
            bends_before.push_back(count_route_bends(*route));

        ErrorHandler run_status;
        const SpliceReport report = match_geometry_core(context, run_status);
        // The pending Python error is tested first, so an exception from a callable is raised as
        // it is and not replaced by one from run_status.
        if (PyErr_Occurred() || report_error_handler(run_status)) return nullptr;
        return report_to_dict(report, context, bends_before);
    });
}

// The order of names in the signature text is the index order used by arg(i): component is 4,
// obstacles 5, the callables 6 to 9 and min_gap 15. Adding or moving an argument means changing
// both places and the count of 16.
const PyMethodDef match_geometry_functions[] = {
    {"_match_geometry", (PyCFunction)match_geometry_function, METH_VARARGS,
     "_match_geometry(routes, targets, radius, parametric, component, obstacles, measure, connect, reshape, notify, "
     "tolerance, straight_index, gap, bends, model_straight_index, min_gap, /)\n--\n\n"
     "Lengthen routed waveguides to their target lengths, changing their geometry; internal use of path-length\n"
     "matching. All 16 arguments are required and positional. Lengths are in micrometers.\n\n"
     "Args:\n"
     "    routes (Sequence[Component]): Route components of one group.\n"
     "    targets (Sequence[float]): Target length of each route.\n"
     "    radius (Sequence[float]): Bend radius of each route.\n"
     "    parametric (Sequence[int]): Non-zero for each route that is remade by its parametric function.\n"
     "    component (Component | None): Component holding the routes; its other contents are obstacles.\n"
     "    obstacles (Sequence[Any]): Further structures, components and references to avoid.\n"
     "    measure (Callable[[Component], float]): Length of a route.\n"
     "    connect (Callable[[Port, Port, float], Component]): New route between two ports with a bend radius.\n"
     "    reshape (Callable[[Component, list[tuple[float, float]]], Any]): Redraw a route along a polyline.\n"
     "    notify (Callable[[int], Any]): Called with the index of a route that is to be restored.\n"
     "    tolerance (float): Length tolerance.\n"
     "    straight_index (float | tuple[float, float]): Straight index of the routes.\n"
     "    gap (float): Gap between meanders.\n"
     "    bends (int): Bend count rule: 1 equal added bends, 2 equal bends, anything else free.\n"
     "    model_straight_index (float | tuple[float, float]): Straight index of the route model.\n"
     "    min_gap (float): Smallest gap between meanders.\n\n"
     "Returns:\n"
     "    dict[str, Any]: Whether the group was handled, notes, the reached lengths, the bends added, the bend\n"
     "    census and which routes changed."},
};

FunctionRegistration match_geometry_registration(match_geometry_functions);

}  // namespace

}  // namespace rindle::py
