// Module functions that turn a layout cell into structures of the simulation package, and the
// mesh settings derived from a refinement value.
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "core/config.h"
#include "layout/load_layout.h"
#include "python/adapters/sorvex_builders.h"
#include "python/adapters/sorvex_geometry.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/positional_count.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/technology_type.h"
#include "python/types/technology_types.h"
#include "solids/component_extrusion.h"
#include "solids/mesh_refinement.h"

namespace rindle::py {

namespace {

// Turns one cell of a layout file into a Python list of Sorvex structures, and exposes three small
// helpers for mesh settings. The layout path runs in stages: arguments are checked first, the file
// is loaded with the interpreter lock released, a cell is chosen by name or picked among the
// top-level ones, and its solids become Python objects one at a time. Native stages report through
// an ErrorHandler, which is turned into a Python exception before their results are used. The
// layout function and the layer refinement function share one parser for the classification text,
// each passing its own error message.
bool parse_classification(const char* text, const char* message, unsigned& out) {
    const std::string value(text);
    if (value == "electrical") {
        out = kClassificationElectrical;
    } else if (value == "optical") {
        out = kClassificationOptical;
    } else {
        PyErr_SetString(PyExc_ValueError, message);
        return false;
    }
    return true;
}

// Judged by the first character alone: "$1" and "_tmp" are hidden, "top_1" is not. An empty name
// counts as hidden too. Hidden cells are only passed over while a visible one exists;
// choose_top_cell can still fall back to one.
bool hidden_cell_name(const std::string& name) {
    return name.empty() || name[0] == '$' || name[0] == '.' || name[0] == '_';
}

// The cell to convert when none is named: a top-level cell, preferring visible names; empty when
// every loaded cell is placed somewhere. Warns when there is a choice; false when the warning
// raised.
bool choose_top_cell(const layout::LayoutComponentMap& components, std::string& chosen) {
    // Names of the cells that some reference places. A loaded cell missing from this set is
    // top-level, so the whole map has to be scanned before the first cell can be judged.
    std::unordered_set<std::string, SeededStringHash, std::equal_to<>> placed;
    for (const auto& [name, component] : components) {
        for (const std::shared_ptr<Reference>& reference : component->references) {
            if (reference) placed.insert(reference->component_name());
        }
    }
    // Points at the map's own keys, which stay put because nothing here changes the map.
    std::vector<const std::string*> top;
    for (const auto& [name, component] : components) {
        if (placed.find(name) == placed.end()) top.push_back(&name);
    }
    chosen.clear();
    // No top-level cell is not an error: the name stays empty, no warning is issued and the caller
    // goes on to its lookup.
    if (top.empty()) return true;
    // The last top-level cell in map order is the fallback, replaced by the first visible one if
    // there is any. With "$a", "B", "C" the result is "B"; with only "$a", "_b" it is "_b".
    chosen = *top.back();
    for (const std::string* name : top) {
        if (!hidden_cell_name(*name)) {
            chosen = *name;
            break;
        }
    }
    // A negative result means the warning filters turned the warning into an exception, which must
    // then reach the caller. Hidden cells count here as well, so one visible and one hidden
    // top-level cell still warn.
    if (top.size() > 1 &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "Multiple top-level cells found. Loading '%s'. Specify 'cell_name' to select a specific cell.",
                         chosen.c_str()) < 0)
        return false;
    return true;
}

PyObject* sorvex_structures_from_layout_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "technology", "cell_name", "classification", nullptr};
    PyObject* converted = nullptr;
    PyObject* technology_object = nullptr;
    PyObject* cell_name_object = Py_None;
    const char* classification_name = "optical";
    // The converter leaves a new reference to a bytes object in converted, which this function
    // must release. If a later argument fails to parse, the parser has the converter release it,
    // so the early return has nothing to free.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|OOs:sorvex_structures_from_layout", (char**)keywords,
                                     PyUnicode_FSConverter, &converted, &technology_object, &cell_name_object,
                                     &classification_name))
        return nullptr;
    // Copied before the bytes object is released, so that the load, which runs without the
    // interpreter lock, depends on no Python object for its path.
    const std::string path(PyBytes_AS_STRING(converted), (size_t)PyBytes_GET_SIZE(converted));
    Py_DECREF(converted);
    const bool cell_name = cell_name_object != Py_None;
    if (cell_name && !PyUnicode_Check(cell_name_object)) {
        PyErr_Format(PyExc_TypeError,
                     "sorvex_structures_from_layout() argument 'cell_name' must be str or None, not %.50s",
                     Py_TYPE(cell_name_object)->tp_name);
        return nullptr;
    }
    // A cell name as Component.name takes it.
    std::string chosen;
    if (cell_name && !str_name(cell_name_object, chosen)) return nullptr;
    unsigned classification = 0;
    if (!parse_classification(classification_name,
                              "Argument 'classification' must be one of 'electrical' or 'optical'.", classification))
        return nullptr;
    std::shared_ptr<Technology> technology;
    {
        // technology_argument both returns a Python object and fills the shared pointer. The
        // object is dropped at the end of this block; the shared pointer keeps the technology for
        // the load.
        Ref holder = Ref::steal(technology_argument(technology_object, technology));
        if (!holder) return nullptr;
    }
    std::vector<std::string> cell_filter;
    if (cell_name) cell_filter.push_back(chosen);

    ErrorHandler status;
    std::shared_ptr<Properties> properties;
    layout::LayoutComponentMap components;
    const std::unordered_set<Layer> layer_filter;
    const bool ran = run_without_interpreter_lock(
        [&] {
            // Compaction is requested outright here, where load_layout lets the caller choose. The
            // lambda works on C++ objects only, because the interpreter lock is released while it
            // runs.
            components = layout::load_layout_file(path, properties, technology, &layer_filter, &cell_filter, true,
                                                  std::string(), status);
        },
        "Unknown error while loading the layout file.");
    if (!ran || report_error_handler(status)) return nullptr;

    if (!cell_name && !choose_top_cell(components, chosen)) return nullptr;
    auto found = components.find(chosen);
    // A chosen name that is not among the loaded cells gives an empty list, not an exception.
    if (found == components.end()) return PyList_New(0);
    std::shared_ptr<Component> component = found->second;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::vector<std::shared_ptr<ExtrusionSpec>> used;
        std::vector<std::shared_ptr<Structure3D>> solids =
            extrude_component(*component, 0, 0, config.tolerance, classification, used, error);
        if (report_error_handler(error)) return nullptr;
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const std::shared_ptr<Structure3D>& solid : solids) {
            Ref geometry = Ref::steal(structure3d_to_sorvex_geometry(solid));
            Ref structure = Ref::steal(make_sorvex_structure(geometry.get(), solid->medium));
            // PyList_Append takes its own reference, so the Ref still gives up the one it holds.
            // If a solid fails, the list goes with its Ref and no partial result escapes.
            if (!structure || PyList_Append(list.get(), structure.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

// The one positional argument of `function` as a float; false with the error set.
bool single_number(PyObject* args, const char* function, double& x) {
    if (!check_positional_count(args, 1, function)) return false;
    x = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 0));
    // PyFloat_AsDouble returns -1.0 both on failure and for the number -1, so only the pending
    // error tells them apart.
    return !(x == -1.0 && PyErr_Occurred());
}

PyObject* auto_scale_from_refinement_function(PyObject*, PyObject* args) {
    double x;
    if (!single_number(args, "_auto_scale_from_refinement", x)) return nullptr;
    return PyFloat_FromDouble(auto_scale_from_refinement(x));
}

PyObject* layer_steps_from_refinement_function(PyObject*, PyObject* args) {
    double x;
    if (!single_number(args, "_layer_steps_from_refinement", x)) return nullptr;
    const double s = layer_step_measure(x);
    // The bound is 2^63, one more than the largest long long, so a measure of 1e19 gives None.
    // Written as a negated less-than, the test also sends NaN to None before the integer
    // conversion.
    if (!(s < 9223372036854775808.0)) Py_RETURN_NONE;
    return PyLong_FromLongLong(layer_steps_from_refinement(x));
}

PyObject* make_layer_refinement_spec_function(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 3, "_make_layer_refinement_spec")) return nullptr;
    PyObject* spec_object = PyTuple_GET_ITEM(args, 0);
    // The type test accepts subclasses of ExtrusionSpec and has to come before checked_core, which
    // is told to treat the object as that type.
    if (!PyObject_TypeCheck(spec_object, &extrusion_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 0 must be an ExtrusionSpec instance.");
        return nullptr;
    }
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(spec_object);
    if (!spec) return nullptr;
    const long long min_steps = PyLong_AsLongLong(PyTuple_GET_ITEM(args, 1));
    if (min_steps == -1 && PyErr_Occurred()) return nullptr;
    // The text belongs to the str object in args, which outlives its use here, so it is neither
    // copied nor freed.
    const char* text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 2));
    if (!text) return nullptr;
    unsigned classification = 0;
    if (!parse_classification(text, "Argument 2 must be 'optical' or 'electrical'.", classification)) return nullptr;
    return make_sorvex_layer_refinement_spec(*spec, min_steps, classification);
}

