// Component methods of layout export: write_gds and the package's tree view.
#include "python/support/python.h"

#include <string>

#include "layout/component_layout_files.h"
#include "python/types/component_callback.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_helpers.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"

namespace rindle::py {

namespace {

// Parses the arguments, lets the core write the file, then sorts failures: a C++ failure first,
// then a pending Python exception, then an error in the handler. The component is returned only if
// none of them occurred.
PyObject* component_write_gds(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "paths_to_polygons", "fracture_limit", "pre_export_function", nullptr};
    // PyUnicode_FSConverter stores a new bytes object here, owned by this function once parsing
    // succeeds. It stays null when no file name is given, which leaves `file_name` empty.
    PyObject* converted = nullptr;
    // The "p" format writes an int, so this may not be a bool.
    int paths_to_polygons = 1;
    long long fracture_limit = 0;
    PyObject* pre_export_function = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&pLO:write_gds", (char**)keywords, PyUnicode_FSConverter,
                                     &converted, &paths_to_polygons, &fracture_limit, &pre_export_function))
        return nullptr;
    std::string file_name;
    if (converted) {
        // Copying the path out lets the bytes object go at once, so the later returns need no
        // cleanup.
        file_name.assign(PyBytes_AS_STRING(converted), (size_t)PyBytes_GET_SIZE(converted));
        Py_DECREF(converted);
    }
    if (pre_export_function != Py_None && !PyCallable_Check(pre_export_function)) {
        PyErr_SetString(PyExc_TypeError, "'pre_export_function' must be callable.");
        return nullptr;
    }
    const auto component = held_component(self);
    if (!component) return nullptr;
    const ComponentCallback callback = component_callback(pre_export_function);
    ErrorHandler error;
    bool written = false;
    if (!run_native([&] {
            written = layout::write_component_gds(component, file_name, paths_to_polygons != 0, fracture_limit,
                                                  callback, error);
        }))
        return nullptr;
    // The callback can leave a Python exception pending although the native call itself ended
    // normally. It is tested before the handler, so that the user's own exception is the one
    // raised.
    if (PyErr_Occurred()) return nullptr;
    // A preparation that failed without saying why must not pass as a successful write.
    if (!written && !error.has_error()) error.set_error(layout::kGdsPreparationError);
    if (report_error_handler(error)) return nullptr;
    Py_INCREF(self);
    return self;
}

// Calls Tree(self, *args, **kwargs). Arguments are not checked here, so complaints about them come
// from Tree.
PyObject* component_tree_view(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The Python helpers are imported on first use, and a failed import is passed on.
    if (!python_helpers.Tree && !import_python_helpers()) return nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    // One place more than the arguments: tree_view(True) becomes a tuple of two, the component and
    // True.
    const Ref arguments = Ref::steal(PyTuple_New(count + 1));
    if (!arguments) return nullptr;
    // PyTuple_SET_ITEM takes over a reference, while `self` and the items of `args` are only
    // borrowed, so each one is counted up before it is stored.
    Py_INCREF(self);
    PyTuple_SET_ITEM(arguments.get(), 0, self);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        Py_INCREF(item);
        PyTuple_SET_ITEM(arguments.get(), i + 1, item);
    }
    // `kwargs` may be null when no keywords were given, which PyObject_Call accepts.
    return PyObject_Call(python_helpers.Tree, arguments.get(), kwargs);
}

// The defaults in the write_gds text repeat the starting values of the variables in
// component_write_gds, so the two must change together.
MethodRegistration component_layout_method_registration(
    &component_type,
    {
        PyMethodDef{
            "write_gds", (PyCFunction)(void (*)(void))component_write_gds, METH_VARARGS | METH_KEYWORDS,
            "write_gds($self, filename='', paths_to_polygons=True, fracture_limit=0, "
            "pre_export_function=None)\n--\n\nWrite this component, with everything it "
            "references, to a GDSII file.\n\nArgs:\n    filename: Output file name; "
            "derived from the component name when empty.\n    paths_to_polygons: "
            "Write paths as polygons instead of GDSII path elements.\n    "
            "fracture_limit (int): Polygons with more vertices are fractured (values "
            "below 5 disable it).\n    pre_export_function (Callable[[Component], Any]): Function called with a "
            "copy of each component before it is written.\n\nReturns:\n    This "
            "component."},
        PyMethodDef{"tree_view", (PyCFunction)(void (*)(void))component_tree_view, METH_VARARGS | METH_KEYWORDS,
                    "tree_view($self, by_reference=False, interactive=False)\n--\n\nTree view of the "
                    "component's hierarchy.\n\nArgs:\n    by_reference (bool): Show each reference "
                    "instead of each distinct component.\n    interactive (bool): Interactive "
                    "view for notebooks.\n\nReturns:\n    Tree object."},
    });

}  // namespace

}  // namespace rindle::py
