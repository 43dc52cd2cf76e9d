// ExtrusionSpec.extrude: the extrusion of planar structures into solids by one specification.
#include "core/config.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/structure3d_methods.h"
#include "python/types/structure_methods.h"
#include "python/types/technology_types.h"
#include "solids/angled_extrusion.h"

namespace rindle::py {

namespace {

// The polygon of one planar structure, appended; false with the exception set.
bool append_polygon(PyObject* object, std::vector<Polygon>& polygons) {
    std::shared_ptr<Structure> structure = get_structure_from_object(object);
    if (!structure) return false;
    // Failures arrive in two ways: run_native deals with C++ exceptions, and the handler collects
    // what to_polygon reports. The polygon is already in the vector when the handler is examined,
    // so after false the caller must drop the vector, as extrude does by returning.
    ErrorHandler error;
    if (!run_native([&] { polygons.push_back(structure->to_polygon(error)); })) return false;
    return !report_error_handler(error);
}

// Writes both defaults first, so a call without keywords (null kwargs) succeeds with
// config.tolerance and classification 0, which stands for optical. The values fetched from the
// dictionary are borrowed and need no release.
bool parse_keywords(PyObject* kwargs, int64_t& tolerance, unsigned& classification) {
    tolerance = config.tolerance;
    classification = 0;
    if (!kwargs) return true;
    Py_ssize_t known = 0;
    if (PyObject* value = PyDict_GetItemString(kwargs, "extrusion_tolerance")) {
        ++known;
        const double um = PyFloat_AsDouble(value);
        // -1.0 is also a legal number, so it means failure only together with a pending exception.
        if (um == -1.0 && PyErr_Occurred()) return false;
        if (!coordinate_to_units(um, "extrusion_tolerance", tolerance)) return false;
    }
    if (PyObject* value = PyDict_GetItemString(kwargs, "classification")) {
        ++known;
        if (!PyUnicode_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'classification' must be a string.");
            return false;
        }
        // The comparison is exact: "Electrical" raises ValueError. "optical" passes with the
        // default 0 left in place.
        if (PyUnicode_CompareWithASCIIString(value, "electrical") == 0) {
            classification = 1;
        } else if (PyUnicode_CompareWithASCIIString(value, "optical") != 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'classification' must be one of 'electrical' or 'optical'.");
            return false;
        }
    }
    // Every recognised keyword was counted, so a larger dictionary holds an unknown one. For
    // extrude(s, tol=1), known is 0 and the size is 1, which raises TypeError.
    if (PyDict_Size(kwargs) != known) {
        PyErr_SetString(PyExc_TypeError,
                        "'extrude()' expects only 'extrusion_tolerance' and 'classification' keyword arguments.");
        return false;
    }
    return true;
}

PyObject* extrusion_spec_extrude(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Held for the whole call, because iterators among the arguments run Python code before the
    // specification is used.
    const std::shared_ptr<ExtrusionSpec> spec = held_core<ExtrusionSpec>(self);
    if (!spec) return nullptr;
    int64_t tolerance = 0;
    unsigned classification = 0;
    // Keywords are checked before the positional arguments, so a bad keyword does not consume an
    // iterator.
    if (!parse_keywords(kwargs, tolerance, classification)) return nullptr;

    // One flat list in argument order, with the items of an iterator placed where that iterator
    // stood.
    std::vector<Polygon> polygons;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        // A structure is tried first and an iterator second. A plain list is not an iterator and
        // ends in the TypeError below; iter(list) or a generator works. Iterators are not nested:
        // their items must be structures themselves.
        if (get_structure_from_object(argument)) {
            if (!append_polygon(argument, polygons)) return nullptr;
        } else if (PyIter_Check(argument)) {
            // PyIter_Next returns a new reference, which Ref releases after each round.
            while (Ref item = Ref::steal(PyIter_Next(argument))) {
                if (!get_structure_from_object(item.get())) {
                    PyErr_SetString(PyExc_TypeError, "Object is not a planar structure.");
                    return nullptr;
                }
                if (!append_polygon(item.get(), polygons)) return nullptr;
            }
            // PyIter_Next returns null both at the end and on an error, so the pending exception
            // tells the two apart.
            if (PyErr_Occurred()) return nullptr;
        } else {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a planar structure.", i);
            return nullptr;
        }
    }

    // The return type is spelled out because the lambda returns both nullptr and a PyObject
    // pointer, which could not be deduced as one type.
    return call_native([&]() -> PyObject* {
        std::vector<std::shared_ptr<Structure3D>> solids;
        ErrorHandler error;
        extrude_extrusion_spec(solids, *spec, polygons, tolerance, classification, error);
        if (report_error_handler(error)) return nullptr;
        Ref list = Ref::steal(PyList_New(Py_ssize_t(solids.size())));
        if (!list) return nullptr;
        // PyList_SET_ITEM takes over the reference to the item, so it is not released here. If a
        // later item fails, Ref drops the list together with the items already placed; slots still
        // empty are null, which the list's destructor accepts.
        for (size_t i = 0; i < solids.size(); ++i) {
            PyObject* item = get_structure3d_object(solids[i]);
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
        }
        return list.release();
    });
}

MethodRegistration extrusion_spec_extrude_method_registration(
    &extrusion_spec_type,
    {{"extrude", (PyCFunction)(void (*)(void))extrusion_spec_extrude, METH_VARARGS | METH_KEYWORDS,
      "extrude($self, *structures, extrusion_tolerance=0, classification=\"optical\")\n--\n\n"
      "Extrude planar structures into solids with this specification.\n\n"
      "The structures are extruded as they are (the mask is not applied) between the limits, their\n"
      "cross-section dilated or eroded along the height by the sidewall angle about the reference.\n"
      "Vertical walls give Extruded solids; inclined ones give closed Polyhedron meshes, and the\n"
      "height range is cut where the cross-section changes its topology.\n\n"
      "Args:\n"
      "    *structures: Rectangle, Circle, Polygon or Path objects, or iterators over them.\n"
      "    extrusion_tolerance (float): Height tolerance of the cuts; 0 or less uses\n"
      "      ``config.tolerance``.\n"
      "    classification (str): 'optical' or 'electrical' (selects the medium).\n\n"
      "Returns:\n    list[Extruded | Polyhedron]: The solids, from the bottom up."}});

}  // namespace

}  // namespace rindle::py
