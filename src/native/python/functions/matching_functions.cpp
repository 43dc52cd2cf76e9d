// Module functions that expose single steps of the path-length matching planner: per-net
// targets, insert corners, insert depth and length, the bend-count plan and the bus-ride plan.
#include "python/support/python.h"

#include "matching/bend_count.h"
#include "matching/bus_fan.h"
#include "matching/insert_geometry.h"
#include "matching/match_limits.h"
#include "python/support/bound_check.h"
#include "python/support/convert.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// Fills the model that the insert, bend-count and bus-ride functions pass on. The single index
// goes into both entries of straight_index, so the two never differ here. No value is checked at
// this point: each caller runs bend_model_in_bounds on the same three numbers first, and a new
// caller has to do the same.
MatchBendModel bend_model(double bend_measure, double bend_extent, double straight_index) {
    MatchBendModel model;
    model.bend_measure = bend_measure;
    model.bend_extent = bend_extent;
    model.straight_index = {straight_index, straight_index};
    model.index_axis = -1;
    return model;
}

// Adds a value to the dictionary (a new reference taken over); false on failure.
// The numbers of a bend model: a bend's measure and extent are lengths, the index a factor.
bool bend_model_in_bounds(double bend_measure, double bend_extent, double straight_index) {
    // The && chain stops at the first number out of range, so the later checks do not run once one
    // has failed. Callers return nullptr directly on false, which relies on the Python exception
    // being set by then.
    return within_bounds(match_length_error("bend_measure", bend_measure, false)) &&
           within_bounds(match_length_error("bend_extent", bend_extent, false)) &&
           within_bounds(match_number_error("straight_index", straight_index, true));
}

