/*
 * Runs length matching over routed nets, one group after another, and turns each group's outcome
 * into a Python dictionary. For each group a RideBusContext is filled from the shared router
 * context, the group's Python measure is wrapped in a memo, and ride_bus_match edits the shared
 * results in place, so a later group starts from what the earlier ones left. Python errors travel
 * as the pending exception and native ones in the ErrorHandler; both are tested after each match,
 * before a report is built.
 */
#include "python/functions/route_matching_hook.h"

#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "matching/path_length_matching.h"
#include "matching/ride_bus_match.h"
#include "matching/route_measure.h"
#include "python/support/convert.h"
#include "python/types/component_type.h"

namespace rindle::py {

namespace {

// The group's measure, called once per component. The memo holds the components it measured,
// so an address cannot be reused by another component while the group runs.
using MeasureMemo = std::map<const Component*, std::pair<std::shared_ptr<Component>, double>>;

std::function<double(const std::shared_ptr<Component>&)> memoised_measure(PyObject* measure,
                                                                          std::shared_ptr<MeasureMemo> memo) {
    // The callable is captured as a borrowed pointer, so the group that owns it must outlive the
    // returned function. The memo is shared, so copies of the function fill and read the same map.
    return [measure, memo](const std::shared_ptr<Component>& component) -> double {
        // The lookup precedes the error test, so a component already measured still gets its
        // length while an exception is pending; an unmeasured one then gets 0.0.
        auto found = memo->find(component.get());
        if (found != memo->end()) return found->second.second;
        // Nothing more is called once an error is pending; the first error is the one raised.
        if (PyErr_Occurred()) return 0.0;
        Ref object = Ref::steal(get_component_object(component));
        if (!object) return 0.0;
        Ref result = Ref::steal(PyObject_CallOneArg(measure, object.get()));
        const double value = result ? PyFloat_AsDouble(result.get()) : 0.0;
        memo->emplace(component.get(), std::make_pair(component, value));
        return value;
    };
}

PyObject* doubles_to_list(const std::vector<double>& values) {
    Ref list = Ref::steal(PyList_New(Py_ssize_t(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) return nullptr;
        // PyList_SET_ITEM takes over the reference to the item, so nothing is released here. If a
        // later item fails, the Ref frees the list with the items placed so far.
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
    }
    return list.release();
}

PyObject* group_report(uint64_t id, const RideBusReport& report) {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    Ref census = Ref::steal(PyList_New(Py_ssize_t(report.bend_census.size())));
    if (!census) return nullptr;
    for (size_t i = 0; i < report.bend_census.size(); ++i) {
        PyObject* counts = PyDict_New();
        if (!counts) return nullptr;
        // The dictionary goes into the list before it is filled, so the list owns it and an early
        // return below frees both.
        PyList_SET_ITEM(census.get(), Py_ssize_t(i), counts);
        for (const auto& [name, count] : report.bend_census[i])
            if (!dict_set_item_steal(counts, name.c_str(), PyLong_FromLong(count))) return nullptr;
    }
    Ref added = Ref::steal(PyList_New(Py_ssize_t(report.added_bends.size())));
    if (!added) return nullptr;
    for (size_t i = 0; i < report.added_bends.size(); ++i) {
        PyObject* item = PyLong_FromLong(report.added_bends[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(added.get(), Py_ssize_t(i), item);
    }
    // The calls run left to right and stop at the first failure. The two lists are released inside
    // their own calls, so when an earlier entry fails they still belong to their Ref and are
    // freed.
    if (!dict_set_item_steal(d.get(), "engine", PyUnicode_FromString("router")) ||
        !dict_set_item_steal(d.get(), "bend_census", census.release()) ||
        !dict_set_item_steal(d.get(), "group", PyLong_FromUnsignedLongLong(id)) ||
        !dict_set_item_steal(d.get(), "handled", PyBool_FromLong(report.handled)) ||
        !dict_set_item_steal(d.get(), "notes",
                             PyUnicode_FromStringAndSize(report.notes.data(), Py_ssize_t(report.notes.size()))) ||
        !dict_set_item_steal(d.get(), "targets", doubles_to_list(report.targets)) ||
        !dict_set_item_steal(d.get(), "lengths", doubles_to_list(report.lengths)) ||
        !dict_set_item_steal(d.get(), "residuals", doubles_to_list(report.residuals)) ||
        !dict_set_item_steal(d.get(), "added_bends", added.release()))
        return nullptr;
    return d.release();
}

}  // namespace

bool match_routed_groups(const std::vector<RouteMatchingGroup>& groups, std::vector<OpticalRouterResult>& results,
                         const RouteMatchingContext& context, ErrorHandler& error, Ref& report) {
    // Both values depend on the router alone and are worked out once for all groups. Each group's
    // context keeps a pointer to the names, so they must stay alive until the loop ends.
    const SectionPortNames names = router_section_port_names(*context.router);
    const double bend_extent = measure_bend_extent(*context.router, names[kBendIn]);
    // Maps a net key to its index in the results. With a repeated key, emplace keeps the first
    // index.
    std::unordered_map<uint64_t, uint64_t> positions;
    for (size_t i = 0; i < results.size(); ++i) positions.emplace(results[i].net_key, i);

    Ref list = Ref::steal(PyList_New(0));
    if (!list) return false;
    for (const RouteMatchingGroup& group : groups) {
        const PathLengthMatching& matching = *group.matching;
        RideBusContext ride;
        ride.router = context.router;
        ride.route_builder = context.builder;
        if (matching.min_gap > 0) {
            RouteBuilder spacing;
            spacing.inner_model = context.inner_model;
            spacing.straight_factory = context.straight_factory;
            spacing.s_bend_length_factory = context.s_bend_factory;
            if (context.collision_layers) spacing.collision_layers = *context.collision_layers;
            // Half the gap goes on each route: a min_gap of 3 gives 3 * 100000 * 0.5 = 150000.
            spacing.collision_offset = int64_t(std::llround(matching.min_gap * 100000 * 0.5));
            spacing.refine_routes = context.refine_routes;
            ride.spacing_builder = std::move(spacing);
        }
        ride.section_port_names = &names;
        // Each group gets a new memo because each has its own measure; a length from one callable
        // must not answer for another.
        ride.section_measure.measure = memoised_measure(group.measure.get(), std::make_shared<MeasureMemo>());
        ride.section_measure.straight_index = group.straight_index;
        ride.section_factory = context.s_bend_factory;
        // This already calls Python, through the memo, so the bend is measured once for the group.
        // A failure shows only as a pending exception, which is tested below before matching
        // begins.
        ride.model.bend_measure = ride.section_measure.measure(context.bend);
        ride.model.bend_extent = bend_extent;
        ride.model.straight_index = group.straight_index;
        ride.model.index_axis = -1;
        ride.min_gap = matching.min_gap > 0 ? matching.min_gap : 5.0;
        if (PyErr_Occurred()) return false;

        std::vector<uint64_t> members;
        if (matching.nets.empty()) {
            for (size_t i = 0; i < results.size(); ++i) members.push_back(i);
        } else {
            for (const int64_t key : matching.nets) {
                // Negative keys are refused before the cast: as uint64_t, -1 would become
                // 18446744073709551615 and be looked up as a real key.
                const auto found = key < 0 ? positions.end() : positions.find(uint64_t(key));
                if (found == positions.end()) {
                    PyErr_Format(PyExc_ValueError, "Net %lld in a matching group was not routed successfully.",
                                 (long long)key);
                    return false;
                }
                members.push_back(found->second);
            }
        }
        const RideBusReport outcome = ride_bus_match(results, members, matching, ride, error);
        if (PyErr_Occurred() || error.has_error()) return false;
        Ref d = Ref::steal(group_report(group.id, outcome));
        if (!d || PyList_Append(list.get(), d.get()) < 0) return false;
    }
    // The caller's report is replaced only once all groups have succeeded; an early return leaves
    // it as it was.
    report = std::move(list);
    return true;
}

}  // namespace rindle::py
