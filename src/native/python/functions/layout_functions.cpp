// Module functions over layout files and component sets: write_layout, find_top_level,
// set_unique_names.
#include "python/support/python.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/component_export.h"
#include "component/reference.h"
#include "layout/layout_formats.h"
#include "python/types/component_callback.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/properties_type.h"

namespace rindle::py {

namespace {

// Parses the file name by hand, the options through the keyword parser and the remaining
// positional arguments as components. All of them are checked before the writer is called, so a
// wrong argument raises without touching the output file.
PyObject* write_layout(PyObject*, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "write_layout() missing required argument 'filename' (pos 1)");
        return nullptr;
    }
    PyObject* converted = nullptr;
    // Accepts str, bytes and path-like objects and yields a new bytes reference, which path owns
    // from the next line on; the later returns need no cleanup of their own.
    if (!PyUnicode_FSConverter(PyTuple_GET_ITEM(args, 0), &converted)) return nullptr;
    const Ref path = Ref::steal(converted);
    const std::string file_name(PyBytes_AS_STRING(converted), (size_t)PyBytes_GET_SIZE(converted));

    static const char* keywords[] = {"paths_to_polygons",  "compression_level",   "fracture_limit", "library_name",
                                     "library_properties", "pre_export_function", nullptr};
    // The variable types must match the format codes below: p writes an int, b an unsigned char, L
    // a long long and s a borrowed pointer. A narrower variable would be written past its end.
    int paths_to_polygons = 1;
    unsigned char compression_level = 9;
    long long fracture_limit = 0;
    const char* library_name = "LIBRARY";
    PyObject* library_properties = Py_None;
    PyObject* pre_export_function = Py_None;
    // The parser gets an empty tuple in place of args, because it would reject the variable number
    // of components. The $ in the format makes all the options keyword-only.
    const Ref no_positional = Ref::steal(PyTuple_New(0));
    if (!no_positional) return nullptr;
    if (!PyArg_ParseTupleAndKeywords(no_positional.get(), kwargs, "|$pbLsOO:write_layout", (char**)keywords,
                                     &paths_to_polygons, &compression_level, &fracture_limit, &library_name,
                                     &library_properties, &pre_export_function))
        return nullptr;

    std::vector<std::shared_ptr<Component>> components;
    // Index 0 is the file name, so components start at 1. The message counts from 1: in
    // write_layout("a.gds", 5) the number has index 1 and is reported as position 2.
    for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        if (!is_component_object(item)) {
            PyErr_Format(PyExc_TypeError, "Argument in position %zd is not an instance of 'Component'.", i + 1);
            return nullptr;
        }
        // The vector shares ownership, so the components stay alive throughout the write even if
        // the callback drops other references to them.
        auto component = held_component(item);
        if (!component) return nullptr;
        components.push_back(std::move(component));
    }
    if (pre_export_function != Py_None && !PyCallable_Check(pre_export_function)) {
        PyErr_SetString(PyExc_TypeError, "'pre_export_function' must be callable.");
        return nullptr;
    }
    if (library_properties != Py_None && !PyObject_TypeCheck(library_properties, &properties_type)) {
        PyErr_SetString(PyExc_TypeError, "'library_properties' must be a Properties instance.");
        return nullptr;
    }
    const ComponentCallback callback = component_callback(pre_export_function);
    ErrorHandler error;
    // The entry found from the file name supplies both the write function and the message used
    // when writing fails without a reason of its own.
    const layout::LayoutFormatEntry& format = layout::layout_format_for_file_name(file_name);
    layout::LayoutWriteOptions options;
    options.paths_to_polygons = paths_to_polygons != 0;
    options.compression_level = compression_level;
    options.fracture_limit = fracture_limit;
    options.library_name = library_name;
    // Library properties are set only when given; otherwise the options keep their default.
    if (library_properties != Py_None) options.library_properties = core_of<Properties>(library_properties);
    bool written = false;
    if (!run_native([&] { written = format.write(file_name, components, options, callback, error); })) return nullptr;
    // The callback can run Python code while the writer works, so an exception may be pending
    // although the native call returned normally. It is tested before the error handler, so the
    // caller sees the original exception.
    if (PyErr_Occurred()) return nullptr;
    // A false result with no recorded error would otherwise pass as success, so the format's own
    // message is filled in before the handler is reported.
    if (!written && !error.has_error()) error.set_error(format.preparation_error);
    if (report_error_handler(error)) return nullptr;
    Py_RETURN_NONE;
}

