// The module function load_layout: reads a GDSII or OASIS file into components.
#include "python/support/python.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/config.h"
#include "core/freed_memory.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "layout/load_layout.h"
#include "python/support/error_report.h"
#include "python/support/fast_call_arguments.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/technology_names.h"
#include "python/types/component_callback.h"
#include "python/types/component_type.h"
#include "python/types/properties_type.h"
#include "python/types/technology_type.h"
#include "python/support/convert.h"

namespace rindle::py {

namespace {

// Loads layout cells into a Python dictionary of components, with a short path for calls that give
// the file name alone and out-of-line code for the rest. Arguments become a LoadOptions, the load
// runs without the interpreter lock and fills a component map, the library properties and an error
// status, and the map is then converted. A post-load function or a request for the properties adds
// a step that runs the callbacks before the dictionary is built. The argument parsers share one
// convention: false means that a Python error is set. A separate function changes the memory
// budget of later compacting loads, which is state shared between calls.
std::string fs_bytes(PyObject* converted) {
    return std::string(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted)));
}

// True, False, "auto" (or not given): the decision (none for "auto": the load decides by the
// file's size); anything else raises ValueError.
bool decide_compaction(PyObject* compact, std::optional<bool>& out) {
    // A null pointer means the argument was left out. None is not the same here: it falls through
    // to the ValueError, although it stands for "not given" in arguments such as layers or
    // temp_dir.
    const bool automatic =
        !compact || (PyUnicode_Check(compact) && PyUnicode_CompareWithASCIIString(compact, "auto") == 0);
    if (automatic) {
        out.reset();
        return true;
    }
    // Only a real bool passes. The integers 1 and 0 are refused, since the comparison with Py_True
    // below would read 1 as false.
    if (Py_IS_TYPE(compact, &PyBool_Type)) {
        out = compact == Py_True;
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "'compact' must be True, False, or 'auto'.");
    return false;
}

// Layer names are resolved through the technology, so the caller must have settled it first.
// Duplicates collapse in the set, and an empty iterable leaves the filter empty, which loads all
// layers.
bool parse_layer_filter(PyObject* layers, const Technology* technology, std::unordered_set<Layer>& out) {
    // A str is itself iterable: without this test "WG" would be read as two layers, "W" and "G".
    if (PyUnicode_Check(layers)) return refuse_single_layer_text(layers);
    const Ref iterator = Ref::steal(PyObject_GetIter(layers));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError, "Unable to get iterator from argument 'layers'.");
        return false;
    }
    // PyIter_Next returns null both at the end and when the iterator raises, so the return after
    // the loop checks for a pending error.
    while (PyObject* next = PyIter_Next(iterator.get())) {
        const Ref item = Ref::steal(next);
        Layer layer;
        // A failed parse ends in one of three ways: an error already pending is kept, a str goes
        // to the refusal for unknown names, and anything else gets the general message.
        if (!try_parse_layer(item.get(), technology, layer)) {
            if (!PyErr_Occurred() && PyUnicode_Check(item.get()))
                return refuse_technology_name(PyExc_RuntimeError, kLayersLead, item.get(), technology,
                                              TechnologyTable::Layers);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Unable to get layer from 'layers'.");
            return false;
        }
        out.insert(layer);
    }
    return !PyErr_Occurred();
}

// Names are appended in the order given, duplicates included. An exception from the iterator
// itself ends the loop like its normal end does and is caught by the final check.
bool parse_cell_names(PyObject* cell_names, std::vector<std::string>& out) {
    const Ref iterator = Ref::steal(PyObject_GetIter(cell_names));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError, "Unable to get iterator from argument 'cell_names'.");
        return false;
    }
    while (PyObject* next = PyIter_Next(iterator.get())) {
        const Ref item = Ref::steal(next);
        // next can still be used after item has taken over its reference, because item lives until
        // the end of the pass.
        if (!PyUnicode_Check(next)) {
            PyErr_SetString(PyExc_TypeError, "Items in 'cell_names' must be strings.");
            return false;
        }
        std::string text;
        if (!str_name(next, text)) return false;
        out.push_back(std::move(text));
    }
    return !PyErr_Occurred();
}

