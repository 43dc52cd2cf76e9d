/*
 * Carries data between the native route matching and Python in both directions. A Python callable
 * is wrapped as a native measure, and finished reports are turned into a list of dictionaries.
 * Errors travel as the pending Python exception: the list builders return null, while the measure
 * can only return a number, so its caller has to look at the exception state.
 */
#include "python/functions/route_group_reports.h"

#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/component_type.h"

namespace rindle::py {

namespace {

PyObject* doubles_to_list(const std::vector<double>& values) {
    // The list starts with null slots, which its deallocation tolerates, so returning halfway
    // through the loop releases just the items stored so far.
    Ref list = Ref::steal(PyList_New(Py_ssize_t(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) return nullptr;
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
        // The list takes over the dictionary before it is filled, so a failed insert below needs
        // no separate cleanup; `counts` stays usable as a borrowed pointer.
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
    // Evaluation stops at the first failure, so `census` and `added` keep ownership of their lists
    // until their own turn to be released comes.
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

ComponentMeasure python_measure(PyObject* measure) {
    return [callable = Ref::borrow(measure)](const std::shared_ptr<Component>& component) -> double {
        if (PyErr_Occurred()) return 0.0;
        Ref object = Ref::steal(get_component_object(component));
        if (!object) return 0.0;
        Ref result = Ref::steal(PyObject_CallOneArg(callable.get(), object.get()));
        // A result that cannot convert to float gives -1.0 with an exception set, so the returned
        // value alone does not reveal failure.
        return result ? PyFloat_AsDouble(result.get()) : 0.0;
    };
}

PyObject* route_group_report_list(const std::vector<RouteGroupReport>& reports) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const RouteGroupReport& entry : reports) {
        Ref d = Ref::steal(group_report(entry.id, entry.report));
        // PyList_Append adds its own reference, unlike PyList_SET_ITEM, so `d` must still drop the
        // one it holds.
        if (!d || PyList_Append(list.get(), d.get()) < 0) return nullptr;
    }
    return list.release();
}

}  // namespace rindle::py