// Components of the arguments: instances, or iterators over instances.
bool collect_components(PyObject* args, std::vector<std::shared_ptr<Component>>& out) {
    // Components are appended in argument order, with duplicates kept. On failure out may already
    // hold some of them, and both callers then discard it.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        if (is_component_object(item)) {
            auto component = held_component(item);
            if (!component) return false;
            out.push_back(std::move(component));
            continue;
        }
        // Only iterators pass, not every iterable: a list is refused here, while iter(list) or a
        // generator is accepted. An iterator is used up by the call.
        if (!PyIter_Check(item)) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a 'Component' instance.", i);
            return false;
        }
        while (PyObject* next = PyIter_Next(item)) {
            // Owns the element for one turn of the loop, so each early return releases it. The
            // component outlives it through the shared pointer.
            const Ref element = Ref::steal(next);
            if (!is_component_object(next)) {
                PyErr_SetString(PyExc_TypeError, "Item in iterable is not a 'Component' instance.");
                return false;
            }
            auto component = held_component(next);
            if (!component) return false;
            out.push_back(std::move(component));
        }
        // PyIter_Next returns null both at the end and on an error, so only this test tells a
        // finished iterator from one that raised.
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// Builds the list in the order of the vector. PyList_SET_ITEM takes over each new reference, and
// an early return frees the list with what it already holds.
PyObject* component_list(const std::vector<std::shared_ptr<Component>>& components) {
    Ref list = Ref::steal(PyList_New((Py_ssize_t)components.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < components.size(); ++i) {
        PyObject* object = get_component_object(components[i]);
        if (!object) return nullptr;
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, object);
    }
    return list.release();
}

// Collects the components placed directly by the given ones, then keeps the given ones that are
// not among them. With A, B and C given and A referencing B, the result is A and C. If A reaches B
// only through an X that was not given, B is kept, because references are not followed further.
// Two components that reference each other are both left out.
PyObject* find_top_level(PyObject*, PyObject* args) {
    std::vector<std::shared_ptr<Component>> given;
    if (!collect_components(args, given)) return nullptr;
    return call_native([&]() -> PyObject* {
        // Plain pointers are enough for identity: given holds the components, and their references
        // hold those they place, for the whole call.
        std::unordered_set<const Component*> placed;
        for (const auto& component : given)
            for (const auto& reference : component->references)
                if (reference && reference->component) placed.insert(reference->component.get());
        // By name, then in argument order: the same list for a layout and for its saved and
        // reloaded copy, whatever order the file gives its cells.
        std::vector<std::shared_ptr<Component>> top;
        // Removes repeats: insert() reports true only the first time, so passing A twice lists it
        // once. Placed components are ruled out before the insertion.
        std::unordered_set<const Component*> listed;
        for (const auto& component : given)
            if (!placed.count(component.get()) && listed.insert(component.get()).second) top.push_back(component);
        // The sort must be stable, since components with equal names would otherwise lose their
        // argument order: names b, a, a become a, a, b with the two a's in the order given.
        std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
        return component_list(top);
    });
}

// The renaming works on the shared components themselves, not on copies made here, and the list is
// built from whatever set_unique_names returns.
PyObject* set_unique_names_function(PyObject*, PyObject* args) {
    std::vector<std::shared_ptr<Component>> given;
    if (!collect_components(args, given)) return nullptr;
    return call_native([&]() -> PyObject* { return component_list(set_unique_names(given)); });
}

// Constructed during static initialisation, so the functions are registered without an explicit
// call. The last entry, all null, is the usual end mark of a CPython method table and has to stay
// last when functions are added.
FunctionRegistration layout_registration({
    PyMethodDef{
        "write_layout", (PyCFunction)(void (*)(void))write_layout, METH_VARARGS | METH_KEYWORDS,
        "write_layout(filename, /, *components, paths_to_polygons=True, compression_level=9, "
        "fracture_limit=0, library_name='LIBRARY', library_properties=None, "
        "pre_export_function=None)\n--\n\nWrite components, "
        "with everything they reference, to a GDSII or OASIS file (chosen by the file name's ending).\n\n"
        "Lengths are in micrometres; the file's database unit is the configured grid (``config.grid``).\n\n"
        "Args:\n    filename (str | PathLike[str]): Output file name.\n    *components (Component): Components to "
        "write.\n"
        "    paths_to_polygons (bool): Write paths as polygons instead of GDSII path elements.\n"
        "    compression_level (int): OASIS compression level (0 to 9).\n"
        "    fracture_limit (int): GDSII polygons with more vertices are fractured (values below 5 disable it).\n"
        "    library_name (str): GDSII library name.\n    library_properties (Properties): OASIS library properties.\n"
        "    pre_export_function (Callable[[Component], Any]): Function called with a copy of each component before it "
        "is written.\n\n"
        "Returns:\n    None: The file is written whole, or, when the write fails, left as it was."},
    PyMethodDef{
        "find_top_level", find_top_level, METH_VARARGS,
        "find_top_level(*components)\n--\n\nThe components that no other given component references.\n\n"
        "Args:\n    *components: Components or iterators over components.\n\nReturns:\n    list[Component]: List of "
        "components."},
    PyMethodDef{"set_unique_names", set_unique_names_function, METH_VARARGS,
                "set_unique_names(*components)\n--\n\nRename components and their dependencies so that every name is "
                "non-empty and unique.\n\nArgs:\n    *components: Components or iterators over components.\n\n"
                "Returns:\n    list[Component]: List of the renamed components."},
    PyMethodDef{nullptr, nullptr, 0, nullptr},
});

}  // namespace

}  // namespace rindle::py