// The dictionary of the loaded components, made with room for all of them.
RINDLE_LOAD_PATH PyObject* component_dict(const layout::LayoutComponentMap& components) {
#if PY_VERSION_HEX < 0x030D0000
    // A private CPython call that reserves room up front, so that filling the dictionary need not
    // regrow it. Builds for Python 3.13 and later take the public constructor below; the contents
    // are the same either way.
    Ref dict = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(components.size())));
#else
    Ref dict = Ref::steal(PyDict_New());
#endif
    if (!dict) return nullptr;
    for (const auto& [name, component] : components) {
        const Ref object = Ref::steal(get_component_object(component));
        if (!object) return nullptr;
        const Ref key = Ref::steal(name_to_str(name));
        // PyDict_SetItem adds its own references to key and value, so both Refs still release
        // theirs, on success and on failure alike.
        if (!key || PyDict_SetItem(dict.get(), key.get(), object.get()) < 0) return nullptr;
    }
    return dict.release();
}

// What a load takes besides the file name. The arguments most loads leave out are read out of
// line (read_load_options), so that a plain load of a small file runs through little code.
struct LoadOptions {
    // No value stands for "auto": the load then decides by file size.
    std::optional<bool> compaction;
    std::string directory;
    // Borrowed: the caller's argument array keeps the callable alive during the call, so this
    // pointer must not be kept beyond it.
    PyObject* post_load_function = nullptr;
    std::shared_ptr<Technology> technology;
    // Holds the Python object that technology_argument returns. It stays empty when the configured
    // default is used.
    Ref technology_holder;
    // An empty layer or cell filter selects everything.
    std::unordered_set<Layer> layer_filter;
    std::vector<std::string> cell_filter;

    LoadOptions() = default;
    // Not copyable: one instance lives in load_layout_function and is filled through a reference.
    LoadOptions(const LoadOptions&) = delete;
    LoadOptions& operator=(const LoadOptions&) = delete;
    // Written out so that noinline has a destructor to apply to, which keeps the release of the
    // members out of the loading function's own code.
    [[gnu::noinline]] ~LoadOptions() {}
};

// Whether every argument after the file name is left out or None (with compaction by size and a
// configured default technology): then the options stay as they are made.
bool plain_load(PyObject* technology_object, PyObject* layers, PyObject* cell_names, PyObject* post_load_function,
                PyObject* compact, PyObject* temp_dir) {
    const auto absent = [](PyObject* object) { return !object || object == Py_None; };
    // compact is tested for null only, so that an explicit None still reaches decide_compaction
    // and is refused there. Without a configured default the answer is false, which leaves the
    // technology to technology_argument.
    return absent(technology_object) && absent(layers) && absent(cell_names) && absent(post_load_function) &&
           !compact && absent(temp_dir) && config.default_technology;
}

// Fills the options in a fixed order and stops at the first argument that fails, leaving its error
// set. The technology has to be settled before the layers are read.
[[gnu::noinline, gnu::cold]] bool read_load_options(PyObject* technology_object, PyObject* layers, PyObject* cell_names,
                                                    PyObject* post_load_function, PyObject* compact, PyObject* temp_dir,
                                                    LoadOptions& options) {
    if (!decide_compaction(compact, options.compaction)) return false;
    // The converter yields a new bytes object, which is copied and released at once. When the
    // argument is left out or None, the directory stays empty.
    if (temp_dir && temp_dir != Py_None) {
        PyObject* converted_directory = nullptr;
        if (!PyUnicode_FSConverter(temp_dir, &converted_directory)) return false;
        options.directory = fs_bytes(converted_directory);
        Py_DECREF(converted_directory);
    }
    // None is folded into null, so later code needs to test the pointer only.
    if (post_load_function == Py_None) post_load_function = nullptr;
    if (post_load_function && !PyCallable_Check(post_load_function)) {
        PyErr_SetString(PyExc_TypeError, "'post_load_function' must be callable.");
        return false;
    }
    options.post_load_function = post_load_function;
    if ((!technology_object || technology_object == Py_None) && config.default_technology) {
        // The configured default as it stands: no Python object is made for it (and freed again).
        options.technology = config.default_technology;
    } else {
        // Reached when a technology is given or no default is configured. The call fills
        // options.technology and returns the object to hold; a null holder means it failed.
        options.technology_holder = Ref::steal(technology_argument(technology_object, options.technology));
        if (!options.technology_holder) return false;
    }
    // Must follow the technology block above: layer names are looked up in options.technology.
    if (layers && layers != Py_None && !parse_layer_filter(layers, options.technology.get(), options.layer_filter))
        return false;
    if (cell_names && cell_names != Py_None && !parse_cell_names(cell_names, options.cell_filter)) return false;
    return true;
}