// Takes over the reference to value, which may be null, so a call such as PyFloat_FromDouble can
// be written straight into the argument list. A null value means its creation failed, and the
// result is false with that error still set. PyDict_SetItemString takes a reference of its own, so
// ours must be dropped afterwards or each stored value would leak.
bool put(PyObject* dict, const char* key, PyObject* value) {
    Ref owned = Ref::steal(value);
    return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

// Translates the kind text into the flag that the geometry calls branch on. The match is exact and
// case-sensitive, so 'Staircase' raises ValueError. On failure staircase keeps its old value and
// the Python error is set, so callers just return nullptr.
bool insert_kind(const char* kind, bool& staircase) {
    const std::string text(kind);
    if (text == "trombone" || text == "staircase") {
        staircase = text == "staircase";
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "Argument 'kind' must be 'trombone' or 'staircase'.");
    return false;
}

// Turns three Python arguments into plain vectors, checks their ranges and leaves the matching
// rule to resolve_match_targets. The target may be None, one number or a sequence: None becomes an
// empty vector, 120.0 becomes {120.0}, and (100, 120) becomes two entries. The resolver therefore
// has to tell these cases apart by the vector's size alone.
PyObject* match_resolve_targets(PyObject*, PyObject* args) {
    PyObject *lengths_object, *target_object, *offsets_object;
    if (!PyArg_ParseTuple(args, "OOO", &lengths_object, &target_object, &offsets_object)) return nullptr;
    std::vector<double> lengths = parse_real_sequence(lengths_object, "lengths", true);
    // The parser returns a vector, which cannot signal failure by itself, so the interpreter's
    // error flag is asked after each conversion.
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> targets, offsets;
    if (target_object != Py_None) {
        if (PyNumber_Check(target_object)) {
            const double value = PyFloat_AsDouble(target_object);
            // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also an ordinary number. Only
            // the pair of -1.0 and a pending exception means that the conversion failed.
            if (value == -1.0 && PyErr_Occurred()) return nullptr;
            targets.push_back(value);
        } else {
            targets = parse_real_sequence(target_object, "target", false);
            if (PyErr_Occurred()) return nullptr;
        }
    }
    // None leaves offsets empty, which the resolver receives as "no offsets given".
    if (offsets_object != Py_None) {
        offsets = parse_real_sequence(offsets_object, "offsets", false);
        if (PyErr_Occurred()) return nullptr;
    }
    if (!within_bounds(match_lengths_error("lengths", lengths, true)) ||
        !within_bounds(match_lengths_error("target", targets, true)) ||
        !within_bounds(match_lengths_error("offsets", offsets, true)))
        return nullptr;
    ErrorHandler error;
    std::vector<double> resolved = resolve_match_targets(lengths, targets, offsets, error);
    // The resolver reports problems through the handler, not through Python, so its message is
    // turned into a ValueError here before the result is used.
    if (error.has_error()) {
        PyErr_SetString(PyExc_ValueError, error.message.c_str());
        return nullptr;
    }
    return doubles_to_tuple(resolved);
}

// Computes the corner points of one insert between two points. The end points arrive in microns
// and are converted to integer units for the geometry code, and the resulting corners are divided
// by kUnitsPerMicron on the way out, so Python sees microns on both sides. Center, span, depth and
// pitch are passed on as the doubles they came in as.
PyObject* match_corners(PyObject*, PyObject* args) {
    const char* kind;
    PyObject *from_object, *to_object;
    double center, span, depth, pitch;
    int axis, loops;
    // The format letters must follow the order of the output pointers and their C types: axis and
    // loops are the two ints, between depth and pitch. A mismatch would write through a pointer of
    // the wrong type without a compile error.
    if (!PyArg_ParseTuple(args, "sOOdddiid", &kind, &from_object, &to_object, &center, &span, &depth, &axis, &loops,
                          &pitch))
        return nullptr;
    const Vector2d from_um = parse_vector2d(from_object, "from", true);
    const Vector2d to_um = parse_vector2d(to_object, "to", true);
    if (PyErr_Occurred()) return nullptr;
    if (axis != 0 && axis != 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'axis' must be 0 or 1.");
        return nullptr;
    }
    bool staircase = false;
    if (!insert_kind(kind, staircase)) return nullptr;
    // These checks run for both kinds, so a staircase call still needs loops and pitch in range
    // although staircase_corners does not receive them.
    if (!within_bounds(insert_loops_error(loops)) || !within_bounds(match_length_error("center", center, true)) ||
        !within_bounds(match_length_error("span", span, true)) ||
        !within_bounds(match_length_error("depth", depth, true)) ||
        !within_bounds(match_length_error("pitch", pitch, true)))
        return nullptr;
    Vector2i from, to;
    // The conversion can fail as well. The name passed along identifies which of the two points
    // was at fault.
    if (!point_to_units(from_um, "from", from) || !point_to_units(to_um, "to", to)) return nullptr;
    return call_native([&]() -> PyObject* {
        const Ring ring = staircase ? staircase_corners(from, to, axis, center, span, depth)
                                    : trombone_corners(from, to, axis, loops, center, span, depth, pitch);
        Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(ring.size())));
        if (!tuple) return nullptr;
        for (size_t i = 0; i < ring.size(); ++i) {
            PyObject* pair =
                Py_BuildValue("(dd)", double(ring[i][0]) / kUnitsPerMicron, double(ring[i][1]) / kUnitsPerMicron);
            if (!pair) return nullptr;
            // PyTuple_SET_ITEM takes over the reference to pair, so pair must not be released
            // here. If a later pair cannot be created, dropping the tuple frees the pairs already
            // stored; slots still null are allowed when a tuple is destroyed.
            PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), pair);
        }
        return tuple.release();
    });
}

// Works in two directions, chosen by quantity: 'depth' takes value as an added length and returns
// the insert depth, while 'delta' takes value as a depth and returns the added length. Kind and
// number ranges are checked before quantity, so a call with several bad arguments reports the kind
// first.
PyObject* match_insert(PyObject*, PyObject* args) {
    const char *kind, *quantity;
    double value, bend_measure, bend_extent, straight_index;
    int loops;
    if (!PyArg_ParseTuple(args, "ssdiddd", &kind, &quantity, &value, &loops, &bend_measure, &bend_extent,
                          &straight_index))
        return nullptr;
    bool staircase = false;
    if (!insert_kind(kind, staircase) || !within_bounds(match_length_error("value", value, true)) ||
        !bend_model_in_bounds(bend_measure, bend_extent, straight_index))
        return nullptr;
    const MatchBendModel model = bend_model(bend_measure, bend_extent, straight_index);
    const std::string q(quantity);
    if (q == "depth") return PyFloat_FromDouble(insert_depth(staircase, loops, model, value));
    if (q == "delta") return PyFloat_FromDouble(insert_delta(staircase, loops, model, value));
    PyErr_SetString(PyExc_ValueError, "Argument 'quantity' must be 'depth' or 'delta'.");
    return nullptr;
}