// Flags and signatures must agree: METH_KEYWORDS goes with the function taking three parameters,
// plain METH_VARARGS with those taking two. The cast hides a mismatch from the compiler.
FunctionRegistration layout_structures_registration({
    PyMethodDef{"sorvex_structures_from_layout", (PyCFunction)(void (*)(void))sorvex_structures_from_layout_function,
                METH_VARARGS | METH_KEYWORDS,
                "sorvex_structures_from_layout(filename, technology=None, cell_name=None, classification='optical')"
                "\n--\n\nExtrude a cell of a GDSII or OASIS file into Sorvex structures.\n\nArgs:\n"
                "    filename: Layout file.\n    technology: Technology of the loaded cells (the configured default "
                "when None).\n    cell_name (str): Cell to extrude; a top-level cell when None.\n"
                "    classification: 'optical' or 'electrical': selects the media.\n\nReturns:\n"
                "    list[sorvex.Structure]: The structures of the cell."},
    PyMethodDef{"_auto_scale_from_refinement", auto_scale_from_refinement_function, METH_VARARGS,
                "_auto_scale_from_refinement(refinement, /)\n--\n\nMaximum grid scale for a mesh refinement value."},
    PyMethodDef{"_layer_steps_from_refinement", layer_steps_from_refinement_function, METH_VARARGS,
                "_layer_steps_from_refinement(refinement, /)\n--\n\nSteps across a layer for a mesh refinement value "
                "(None when out of range)."},
    PyMethodDef{"_make_layer_refinement_spec", make_layer_refinement_spec_function, METH_VARARGS,
                "_make_layer_refinement_spec(extrusion_spec, min_steps, classification, /)\n--\n\nSorvex layer "
                "refinement specification around the layer of an extrusion specification."},
    PyMethodDef{nullptr, nullptr, 0, nullptr},
});

}  // namespace

}  // namespace rindle::py