// The components each given to the post-load function, then the result: the dictionary, or with
// the library's properties a tuple of both.
[[gnu::noinline, gnu::cold]] PyObject* finish_with_options(const layout::LayoutComponentMap& components,
                                                           PyObject* post_load_function, bool library_properties,
                                                           std::shared_ptr<Properties>& properties) {
    // The callbacks run before any dictionary exists, so an exception in one abandons the result.
    // component_dict afterwards wraps the same shared components, so changes a callback makes to a
    // component appear in what the caller receives.
    if (post_load_function)
        for (const auto& [name, component] : components)
            if (!call_component_callback(post_load_function, component)) return nullptr;
    Ref dict = Ref::steal(component_dict(components));
    if (!dict) return nullptr;
    if (!library_properties) return dict.release();
    // The load may leave this pointer null. An empty Properties object takes its place, so the
    // second tuple item can be made in the same way.
    if (!properties) properties = std::make_shared<Properties>();
    Ref wrapper = Ref::steal(get_properties_object(properties));
    if (!wrapper) return nullptr;
    // PyTuple_Pack adds its own references, which is why both Refs keep theirs instead of calling
    // release().
    return PyTuple_Pack(2, dict.get(), wrapper.get());
}

// The arguments of a call given anything besides the file name alone, read as a call with an
// argument tuple and keyword dictionary is read (the same errors).
[[gnu::noinline, gnu::cold]] bool parse_load_arguments(PyObject* const* arguments, Py_ssize_t count,
                                                       PyObject* keyword_names, PyObject*& converted,
                                                       PyObject*& technology_object, PyObject*& layers,
                                                       PyObject*& cell_names, int& library_properties,
                                                       PyObject*& post_load_function, PyObject*& compact,
                                                       PyObject*& temp_dir) {
    // The order must match the format string and the list of output addresses below; moving one
    // entry means moving all three.
    static const char* keywords[] = {"filename",           "technology", "layers",   "cell_names", "library_properties",
                                     "post_load_function", "compact",    "temp_dir", nullptr};
    // Both containers are gone when this function returns, so the outputs are borrowed pointers.
    // They stay valid because the caller's argument array still holds the objects.
    Ref args, kwargs;
    if (!fast_call_as_tuple_and_dict(arguments, count, keyword_names, args, kwargs)) return false;
    // Arguments left out do not touch their outputs, so the caller's initial nulls come to mean
    // "not given". The p unit stores the truth value of library_properties as 0 or 1.
    return PyArg_ParseTupleAndKeywords(args.get(), kwargs.get(), "O&|OOOpOOO:load_layout", (char**)keywords,
                                       PyUnicode_FSConverter, &converted, &technology_object, &layers, &cell_names,
                                       &library_properties, &post_load_function, &compact, &temp_dir) != 0;
}