// Plans a common bend count for a group of nets. Lengths and bend counts are parallel sequences:
// entry i of both describes net i, and added_bends in the result is a tuple of the planner's
// per-net values.
PyObject* match_census_plan(PyObject*, PyObject* args) {
    PyObject *lengths_object, *counts_object;
    double bend_measure, bend_extent, straight_index, tolerance;
    if (!PyArg_ParseTuple(args, "OOdddd", &lengths_object, &counts_object, &bend_measure, &bend_extent, &straight_index,
                          &tolerance))
        return nullptr;
    std::vector<double> lengths = parse_real_sequence(lengths_object, "lengths", true);
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Fetching also clears the error flag, so the second conversion starts clean even if the first
    // one failed. Without this, calling into Python with an exception pending could confuse or
    // overwrite it.
    PyErr_Fetch(&type, &value, &traceback);
    std::vector<int64_t> counts = parse_int64_vector(counts_object, "bend_counts", true);
    // A non-null type means the lengths failed. Any error from the counts is then dropped and the
    // saved one put back, with PyErr_Restore taking over the three references. If type is null, an
    // error from the counts simply stays pending for the check below.
    if (type) {
        // Both conversions run; the first error is the one raised.
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    if (PyErr_Occurred()) return nullptr;
    // The loop below indexes counts by the size of lengths, so unequal sizes must be refused
    // before it. For example, 3 lengths with 2 counts would read past the end of counts.
    if (lengths.size() != counts.size()) {
        PyErr_SetString(PyExc_ValueError, "'lengths' and 'bend_counts' must have the same size.");
        return nullptr;
    }
    if (!within_bounds(match_lengths_error("lengths", lengths, true)) ||
        !bend_model_in_bounds(bend_measure, bend_extent, straight_index) ||
        !within_bounds(match_length_error("tolerance", tolerance, false)))
        return nullptr;
    std::vector<MatchRecord> records(lengths.size());
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].length = lengths[i];
        records[i].bends = int32_t(uint32_t(uint64_t(counts[i])));
    }
    const BendCountResult result =
        bend_count(records, bend_model(bend_measure, bend_extent, straight_index), tolerance);
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    Ref added = Ref::steal(PyTuple_New(Py_ssize_t(result.added_bends.size())));
    if (!added) return nullptr;
    for (size_t i = 0; i < result.added_bends.size(); ++i) {
        PyObject* item = PyLong_FromLong(result.added_bends[i]);
        if (!item) return nullptr;
        PyTuple_SET_ITEM(added.get(), Py_ssize_t(i), item);
    }
    // A plan that did not work out is not an exception: the caller gets 'handled' as False with
    // the reason in 'notes'. The || chain stops at the first failed entry, so later values are not
    // even created. In that case added still owns its tuple, because release() runs only when the
    // last entry is reached.
    if (!put(dict.get(), "handled", PyBool_FromLong(result.ok)) ||
        !put(dict.get(), "notes", PyUnicode_FromString(result.message.c_str())) ||
        !put(dict.get(), "bend_count", PyLong_FromLong(result.bend_target)) ||
        !put(dict.get(), "target", PyFloat_FromDouble(result.target)) ||
        !put(dict.get(), "added_bends", added.release()))
        return nullptr;
    return dict.release();
}

