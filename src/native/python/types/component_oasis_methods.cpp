// Component method of OASIS export: write_oas.
#include "python/support/python.h"

#include <string>

#include "layout/oasis_writer.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_callback.h"
#include "python/types/component_type.h"
#include "python/types/properties_type.h"

namespace rindle::py {

namespace {

// Arguments are checked in full before the writer runs, so a wrong type raises without a file
// being started. On success the method returns `self` with a new reference, which lets calls be
// chained.
PyObject* component_write_oas(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename",           "paths_to_polygons",   "compression_level",
                                     "library_properties", "pre_export_function", nullptr};
    PyObject* converted = nullptr;
    int paths_to_polygons = 1;
    // The 'b' format stores into an unsigned char and raises OverflowError outside 0 to 255. The
    // 'p' format stores an int, which is why the flag above is not a bool.
    unsigned char compression_level = 9;
    PyObject* library_properties = Py_None;
    PyObject* pre_export_function = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&pbOO:write_oas", (char**)keywords, PyUnicode_FSConverter,
                                     &converted, &paths_to_polygons, &compression_level, &library_properties,
                                     &pre_export_function))
        return nullptr;
    std::string file_name;
    // `converted` stays null when no file name is given, and the name is then passed on empty.
    // Otherwise the converter has handed over a new reference to a bytes object. It is released
    // right after the copy, so none of the later returns has to release it.
    if (converted) {
        file_name.assign(PyBytes_AS_STRING(converted), (size_t)PyBytes_GET_SIZE(converted));
        Py_DECREF(converted);
    }
    // This check must come before core_of, which is applied to the object as a Properties instance
    // further down.
    if (library_properties != Py_None && !PyObject_TypeCheck(library_properties, &properties_type)) {
        PyErr_SetString(PyExc_TypeError, "'library_properties' must be a Properties instance.");
        return nullptr;
    }
    if (pre_export_function != Py_None && !PyCallable_Check(pre_export_function)) {
        PyErr_SetString(PyExc_TypeError, "'pre_export_function' must be callable.");
        return nullptr;
    }
    const auto component = held_component(self);
    if (!component) return nullptr;
    // Stays null when the argument is None, so the writer is called without properties.
    std::shared_ptr<Properties> properties;
    if (library_properties != Py_None) properties = core_of<Properties>(library_properties);
    const ComponentCallback callback = component_callback(pre_export_function);
    ErrorHandler error;
    if (!run_native([&] {
            layout::write_component_oas(component, file_name, paths_to_polygons != 0, compression_level,
                                        std::move(properties), callback, error);
        }))
        return nullptr;
    // A pending Python exception goes ahead of an error in the status record. Returning `self`
    // while an exception is set would make the interpreter raise SystemError.
    if (PyErr_Occurred()) return nullptr;
    if (report_error_handler(error)) return nullptr;
    Py_INCREF(self);
    return self;
}

// The function takes three parameters but PyCFunction has two, so the pointer is cast through a
// plain function type. METH_KEYWORDS makes Python call it with all three. The doc text up to the
// "--" line is the signature Python shows for the method, so it must agree with the keywords and
// defaults above.
MethodRegistration component_oasis_method_registration(
    &component_type,
    {
        PyMethodDef{"write_oas", (PyCFunction)(void (*)(void))component_write_oas, METH_VARARGS | METH_KEYWORDS,
                    "write_oas($self, filename='', paths_to_polygons=True, compression_level=9, "
                    "library_properties=None, pre_export_function=None)\n--\n\nWrite this component, with everything "
                    "it references, to an OASIS file.\n\nArgs:\n    filename: Output file name; derived from the "
                    "component name (with the "
                    "'.oas' extension) when empty.\n    paths_to_polygons: Write paths as polygons instead of OASIS "
                    "path records.\n    compression_level: 0 stores cell bodies plain; 1 to 9 compress each into "
                    "a CBLOCK at that level.\n    library_properties (Properties): Properties of the file.\n    "
                    "pre_export_function (Callable[[Component], Any]): Function called with a copy of each component "
                    "before it is "
                    "written.\n\nReturns:\n    This component."},
    });

}  // namespace

}  // namespace rindle::py