// Follows the fast call convention: count covers the positional arguments only, and keyword values
// come after them in the same array, with their names in keyword_names.
RINDLE_LOAD_PATH PyObject* load_layout_function(PyObject*, PyObject* const* arguments, Py_ssize_t count,
                                                PyObject* keyword_names) {
    PyObject* converted = nullptr;
    PyObject* technology_object = nullptr;
    PyObject* layers = nullptr;
    PyObject* cell_names = nullptr;
    int library_properties = 0;
    PyObject* post_load_function = nullptr;
    PyObject* compact = nullptr;
    PyObject* temp_dir = nullptr;
    // Most calls name the file alone: no argument tuple is made or matched against the keywords.
    if (count == 1 && !keyword_names) {
        // The same converter as in the full parse, so both paths accept the same kinds of file
        // name. The other pointers stay null, which lets plain_load succeed if a default
        // technology is configured.
        if (!PyUnicode_FSConverter(arguments[0], &converted)) return nullptr;
    } else if (!parse_load_arguments(arguments, count, keyword_names, converted, technology_object, layers, cell_names,
                                     library_properties, post_load_function, compact, temp_dir)) {
        return nullptr;
    }
    // Copying the path and releasing the bytes object right away leaves the later early returns
    // with nothing to free by hand.
    const std::string path = fs_bytes(converted);
    Py_DECREF(converted);

    LoadOptions options;
    // On the plain path only the technology is set: compaction stays undecided and both filters
    // stay empty.
    if (plain_load(technology_object, layers, cell_names, post_load_function, compact, temp_dir))
        options.technology = config.default_technology;
    else if (!read_load_options(technology_object, layers, cell_names, post_load_function, compact, temp_dir, options))
        return nullptr;

    // A layout is loaded and read, let go, and the next loaded: the heap keeps the pages of one
    // for the next (about a fifth of a load and first read of a thousand circles refaulted them).
    keep_freed_memory();
    ErrorHandler status;
    std::shared_ptr<Properties> properties;
    layout::LayoutComponentMap components;
    // Other Python threads can run during the load. options.technology is a shared pointer of its
    // own, so replacing the configured default meanwhile does not affect this load.
    const bool ran = run_without_interpreter_lock(
        [&] {
            components = layout::load_layout_file(path, properties, options.technology, &options.layer_filter,
                                                  &options.cell_filter, options.compaction, options.directory, status);
        },
        "Unknown error while loading the layout file.");
    if (!ran) return nullptr;
    // Comes after the load has returned, because raising a Python exception needs the interpreter
    // lock.
    if (report_error_handler(status)) return nullptr;
    if (options.post_load_function || library_properties)
        return finish_with_options(components, options.post_load_function, library_properties, properties);
    return component_dict(components);
}

// Test-only: the in-memory origin budget of later compacting loads, in bytes; returns the old one.
PyObject* set_compact_origin_budget_function(PyObject*, PyObject* value) {
    const unsigned long long bytes = PyLong_AsUnsignedLongLong(value);  // refuses negatives and non-integers
    // The largest unsigned value is a legal budget as well as the failure result, so only a
    // pending error marks failure.
    if (bytes == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    return PyLong_FromUnsignedLongLong(layout::set_origin_memory_budget(bytes));
}

// METH_FASTCALL hands load_layout a plain array, which makes its path without a tuple possible.
// METH_O hands the budget function its single argument directly.
FunctionRegistration load_layout_registration({
    PyMethodDef{
        "load_layout", (PyCFunction)(void (*)(void))load_layout_function, METH_FASTCALL | METH_KEYWORDS,
        "load_layout(filename, technology=None, layers=None, cell_names=None, "
        "library_properties=False, post_load_function=None, compact='auto', temp_dir=None)\n--\n\nLoad the "
        "cells of a GDSII or OASIS file "
        "as components.\n\nArgs:\n    filename: Layout file (the format is recognised from its content).\n"
        "    technology: Technology of the loaded components (the configured default when None).\n"
        "    layers (Iterable[tuple[int, int] | str]): Layers to load (layer names or (layer, datatype) pairs); all "
        "when None or empty.\n"
        "    cell_names (Iterable[str]): Cells to load, with every cell they place; all when None or empty.\n"
        "    library_properties (bool): Also return the library's properties.\n"
        "    post_load_function: Function called with each loaded component.\n"
        "    compact (bool | Literal['auto']): Gather repeated geometry into arrays (True, False or 'auto': files of "
        "256 MiB or "
        "more).\n    temp_dir (str | PathLike[str]): Directory for temporary files of a compacting load.\n\nReturns:\n"
        "    Dictionary of components by name, or a tuple of that dictionary and the library's properties "
        "when 'library_properties' is true.\n\nNote:\n    What the file expands into (its records, compressed or "
        "not, its arrays and repetitions, and what short records reuse) is bounded by "
        "'config.layout_expansion_ratio' bytes per byte of the file; a file beyond it fails before the "
        "memory is taken."},
    PyMethodDef{"_set_compact_origin_budget", set_compact_origin_budget_function, METH_O,
                "_set_compact_origin_budget(bytes, /)\n--\n\nFor tests: the in-memory origin budget of later "
                "compacting loads; returns the previous budget."},
    PyMethodDef{nullptr, nullptr, 0, nullptr},
});

}  // namespace

}  // namespace rindle::py