// Describes the nets as a bus fan and plans the ride for it. There are three outcomes: an
// exception for bad input, None if the nets do not form a fan, and otherwise a dictionary whose
// 'handled' entry tells whether the plan succeeded.
PyObject* match_ride_bus(PyObject*, PyObject* args) {
    PyObject* nets;
    // PyArg_ParseTuple leaves the variable of an omitted optional argument untouched, so the
    // default for straight_index has to be set here and agree with the signature in the method
    // table.
    double target, min_gap, bend_measure, bend_extent, straight_index = 1.0;
    if (!PyArg_ParseTuple(args, "Odddd|d", &nets, &target, &min_gap, &bend_measure, &bend_extent, &straight_index))
        return nullptr;
    if (!PySequence_Check(nets)) {
        PyErr_SetString(PyExc_TypeError, "'nets' must be a sequence.");
        return nullptr;
    }
    if (!within_bounds(match_length_error("target", target, true)) ||
        !within_bounds(match_length_error("min_gap", min_gap, false)) ||
        !bend_model_in_bounds(bend_measure, bend_extent, straight_index))
        return nullptr;
    const Py_ssize_t count = PySequence_Size(nets);
    // PySequence_Check does not promise a working length; a failing __len__ gives -1 here with its
    // own exception set.
    if (count < 0) return nullptr;
    std::vector<MatchRecord> records(static_cast<size_t>(count) + 0);
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(nets, i));
        if (!item) return nullptr;
        // Each net is a pair (source, goal) in any sequence.
        Ref pair = Ref::steal(
            PySequence_Check(item.get()) && !PyUnicode_Check(item.get()) ? PySequence_Tuple(item.get()) : nullptr);
        // Strings are excluded above because 'ab' would otherwise pass as the pair ('a', 'b'). A
        // null pair covers both a wrong type and a failed tuple conversion, so any pending error
        // is cleared and replaced by one message for all these cases.
        if (!pair || PyTuple_GET_SIZE(pair.get()) != 2) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "Each net must be a pair of points (source, goal).");
            return nullptr;
        }
        // Source and goal are borrowed from pair, which stays alive until the end of this
        // iteration.
        PyObject* source = PyTuple_GET_ITEM(pair.get(), 0);
        PyObject* goal = PyTuple_GET_ITEM(pair.get(), 1);
        const Vector2d s = parse_vector2d(source, "source", true);
        if (PyErr_Occurred()) return nullptr;
        const Vector2d g = parse_vector2d(goal, "goal", true);
        if (PyErr_Occurred()) return nullptr;
        if (!point_to_units(s, "source", records[size_t(i)].start_point) ||
            !point_to_units(g, "goal", records[size_t(i)].end_point))
            return nullptr;
    }
    BusFan fan;
    // None separates "these nets are not a fan" from a fan whose plan failed, which comes back as
    // a dictionary with 'handled' False.
    if (!describe_bus_fan(records, fan)) Py_RETURN_NONE;
    const BusRidePlan plan =
        plan_bus_ride(fan, records, bend_model(bend_measure, bend_extent, straight_index), {}, target, min_gap);
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // Axis, source, goal and the level tuples come from the fan, while target, rides and risers
    // come from the plan. The entries are filled in whether or not the plan succeeded, so Python
    // code should look at 'handled' before using the plan's values.
    if (!put(dict.get(), "handled", PyBool_FromLong(plan.ok)) ||
        !put(dict.get(), "notes", PyUnicode_FromString(plan.message.c_str())) ||
        !put(dict.get(), "target", PyFloat_FromDouble(plan.target)) ||
        !put(dict.get(), "axis", PyLong_FromLong(fan.axis)) ||
        !put(dict.get(), "source", PyFloat_FromDouble(fan.start)) ||
        !put(dict.get(), "goal", PyFloat_FromDouble(fan.end)) ||
        !put(dict.get(), "source_levels", doubles_to_tuple(fan.start_lanes)) ||
        !put(dict.get(), "goal_levels", doubles_to_tuple(fan.end_lanes)) ||
        !put(dict.get(), "rides", doubles_to_tuple(plan.levels)) ||
        !put(dict.get(), "source_risers", doubles_to_tuple(plan.first_risers)) ||
        !put(dict.get(), "goal_risers", doubles_to_tuple(plan.second_risers)))
        return nullptr;
    return dict.release();
}

// The "name(...)\n--\n\n" start of each text is the form from which CPython takes the signature
// shown by inspect and help; without the marker it would be plain documentation. The slash marks
// the arguments as positional, in line with METH_VARARGS.
const PyMethodDef matching_functions[] = {
    {"_match_resolve_targets", match_resolve_targets, METH_VARARGS,
     "_match_resolve_targets(lengths, target, offsets, /)\n--\n\nInternal use: one target per net."},
    {"_match_corners", match_corners, METH_VARARGS,
     "_match_corners(kind, start, end, center, span, depth, axis, loops, pitch, /)\n--\n\n"
     "Internal use: corner points of a trombone or staircase insert."},
    {"_match_insert", match_insert, METH_VARARGS,
     "_match_insert(kind, quantity, value, loops, bend_measure, bend_extent, straight_index, /)\n--\n\n"
     "Internal use: depth of an insert for an added length, or the length it adds."},
    {"_match_census_plan", match_census_plan, METH_VARARGS,
     "_match_census_plan(lengths, bend_counts, bend_measure, bend_extent, straight_index, tolerance, /)\n--\n\n"
     "Internal use: common bend count plan of a group."},
    {"_match_ride_bus", match_ride_bus, METH_VARARGS,
     "_match_ride_bus(nets, target, min_gap, bend_measure, bend_extent, straight_index=1.0, /)\n--\n\n"
     "Internal use: bus-ride plan of a fan of nets."},
};

// Constructing this namespace-scope object hands the table over for registration, so nothing in
// this file calls the functions directly.
FunctionRegistration matching_registration(matching_functions);

}  // namespace

}  // namespace rindle::py
